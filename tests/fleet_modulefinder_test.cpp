// The bridge's searches in a private two-namespace network: the periodic broadcast on the core's
// discovery worker (a thread of its own) and the search sent to one address, and the modules
// they hand on, with their MACs and where each datagram came from.
#include <gtest/gtest.h>

#include <QTimer>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "fleet/ModuleFinder.h"
#include "support/EventLoop.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"

namespace {

TEST(MqttModuleFinder, HandsOnEachModuleFoundWithItsMac) {
  TNetNamespace net(1);
  REQUIRE_NET_NAMESPACE(net);
  std::vector<std::string> args{"--udp"};
  for (int i = 0; i < 2; ++i) {
    const std::string ip = net.PeerAddress(i);
    args.insert(args.end(), {"--module", "code=E0,ip=" + ip + ",listen=" + ip + ",port=5000"});
  }
  TSimProcess sim(args, net.InPeer({}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::set<std::tuple<std::string, std::string, int, std::string, bool>> found;
  TModuleFinder finder(3600);
  finder.OnFound = [&](const TSearchReply& reply) {
    found.insert({reply.Mac, reply.Address, reply.Port, reply.Source, reply.Directed});
  };
  finder.Start();
  ASSERT_TRUE(WaitUntil([&] { return found.size() == 2; }));
  // Each module answers from its own address.
  EXPECT_EQ(found,
            (std::set<std::tuple<std::string, std::string, int, std::string, bool>>{
                {"02:54:4C:01:A0:00", net.PeerAddress(0), 5000, net.PeerAddress(0), false},
                {"02:54:4C:01:A0:01", net.PeerAddress(1), 5000, net.PeerAddress(1), false}}));
}

TEST(MqttModuleFinder, ASearchAtOneAddressIsAnsweredThere) {
  TNetNamespace net;
  REQUIRE_NET_NAMESPACE(net);
  const std::string ip = net.PeerAddress(0);
  // Answers only what is sent to its own address: a broadcast would not reach it.
  TSimProcess sim({"--udp", ip, "--module",
                   "code=E0,mac=02:54:4C:01:A0:07,ip=" + ip + ",listen=" + ip + ",port=5000"},
                  net.InPeer({}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::vector<std::tuple<std::string, std::string, int, std::string, bool>> found;
  TModuleFinder finder(0);
  finder.OnFound = [&](const TSearchReply& reply) {
    found.push_back({reply.Mac, reply.Address, reply.Port, reply.Source, reply.Directed});
  };
  finder.Start();  // no interval: no search
  finder.SearchAt(ip);
  ASSERT_TRUE(WaitUntil([&] { return !found.empty(); }));
  EXPECT_EQ(found, (std::vector<std::tuple<std::string, std::string, int, std::string, bool>>{
                       {"02:54:4C:01:A0:07", ip, 5000, ip, true}}));
}

// Many modules behind one address answer one search at once (a fleet starting): every reply is
// handed on, a few at a time, and the event loop serves other work between them.
TEST(MqttModuleFinder, AFloodOfRepliesIsHandedOnWholeWithTheLoopTurningBetween) {
  TNetNamespace net;
  REQUIRE_NET_NAMESPACE(net);
  const std::string ip = net.PeerAddress(0);
  constexpr size_t MODULES = 64;
  TSimProcess sim({"--udp", ip, "--listen", ip, "--modules", std::to_string(MODULES)},
                  net.InPeer({}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::set<std::string> found;
  std::optional<size_t> foundWhenOtherWorkRan;
  TModuleFinder finder(0);
  finder.OnFound = [&](const TSearchReply& reply) {
    if (found.empty()) QTimer::singleShot(0, [&] { foundWhenOtherWorkRan = found.size(); });
    found.insert(reply.Mac);
  };
  finder.SearchAt(ip);
  ASSERT_TRUE(WaitUntil([&] { return found.size() == MODULES && foundWhenOtherWorkRan; }));
  EXPECT_LT(*foundWhenOtherWorkRan, MODULES);
}

// One MAC heard from elsewhere in the same search: from another address that says so, and
// from a sender that names an address it is not. Each comes to the fleet with its source; the
// window's list would show the MAC once.
TEST(MqttModuleFinder, HandsOnAMacHeardAgainFromElsewhereWithItsSource) {
  TNetNamespace net(2);
  REQUIRE_NET_NAMESPACE(net);
  const std::string mac = "02:54:4C:01:A0:07", nowhere = "10.254.254.254";
  TSimProcess module({"--udp", "--module",
                      "code=E0,mac=" + mac + ",ip=" + net.PeerAddress(0) +
                          ",listen=" + net.PeerAddress(0) + ",port=5000"},
                     net.InPeer({}));
  ASSERT_TRUE(module.Ready()) << module.Error();
  // Hears only the directed broadcast, so that no search to one address reaches it.
  TSimProcess others(
      {"--udp", net.BroadcastAddress(), "--module",
       "code=E0,mac=" + mac + ",ip=" + net.PeerAddress(1) + ",listen=" + net.PeerAddress(1) +
           ",port=5000",
       "--module",
       "code=E0,mac=" + mac + ",ip=" + nowhere + ",listen=" + net.PeerAddress(2) + ",port=5000"},
      net.InPeer({}));
  ASSERT_TRUE(others.Ready()) << others.Error();
  std::map<std::string, TSearchReply> found;  // by the address named
  TModuleFinder finder(3600);
  finder.OnFound = [&](const TSearchReply& reply) { found[reply.Address] = reply; };
  finder.Start();
  ASSERT_TRUE(WaitUntil([&] { return found.size() == 3; }));
  for (int peer : {0, 1}) {
    const TSearchReply& reply = found.at(net.PeerAddress(peer));
    EXPECT_EQ(reply.Mac, mac);
    EXPECT_TRUE(reply.FromItself()) << reply.Source;
    EXPECT_FALSE(reply.Directed);
  }
  EXPECT_EQ(found.at(nowhere).Mac, mac);
  EXPECT_FALSE(found.at(nowhere).FromItself());
  EXPECT_FALSE(found.at(nowhere).Source.empty());
}

}  // namespace
