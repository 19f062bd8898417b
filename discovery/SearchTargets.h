// Where one search request goes. Linux sends a datagram to the limited broadcast 255.255.255.255
// out of the one interface the routing table picks, so modules behind a second network card
// never hear it. A search for the limited broadcast therefore goes there first, exactly as ever,
// and then to the directed broadcast of every IPv4 interface that is up, not loopback and able
// to broadcast, each address once. A search for any other address (a directed broadcast, or one
// module's address to learn its MAC and port) goes there alone. A module that hears several of
// these answers each; the reply table keeps it once, by its MAC.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

// One IPv4 address of an interface as getifaddrs reports it, in network byte order. With no
// broadcast address configured (`ip addr add` without `brd`) Broadcast is 0 or the address
// itself: the subnet's all-ones address is then searched, as the kernel still delivers it.
struct TInterfaceAddress {
  std::string Name;
  unsigned Flags = 0;  // IFF_UP, IFF_BROADCAST, IFF_LOOPBACK...
  in_addr_t Address = 0;
  in_addr_t Netmask = 0;
  in_addr_t Broadcast = 0;
};

struct TSearchTarget {
  in_addr_t Address = 0;  // network byte order
  std::string Interface;  // "" for the address the caller asked for
};

// The caller's target first, then (for the limited broadcast only) each interface's directed
// broadcast in the order given, without repeats.
std::vector<TSearchTarget> SearchTargets(in_addr_t target,
                                         const std::vector<TInterfaceAddress>& interfaces);

// This namespace's IPv4 interface addresses now (getifaddrs); empty when it fails.
std::vector<TInterfaceAddress> InterfaceAddresses();
