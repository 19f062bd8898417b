// A private test network: a peer network namespace joined to the test's own (already private)
// namespace by a veth pair, with limited broadcast routed out through the veth. Modules run in
// the peer; the code under test runs here and broadcasts without reaching any real network.
// Several of them make a host with several network cards, each on its own subnet; then at most
// one may carry the limited broadcast or the default route.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/EventLoop.h"
#include "support/PrivateNetwork.h"

// A process started in the peer namespace; stopped (TERM, then KILL) when destroyed.
class TPeerProcess {
 public:
  explicit TPeerProcess(pid_t pid) : FPid(pid) {}
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  bool Running();
  void Stop();  // bounded: at most about two seconds
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid;
};

// What this side routes through the veth besides its own subnet.
enum class TLocalRoute {
  LimitedBroadcast,  // 255.255.255.255/32
  Default,           // the default route, via the peer's first address
  None,              // nothing: only the subnet's own (directed) broadcast reaches the peer
};

class TNetNamespace {
 public:
  // Builds the peer namespace "tl-<pid>-<n>", the veth pair, here 10.<x>.0.1/24 and in the peer
  // 10.<x>.0.2/24 plus extraPeerAddresses more (.3, .4, ...), and the local route. On any
  // failure Ready() is false and Error() says why; whatever was made is removed again.
  explicit TNetNamespace(int extraPeerAddresses = 0,
                         TLocalRoute route = TLocalRoute::LimitedBroadcast);
  ~TNetNamespace();  // removes the namespace and the veth pair
  TNetNamespace(const TNetNamespace&) = delete;
  TNetNamespace& operator=(const TNetNamespace&) = delete;

  bool Ready() const { return FReady; }
  const std::string& Error() const { return FError; }
  const std::string& Name() const { return FName; }
  std::string LocalAddress() const;                            // 10.<x>.0.1, this side
  std::string PeerAddress(int n = 0) const;                    // 10.<x>.0.(2 + n)
  std::string BroadcastAddress() const;                        // 10.<x>.0.255
  const std::string& LocalLink() const { return FLocalLink; }  // this side's veth

  // argv run inside the peer: `ip netns exec <name> argv...`.
  std::vector<std::string> InPeer(const std::vector<std::string>& argv) const;
  // Runs argv in the peer and waits (at most timeoutMs); the exit status, or -1.
  int RunInPeer(const std::vector<std::string>& argv, int timeoutMs = WAIT_MS) const;
  // Starts argv in the peer without waiting; null if it could not be started.
  std::unique_ptr<TPeerProcess> StartInPeer(const std::vector<std::string>& argv) const;

 private:
  bool Ip(const std::vector<std::string>& args);  // `ip args...` here; records the error

  int FIndex;
  std::string FName;
  std::string FLocalLink;
  bool FReady = false;
  std::string FError;
};

// Runs argv (searched in PATH) and waits at most timeoutMs; exit status, or -1 on failure or
// timeout (the process is then killed).
int RunCommand(const std::vector<std::string>& argv, int timeoutMs = WAIT_MS);
pid_t StartCommand(const std::vector<std::string>& argv);

// Skips the test unless the process is in a private network namespace and `ns` was built.
#define REQUIRE_NET_NAMESPACE(ns)                                                         \
  do {                                                                                    \
    REQUIRE_PRIVATE_NETWORK();                                                            \
    if (!(ns).Ready())                                                                    \
      GTEST_SKIP() << "cannot create a peer network namespace (needs root, ip netns and " \
                      "veth): "                                                           \
                   << (ns).Error();                                                       \
  } while (0)
