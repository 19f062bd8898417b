// The watchdog's checks: an ICMP echo, a TCP connect and an HTTP(S) GET, each bounded by its
// timeout and none blocking the event loop (names are looked up by QHostInfo's threads). An
// outcome is ok, failed (timeout, refused, EHOSTUNREACH, a name not resolved, a bad status) or
// cant-check: the host's own fault (ENETUNREACH: no route, or the outgoing interface down).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "watchdog/WatchdogMachine.h"
#include "watchdog/WatchdogSettings.h"

class QNetworkAccessManager;

using TCheckDone = std::function<void(TCheckOutcome outcome, const std::string& detail)>;

class TWatchdogCheck {
 public:
  virtual ~TWatchdogCheck() = default;
  // Ends with done once, never from inside Run; a new Run (or the check's end) drops the last.
  virtual void Run(int64_t timeoutMs, TCheckDone done) = 0;
};

// Empty with `why` set when the check can't be made on this host (an ICMP check without an ICMP
// datagram socket or CAP_NET_RAW).
std::unique_ptr<TWatchdogCheck> MakeCheck(const TWatchdogTarget& target,
                                          QNetworkAccessManager& network, std::string& why);
// Several targets: ok when any is ok, else cant-check when any can't check, else failed.
std::unique_ptr<TWatchdogCheck> MakeAnyCheck(std::vector<std::unique_ptr<TWatchdogCheck>> checks);

std::unique_ptr<TWatchdogCheck> MakeTcpCheck(const std::string& host, int port);
std::unique_ptr<TWatchdogCheck> MakeHttpCheck(const std::string& url,
                                              QNetworkAccessManager& network);
std::unique_ptr<TWatchdogCheck> MakeIcmpCheck(const std::string& host, std::string& why);

// For the checks: an IPv4 address for host (looked up off the event loop when it is a name).
class THostLookup {
 public:
  ~THostLookup();
  // done(address in network order, true) or (0, false) when the name does not resolve.
  void Start(const std::string& host, std::function<void(uint32_t address, bool found)> done);
  void Cancel();

 private:
  int FLookup = -1;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
// Whether the host has a route to address (a UDP connect: no packet is sent).
bool HasRoute(uint32_t address);
