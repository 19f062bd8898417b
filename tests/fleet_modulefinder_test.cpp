// The bridge's searches in a private two-namespace network: the periodic broadcast on the core's
// discovery worker (a thread of its own) and the search sent to one address, and the modules
// they hand on, with their MACs.
#include <gtest/gtest.h>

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
  std::set<std::tuple<std::string, std::string, int>> found;
  TModuleFinder finder(3600);
  finder.OnFound = [&](const std::string& mac, const std::string& address, int port) {
    found.insert({mac, address, port});
  };
  finder.Start();
  ASSERT_TRUE(WaitUntil([&] { return found.size() == 2; }));
  EXPECT_EQ(found, (std::set<std::tuple<std::string, std::string, int>>{
                       {"02:54:4C:01:A0:00", net.PeerAddress(0), 5000},
                       {"02:54:4C:01:A0:01", net.PeerAddress(1), 5000}}));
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
  std::vector<std::tuple<std::string, std::string, int>> found;
  TModuleFinder finder(0);
  finder.OnFound = [&](const std::string& mac, const std::string& address, int port) {
    found.push_back({mac, address, port});
  };
  finder.Start();  // no interval: no search
  finder.SearchAt(ip);
  ASSERT_TRUE(WaitUntil([&] { return !found.empty(); }));
  EXPECT_EQ(
      found,
      (std::vector<std::tuple<std::string, std::string, int>>{{"02:54:4C:01:A0:07", ip, 5000}}));
}

}  // namespace
