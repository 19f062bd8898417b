#include "client/ServiceLoan.h"

#include <memory>

#include "client/ServiceClient.h"
#include "client/ServiceRequest.h"
#include "platform/Version.h"

namespace {

// Asking whether the service serves the module is quick; the loan then lasts as long as needed.
constexpr long ASK_TIMEOUT_MS = 3000;
// The loan is the window's: the service's audit names it.
const char AGENT[] = "twinlink-control/" TWINLINK_VERSION;

}  // namespace

TServiceLoan::TServiceLoan(const std::string& socketPath, const std::string& module,
                           TAnswered answered)
    : FAnswered(std::move(answered)) {
  FNotifier = std::make_unique<QSocketNotifier>(FAnswers.Fd(), QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Deliver(); });
  const std::string path = "/api/v1/modules/" + PathSegment(module);
  const std::string body = "{}";
  FAsk = std::make_unique<TServiceRequest>(socketPath, "GET", path, nullptr, AGENT);
  FLend = std::make_unique<TServiceRequest>(socketPath, "POST", path + "/lend", &body, AGENT);
  FThread = std::thread([this] { Run(); });
}

TServiceLoan::~TServiceLoan() {
  FRelease = true;
  FAsk->Stop();
  FLend->Stop();
  FThread.join();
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
  FAsk->Run(ASK_TIMEOUT_MS);
  const TServiceAnswer known = FAsk->Answer();
  if (known.Status == 404) return Answer(TLoanState::lsNotServed, "");
  if (known.Status != 200)
    return Answer(TLoanState::lsFailed,
                  known.Status ? ServiceError(known.Body, "the service answered " +
                                                              std::to_string(known.Status))
                               : "the service did not answer: " + known.Error);
  bool granted = false;  // the service has sent the module's state: the loan holds
  FLend->Run(0, [&] {
    if (granted) return FLend->ClearBody();  // the stream's heartbeats
    if (FLend->Status() != 200 || FLend->Body().empty()) return;
    granted = true;
    Answer(TLoanState::lsGranted, "");
  });
  if (FLend->Status() == 409)
    return Answer(TLoanState::lsRefused, ServiceError(FLend->Body(), "refused"));
  Answer(TLoanState::lsFailed,
         granted ? "the service ended the loan" : ServiceError(FLend->Body(), "the loan failed"));
}
