// An HTTP(S) GET that expects a status from 200 to 399 (redirects are not followed: a 3xx is an
// answer). No proxy: the watchdog judges the target, not the way to it.
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "watchdog/WatchdogChecks.h"

namespace {

// One GET per Run; the reply's finished signal, the single-shot timer or the route lookup ends it,
// whichever comes first, and Finish drops the other two.
class THttpCheck : public TWatchdogCheck {
 public:
  THttpCheck(std::string url, QNetworkAccessManager& network)
      : FUrl(std::move(url)), FNetwork(&network) {
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout,
                     [this] { Finish(TCheckOutcome::coFailed, FUrl + ": no answer in time"); });
  }
  ~THttpCheck() override { Drop(); }

  void Run(int64_t timeoutMs, TCheckDone done) override {
    // A Run still pending is dropped without its done being called.
    Drop();
    FDone = std::move(done);
    QNetworkRequest request{QUrl(QString::fromStdString(FUrl))};
    // A 3xx comes back as the answer itself, so Answered judges the redirect's status and never
    // its target.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Never served from a cache: each check reaches the server.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    FReply = FNetwork->get(request);
    QObject::connect(FReply.data(), &QNetworkReply::finished, [this] { Answered(); });
    FTimer.start(static_cast<int>(timeoutMs));
  }

 private:
  void Answered() {
    // The attribute is 0 when no HTTP status arrived (a refused connection, for one), so those
    // cases fall through to the network error below.
    const int status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status <= 399) return Finish(TCheckOutcome::coOk, FUrl + " answered");
    if (status > 0)
      return Finish(TCheckOutcome::coFailed, FUrl + ": status " + std::to_string(status));
    const QNetworkReply::NetworkError error = FReply->error();
    const std::string text = FUrl + ": " + FReply->errorString().toStdString();
    if (error == QNetworkReply::ConnectionRefusedError || error == QNetworkReply::HostNotFoundError)
      return Finish(TCheckOutcome::coFailed, text);
    // Qt says "network error" for no route and an unreachable host alike: ask the routes.
    const QString host = QUrl(QString::fromStdString(FUrl)).host();
    const std::string where = host.toStdString();
    // Only a resolved address with no route gives cant-check; a route found, or a name that
    // doesn't resolve, counts as failed.
    FLookup.Start(where, [this, text](uint32_t address, bool found) {
      Finish(found && !HasRoute(address) ? TCheckOutcome::coCantCheck : TCheckOutcome::coFailed,
             text);
    });
  }

  void Finish(TCheckOutcome outcome, const std::string& detail) {
    // done is taken before Drop clears FDone, and called last, so a new Run started from inside it
    // begins from a dropped state.
    TCheckDone done = std::move(FDone);
    Drop();
    if (done) done(outcome, detail);
  }

  void Drop() {
    FDone = nullptr;
    FTimer.stop();
    FLookup.Cancel();
    if (FReply) {
      QNetworkReply* reply = FReply.data();
      FReply = nullptr;
      // Disconnected first: abort emits finished, which would otherwise run Answered on a reply
      // being thrown away.
      QObject::disconnect(reply, nullptr, nullptr, nullptr);
      reply->abort();
      reply->deleteLater();
    }
  }

  std::string FUrl;
  QNetworkAccessManager* FNetwork;
  QPointer<QNetworkReply> FReply;
  QTimer FTimer;
  THostLookup FLookup;
  TCheckDone FDone;
};

}  // namespace

std::unique_ptr<TWatchdogCheck> MakeHttpCheck(const std::string& url,
                                              QNetworkAccessManager& network) {
  // The setting is made on the shared manager, so every request sent through it goes without a
  // proxy.
  network.setProxy(QNetworkProxy::NoProxy);
  return std::make_unique<THttpCheck>(url, network);
}
