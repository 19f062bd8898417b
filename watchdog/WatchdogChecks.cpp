/*
 * Resolves names to IPv4 addresses for the checks, tests whether the host has a route, builds a
 * check from a target and joins several checks into one. THostLookup answers through done later
 * and never within Start: a literal via a zero-delay timer, a name via QHostInfo. Each answer
 * first locks a weak pointer that Cancel resets, so a cancelled or replaced lookup stays silent.
 * TAnyCheck runs all its checks at once and ends on the first ok, or else after the last of the
 * other answers.
 */
#include "watchdog/WatchdogChecks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>
#include <cerrno>

THostLookup::~THostLookup() {
  Cancel();
}

void THostLookup::Start(const std::string& host,
                        std::function<void(uint32_t address, bool found)> done) {
  Cancel();
  // A fresh flag per lookup: the callbacks hold it weakly, and Cancel's reset makes them return
  // without calling done.
  FAlive = std::make_shared<bool>(true);
  QHostAddress literal;
  if (literal.setAddress(QString::fromStdString(host)) &&
      literal.protocol() == QAbstractSocket::IPv4Protocol) {
    const uint32_t address = htonl(literal.toIPv4Address());
    QTimer::singleShot(0, [alive = std::weak_ptr<bool>(FAlive), done, address] {
      if (alive.lock()) done(address, true);
    });
    return;
  }
  FLookup = QHostInfo::lookupHost(
      QString::fromStdString(host),
      [this, alive = std::weak_ptr<bool>(FAlive), done](const QHostInfo& info) {
        if (!alive.lock()) return;
        // Cleared before done, which may Start or Cancel again, so no finished lookup ID is
        // aborted.
        FLookup = -1;
        // The first IPv4 address wins; a name with only IPv6 addresses counts as not resolving.
        for (const QHostAddress& address : info.addresses())
          if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return done(htonl(address.toIPv4Address()), true);
        done(0, false);
      });
}

void THostLookup::Cancel() {
  if (FLookup >= 0) QHostInfo::abortHostLookup(FLookup);
  FLookup = -1;
  FAlive.reset();
}

bool HasRoute(uint32_t address) {
  const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Without a socket the route can't be tested, and true keeps the caller from reporting
  // cant-check.
  if (handle < 0) return true;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // Any port does for a UDP connect, which only picks a route and sends nothing.
  peer.sin_port = htons(9);
  peer.sin_addr.s_addr = address;
  // Only ENETUNREACH means no route; every other error still counts as routed.
  const bool routed =
      connect(handle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 || errno != ENETUNREACH;
  close(handle);
  return routed;
}

std::unique_ptr<TWatchdogCheck> MakeCheck(const TWatchdogTarget& target,
                                          QNetworkAccessManager& network, std::string& why) {
  switch (target.Kind) {
    case TTargetKind::tkIcmp:
      return MakeIcmpCheck(target.Host, why);
    case TTargetKind::tkTcp:
      return MakeTcpCheck(target.Host, target.Port);
    case TTargetKind::tkHttp:
      break;
  }
  // HTTP, and any kind not listed in the switch, gets an HTTP check.
  return MakeHttpCheck(target.Url, network);
}

namespace {

class TAnyCheck : public TWatchdogCheck {
 public:
  explicit TAnyCheck(std::vector<std::unique_ptr<TWatchdogCheck>> checks)
      : FChecks(std::move(checks)) {}

  void Run(int64_t timeoutMs, TCheckDone done) override {
    FDone = std::move(done);
    // Counts the answers still due; only failed and cant-check answers count it down, since an ok
    // ends the run.
    FWaiting = FChecks.size();
    FCantCheck = false;
    FDetails.clear();
    for (size_t i = 0; i < FChecks.size(); ++i)
      FChecks[i]->Run(timeoutMs, [this](TCheckOutcome outcome, const std::string& detail) {
        Ended(outcome, detail);
      });
  }

 private:
  void Ended(TCheckOutcome outcome, const std::string& detail) {
    // Answers arriving after Finish find FDone empty and are ignored.
    if (!FDone) return;
    if (outcome == TCheckOutcome::coOk) return Finish(outcome, detail);
    // Failed, cant-check, failed, for example, gives cant-check with the three details joined by
    // "; ".
    FCantCheck = FCantCheck || outcome == TCheckOutcome::coCantCheck;
    FDetails += (FDetails.empty() ? "" : "; ") + detail;
    if (--FWaiting == 0)
      Finish(FCantCheck ? TCheckOutcome::coCantCheck : TCheckOutcome::coFailed, FDetails);
  }
  void Finish(TCheckOutcome outcome, const std::string& detail) {
    TCheckDone done = std::move(FDone);
    FDone = nullptr;
    done(outcome, detail);
  }

  std::vector<std::unique_ptr<TWatchdogCheck>> FChecks;
  TCheckDone FDone;
  size_t FWaiting = 0;
  bool FCantCheck = false;
  std::string FDetails;
};

}  // namespace

std::unique_ptr<TWatchdogCheck> MakeAnyCheck(std::vector<std::unique_ptr<TWatchdogCheck>> checks) {
  // A single check is returned as it is, without the wrapper.
  if (checks.size() == 1) return std::move(checks.front());
  return std::make_unique<TAnyCheck>(std::move(checks));
}
