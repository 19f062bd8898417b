// Where a search goes: the caller's address, and for the limited broadcast each interface's
// directed broadcast once. No sockets: the interface list is given.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "discovery/SearchTargets.h"

namespace {
// Flags of a card that is up and running with broadcast and multicast; entries with these are
// searched unless their address rules them out.
constexpr unsigned UP_BROADCAST = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;

in_addr_t Address(const char* text) {
  return inet_addr(text);
}

std::vector<std::string> Texts(const std::vector<TSearchTarget>& targets) {
  std::vector<std::string> texts;
  for (const TSearchTarget& t : targets) {
    in_addr address{t.Address};
    // inet_ntoa writes into one shared buffer, so its text is copied into a std::string before the
    // next target; the name is added only when set, so the limited broadcast stays bare.
    texts.push_back(std::string(inet_ntoa(address)) +
                    (t.Interface.empty() ? "" : " " + t.Interface));
  }
  return texts;
}
}  // namespace

// One row of getifaddrs; "" for an address it leaves out.
TInterfaceAddress Entry(const char* name, unsigned flags, const char* address, const char* netmask,
                        const char* broadcast) {
  // An empty field becomes address 0, standing for a value getifaddrs left out, such as lo's
  // broadcast.
  const auto read = [](const char* text) { return *text ? Address(text) : 0; };
  return {name, flags, read(address), read(netmask), read(broadcast)};
}

TEST(SearchTargets, LimitedBroadcastAlsoGoesToEachCardsDirectedBroadcastOnce) {
  const unsigned loopback = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  const std::vector<TInterfaceAddress> interfaces = {
      Entry("lo", loopback, "127.0.0.1", "255.0.0.0", ""),
      Entry("eth0", UP_BROADCAST, "192.168.1.20", "255.255.255.0", "192.168.1.255"),
      // A second address on the same subnet.
      Entry("eth0", UP_BROADCAST, "192.168.1.21", "255.255.255.0", "192.168.1.255"),
      Entry("eth1", UP_BROADCAST, "10.20.0.1", "255.255.255.0", "10.20.0.255"),
      Entry("eth2", IFF_BROADCAST | IFF_MULTICAST, "10.30.0.1", "255.255.255.0", "10.30.0.255"),
      Entry("tun0", IFF_UP | IFF_POINTOPOINT | IFF_RUNNING, "10.8.0.2", "255.255.255.255", ""),
      Entry("lo2", loopback | IFF_BROADCAST, "127.1.0.1", "255.255.0.0", "127.1.255.255"),
      Entry("eth3", UP_BROADCAST, "10.0.0.1", "0.0.0.0", "255.255.255.255"),     // a /0: known
      Entry("eth4", UP_BROADCAST, "10.20.0.9", "255.255.255.0", "10.20.0.255"),  // same subnet
      // No broadcast address configured: the subnet's all-ones one, none for a /31 or /32.
      Entry("eth5", UP_BROADCAST, "10.40.3.7", "255.255.0.0", ""),
      Entry("eth6", UP_BROADCAST, "10.50.0.1", "255.255.255.254", ""),
      Entry("eth7", UP_BROADCAST, "10.60.0.1", "255.255.255.255", ""),
      Entry("eth9", UP_BROADCAST, "10.70.1.2", "255.255.255.0", "10.70.1.2"),  // glibc's way
      Entry("eth8", UP_BROADCAST, "172.16.0.9", "255.255.255.252", ""),
  };
  EXPECT_EQ(
      Texts(SearchTargets(Address("255.255.255.255"), interfaces)),
      (std::vector<std::string>{"255.255.255.255", "192.168.1.255 eth0", "10.20.0.255 eth1",
                                "10.40.255.255 eth5", "10.70.1.255 eth9", "172.16.0.11 eth8"}));
  // With no interfaces, the limited broadcast still goes out alone.
  EXPECT_EQ(Texts(SearchTargets(Address("255.255.255.255"), {})),
            std::vector<std::string>{"255.255.255.255"});
}

TEST(SearchTargets, AnyOtherAddressIsSearchedAlone) {
  const std::vector<TInterfaceAddress> interfaces = {
      Entry("eth0", UP_BROADCAST, "192.168.1.20", "255.255.255.0", "192.168.1.255"),
      Entry("eth1", UP_BROADCAST, "10.20.0.1", "255.255.255.0", ""),
  };
  for (const char* target : {"10.20.0.255", "192.168.1.17", "10.99.0.255", "0.0.0.0"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Texts(SearchTargets(Address(target), interfaces)), std::vector<std::string>{target});
  }
}
