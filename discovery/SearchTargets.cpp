#include "discovery/SearchTargets.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace {
// The address to search behind one interface address, or 0 for none.
in_addr_t DirectedBroadcast(const TInterfaceAddress& entry) {
  if (!(entry.Flags & IFF_UP) || !(entry.Flags & IFF_BROADCAST) || (entry.Flags & IFF_LOOPBACK))
    return 0;
  // Without a configured one, glibc reports the interface's own address as its broadcast.
  if (entry.Broadcast != 0 && entry.Broadcast != entry.Address) return entry.Broadcast;
  // A /31 or /32 has no broadcast address of its own.
  const uint32_t hostBits = ~ntohl(entry.Netmask);
  if (entry.Address == 0 || hostBits < 3) return 0;
  return entry.Address | htonl(hostBits);
}

in_addr_t Ipv4(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return 0;
  sockaddr_in copy{};
  std::memcpy(&copy, address, sizeof copy);
  return copy.sin_addr.s_addr;
}
}  // namespace

std::vector<TSearchTarget> SearchTargets(in_addr_t target,
                                         const std::vector<TInterfaceAddress>& interfaces) {
  std::vector<TSearchTarget> targets{{target, ""}};
  if (target != htonl(INADDR_BROADCAST)) return targets;
  for (const TInterfaceAddress& entry : interfaces) {
    const in_addr_t broadcast = DirectedBroadcast(entry);
    const bool known = std::any_of(targets.begin(), targets.end(),
                                   [&](const TSearchTarget& t) { return t.Address == broadcast; });
    if (broadcast != 0 && !known) targets.push_back({broadcast, entry.Name});
  }
  return targets;
}

std::vector<TInterfaceAddress> InterfaceAddresses() {
  std::vector<TInterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* at = list; at; at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
    // ifa_broadaddr shares its field with a point-to-point link's far end.
    found.push_back({at->ifa_name ? at->ifa_name : "", at->ifa_flags, Ipv4(at->ifa_addr),
                     Ipv4(at->ifa_netmask),
                     (at->ifa_flags & IFF_BROADCAST) ? Ipv4(at->ifa_broadaddr) : 0});
  }
  freeifaddrs(list);
  return found;
}
