/*
 * Builds the hub addresses and each host's routes by running the ip command. Each helper turns a
 * nonzero exit into an error naming the whole command. A THost first routes the modules address
 * through the hub's end of its veth, then adds its broker route through HealBroker. CutBroker and
 * HealBroker toggle that link, and FCut records whether the hub holds a blackhole route to remove.
 */
#include "support/FederationHosts.h"

#include <utility>

#include "support/PrivateNetwork.h"

namespace {
std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& arg : argv) text += (text.empty() ? "" : " ") + arg;
  return text;
}
}  // namespace

std::string MakeHub() {
  // Never on the machine's own network.
  if (!InPrivateNetwork()) return "not in a private network namespace";
  // "replace" rather than "add", so the call also succeeds when an address is already there.
  for (const char* address : {HUB_BROKER_ADDRESS, HUB_MODULES_ADDRESS}) {
    const std::vector<std::string> argv{"ip",  "addr", "replace", std::string(address) + "/32",
                                        "dev", "lo"};
    if (RunCommand(argv) != 0) return "command failed: " + Joined(argv);
  }
  return "";
}

THost::THost() {
  // FReady stays false and Error reports the namespace's reason.
  if (!FNamespace.Ready()) {
    FError = FNamespace.Error();
    return;
  }
  const std::string hub = FNamespace.LocalAddress();
  FReady = Ip({"-n", FNamespace.Name(), "route", "add", std::string(HUB_MODULES_ADDRESS) + "/32",
               "via", hub}) &&
           HealBroker();
}

bool THost::CutBroker() {
  // Set before the routes change, so HealBroker still undoes a cut that failed halfway.
  FCut = true;
  // The first route makes the broker unreachable inside the host; the second, in the hub, drops
  // the replies sent back to the host's broker-side address.
  return Ip({"-n", FNamespace.Name(), "route", "replace", "unreachable",
             std::string(HUB_BROKER_ADDRESS) + "/32"}) &&
         Ip({"route", "replace", "blackhole", BrokerSide() + "/32"});
}

bool THost::HealBroker() {
  // std::exchange clears FCut and returns its old value, so the blackhole is deleted only after a
  // cut.
  if (std::exchange(FCut, false) && !Ip({"route", "del", "blackhole", BrokerSide() + "/32"}))
    return false;
  // The src makes connections leave from BrokerSide, the address CutBroker blackholes.
  return Ip({"-n", FNamespace.Name(), "route", "replace", std::string(HUB_BROKER_ADDRESS) + "/32",
             "via", FNamespace.LocalAddress(), "src", BrokerSide()});
}

bool THost::Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (RunCommand(argv) == 0) return true;
  FError = "command failed: " + Joined(argv);
  return false;
}
