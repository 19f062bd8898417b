#include "client/ServiceLoan.h"

#include <curl/curl.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "client/ServiceClient.h"

namespace {

// Asking whether the service serves the module is quick; the loan then lasts as long as needed.
constexpr long ASK_TIMEOUT_MS = 3000;

struct TLoanTransfer {
  std::string Body;
  bool Granted = false;  // the service has sent the module's state: the loan holds
};

size_t Received(char* data, size_t size, size_t count, void* into) {
  auto& transfer = *static_cast<TLoanTransfer*>(into);
  transfer.Body.append(data, size * count);
  return size * count;
}

std::string ErrorText(const std::string& body, const std::string& fallback) {
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
  const QString error = object.value("error").toString();
  return error.isEmpty() ? fallback : error.toStdString();
}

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
    return Answer(
        TLoanState::lsFailed,
        known.Status ? ErrorText(known.Body, "the service answered " + std::to_string(known.Status))
                     : "the service did not answer: " + known.Error);
  auto* multi = static_cast<CURLM*>(FMulti);
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!multi || !curl) return Answer(TLoanState::lsFailed, "libcurl could not start");
  TLoanTransfer transfer;
  const std::string url = "http://localhost" + path + "/lend";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl.get(), CURLOPT_UNIX_SOCKET_PATH, FSocket.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "{}");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Received);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_multi_add_handle(multi, curl.get());
  int running = 1;
  while (running && !FRelease) {
    curl_multi_perform(multi, &running);
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && !transfer.Body.empty() && !transfer.Granted) {
      transfer.Granted = true;
      Answer(TLoanState::lsGranted, "");
    }
    if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, curl.get());
  curl_slist_free_all(headers);
  if (status == 409) return Answer(TLoanState::lsRefused, ErrorText(transfer.Body, "refused"));
  Answer(TLoanState::lsFailed, transfer.Granted ? "the service ended the loan"
                                                : ErrorText(transfer.Body, "the loan failed"));
}
