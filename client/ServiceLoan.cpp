#include "client/ServiceLoan.h"

#include <curl/curl.h>

#include <memory>

#include "client/ServiceClient.h"
#include "client/ServiceRequest.h"

namespace {

// Asking whether the service serves the module is quick; the loan then lasts as long as needed.
constexpr long ASK_TIMEOUT_MS = 3000;

}  // namespace

TServiceLoan::TServiceLoan(std::string socketPath, std::string module, TAnswered answered)
    : FSocket(std::move(socketPath)), FModule(std::move(module)), FAnswered(std::move(answered)) {
  FNotifier = std::make_unique<QSocketNotifier>(FAnswers.Fd(), QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Deliver(); });
  FMulti = curl_multi_init();
  FThread = std::thread([this] { Run(); });
}

TServiceLoan::~TServiceLoan() {
  FRelease = true;
  if (FMulti) curl_multi_wakeup(static_cast<CURLM*>(FMulti));
  FThread.join();
  if (FMulti) curl_multi_cleanup(static_cast<CURLM*>(FMulti));
  // The answer's handler may be what ends the loan: the notifier goes once its signal is done.
  FNotifier->setEnabled(false);
  FNotifier->disconnect();
  FNotifier.release()->deleteLater();
}

void TServiceLoan::Answer(TLoanState state, const std::string& reason) {
  if (FAnswerSent.exchange(true) || FRelease) return;
  {
    const std::lock_guard<std::mutex> hold(FLock);
    FReason = reason;
  }
  FAnswers.Post(TMessage{static_cast<unsigned>(state), 0, 0});
}

void TServiceLoan::Deliver() {
  TMessage message{};
  if (!FAnswers.Take(message)) return;
  std::string reason;
  {
    const std::lock_guard<std::mutex> hold(FLock);
    reason = FReason;
  }
  const TAnswered answered = FAnswered;  // the handler may end the loan
  answered(static_cast<TLoanState>(message.Msg), reason);
}

void TServiceLoan::Run() {
  const std::string path = "/api/v1/modules/" + PathSegment(FModule);
  const TServiceAnswer known = TServiceClient(FSocket).Get(path, ASK_TIMEOUT_MS);
  if (known.Status == 404) return Answer(TLoanState::lsNotServed, "");
  if (known.Status != 200)
    return Answer(TLoanState::lsFailed,
                  known.Status ? ServiceError(known.Body, "the service answered " +
                                                              std::to_string(known.Status))
                               : "the service did not answer: " + known.Error);
  auto* multi = static_cast<CURLM*>(FMulti);
  const std::string body = "{}";
  TServiceRequest lend(FSocket, "POST", path + "/lend", &body);
  if (!multi || !lend.Handle()) return Answer(TLoanState::lsFailed, "libcurl could not start");
  curl_multi_add_handle(multi, lend.Handle());
  bool granted = false;  // the service has sent the module's state: the loan holds
  int running = 1;
  while (running && !FRelease) {
    curl_multi_perform(multi, &running);
    if (lend.Status() == 200 && !lend.Body().empty() && !granted) {
      granted = true;
      Answer(TLoanState::lsGranted, "");
    }
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  const long status = lend.Status();
  curl_multi_remove_handle(multi, lend.Handle());
  if (status == 409) return Answer(TLoanState::lsRefused, ServiceError(lend.Body(), "refused"));
  Answer(TLoanState::lsFailed,
         granted ? "the service ended the loan" : ServiceError(lend.Body(), "the loan failed"));
}
