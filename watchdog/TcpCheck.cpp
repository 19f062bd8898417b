// A TCP connect: a non-blocking socket and a notifier for its end, so that the errno is ours to
// read (Qt's sockets say "network error" for both ENETUNREACH and EHOSTUNREACH).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "watchdog/WatchdogChecks.h"

namespace {

// One non-blocking connect per Run, ended by the connect's result, the socket becoming writable,
// the timer or a failed lookup; Drop closes the socket each time.
class TTcpCheck : public TWatchdogCheck {
 public:
  TTcpCheck(std::string host, int port) : FHost(std::move(host)), FPort(port) {
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      Finish(TCheckOutcome::coFailed, "no connection within the timeout");
    });
  }
  ~TTcpCheck() override { Drop(); }

  void Run(int64_t timeoutMs, TCheckDone done) override {
    Drop();
    FDone = std::move(done);
    FTimer.start(static_cast<int>(timeoutMs));
    FLookup.Start(FHost, [this](uint32_t address, bool found) {
      if (!found) return Finish(TCheckOutcome::coFailed, "the name " + FHost + " does not resolve");
      Connect(address);
    });
  }

 private:
  void Connect(uint32_t address) {
    // A new socket per attempt, closed again by Drop.
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Not being able to open a socket is the host's own fault, hence cant-check.
    if (FHandle < 0) return Finish(TCheckOutcome::coCantCheck, std::strerror(errno));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(FPort));
    peer.sin_addr.s_addr = address;
    // An immediate 0 is possible; any error other than EINPROGRESS ends the attempt at once with
    // that errno.
    if (connect(FHandle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
      return Finish(TCheckOutcome::coOk, "connected");
    if (errno != EINPROGRESS) return Ended(errno);
    // Writable means the connect finished either way; SO_ERROR then tells which, 0 for connected.
    FNotifier = std::make_unique<QSocketNotifier>(FHandle, QSocketNotifier::Write);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &error, &size);
      Ended(error);
    });
  }

  void Ended(int error) {
    if (error == 0) return Finish(TCheckOutcome::coOk, "connected");
    const std::string text = Where() + ": " + std::strerror(error);
    // ENETUNREACH alone is the host's fault; refused, EHOSTUNREACH and the rest fail the check.
    Finish(error == ENETUNREACH ? TCheckOutcome::coCantCheck : TCheckOutcome::coFailed, text);
  }

  std::string Where() const { return "tcp://" + FHost + ":" + std::to_string(FPort); }

  void Finish(TCheckOutcome outcome, const std::string& detail) {
    TCheckDone done = std::move(FDone);
    Drop();
    // Every ok reports the text built here; other outcomes keep their own detail.
    if (done) done(outcome, outcome == TCheckOutcome::coOk ? Where() + " connected" : detail);
  }

  void Drop() {
    FDone = nullptr;
    FTimer.stop();
    FLookup.Cancel();
    // The notifier goes before the socket is closed, so it never watches a closed handle.
    FNotifier.reset();
    if (FHandle >= 0) close(FHandle);
    FHandle = -1;
  }

  std::string FHost;
  int FPort;
  TCheckDone FDone;
  THostLookup FLookup;
  QTimer FTimer;
  int FHandle = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace

std::unique_ptr<TWatchdogCheck> MakeTcpCheck(const std::string& host, int port) {
  return std::make_unique<TTcpCheck>(host, port);
}
