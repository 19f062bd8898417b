// Hosts on one small network, for the tests of several services on one broker. The test's own
// (private) namespace is the hub: the broker and the simulated modules run there, on addresses of
// their own on its loopback. Each THost is a network namespace joined to the hub by a veth pair
// (TNetNamespace), routed to both addresses through it. It reaches the broker from an address of
// its own, so that its broker link can be cut both ways (a route in the host and one in the hub)
// while its modules stay in reach, and healed again.
#pragma once

#include <string>
#include <vector>

#include "support/NetNamespace.h"

constexpr char HUB_BROKER_ADDRESS[] = "10.199.0.1";
constexpr char HUB_MODULES_ADDRESS[] = "10.199.0.2";

// Puts both addresses on the hub's loopback; "" when done, else what failed. Only in a private
// network namespace.
std::string MakeHub();

class THost {
 public:
  THost();
  THost(const THost&) = delete;
  THost& operator=(const THost&) = delete;

  bool Ready() const { return FReady; }
  const std::string& Error() const { return FError; }
  // argv run inside the host's namespace (`ip netns exec NAME argv...`, the same process).
  std::vector<std::string> In(const std::vector<std::string>& argv) const {
    return FNamespace.InPeer(argv);
  }
  // The address the broker sees this host's connections come from.
  std::string BrokerSide() const { return FNamespace.PeerAddress(1); }

  // Drops what goes between this host and the broker, both ways; its modules stay in reach.
  bool CutBroker();
  // Routes it again.
  bool HealBroker();

 private:
  bool Ip(const std::vector<std::string>& args);

  TNetNamespace FNamespace{1, TLocalRoute::None};
  bool FCut = false;
  bool FReady = false;
  std::string FError;
};
