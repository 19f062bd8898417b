#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "discovery/SearchTargets.h"
#include "discovery/UdpSetup.h"
#include "support/FakeWindow.h"
#include "support/MessageBoxCapture.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/UdpSocket.h"

namespace {
using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

// A module as the simulator announces it.
struct TModule {
  std::string Mac;
  std::string Ip;
  uint16_t Port;
};

// The simulator's --modules N: MAC 02:54:4C:01:Ax:yy by index, addresses from --ip-base up,
// and without TCP the port 10000 + index.
std::vector<TModule> Generated(int count) {
  std::vector<TModule> modules;
  for (int i = 0; i < count; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:54:4C:01:A%X:%02X", (i >> 8) & 0xF, i & 0xFF);
    modules.push_back(
        {mac, "192.168." + std::to_string((1 + i) / 256) + "." + std::to_string((1 + i) % 256),
         static_cast<uint16_t>(10000 + i)});
  }
  return modules;
}

std::vector<std::string> ModuleArgs(const std::vector<TModule>& modules) {
  std::vector<std::string> args{"--udp", "--no-tcp"};
  for (const TModule& m : modules) {
    args.push_back("--module");
    args.push_back("mac=" + m.Mac + ",ip=" + m.Ip + ",port=" + std::to_string(m.Port));
  }
  return args;
}

const std::vector<TModule> THREE = {{"02:54:4C:01:A0:01", "10.1.2.3", 23},
                                    {"02:54:4C:01:AF:FE", "192.168.100.200", 0x1F90},
                                    {"02:54:4C:01:A7:00", "172.16.0.9", 65535}};

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = TClock::now() + milliseconds(timeoutMs);
  while (!condition()) {
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

size_t FoundPosts(const TFakeWindow& window) {
  const std::vector<TMessage> posts = window.Posts();
  for (const TMessage& m : posts) EXPECT_EQ(m, (TMessage{UM_DEVICE_FOUND, 0, 0}));
  return posts.size();
}

// Waits for `count` posts, then a little longer to be sure no more come.
void ExpectFoundPosts(const TFakeWindow& window, size_t count) {
  EXPECT_TRUE(WaitFor([&] { return window.Posts().size() >= count; }, WAIT_MS))
      << "got " << window.Posts().size() << " of " << count;
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(FoundPosts(window), count);
}

// What the window does on UM_DEVICE_FOUND: takes every record not yet listed.
// The first index handed out is `first` (0 right after a search starts).
std::vector<std::string> TakeListed(TUdpSetup& worker, int first = 0, int limit = 200) {
  std::vector<std::string> rows;
  for (int i = worker.NextDevice(); i != -1 && limit-- > 0; i = worker.NextDevice()) {
    EXPECT_EQ(i, first + static_cast<int>(rows.size()));
    const auto index = static_cast<int8_t>(i);
    rows.push_back(worker.MacText(index) + " " + worker.IpText(index) + " " +
                   std::to_string(worker.DevicePort(index)));
  }
  return rows;
}

std::vector<std::string> Rows(const std::vector<TModule>& modules) {
  std::vector<std::string> rows;
  for (const TModule& m : modules)
    rows.push_back(m.Mac + " " + m.Ip + " " + std::to_string(m.Port));
  return rows;
}

std::vector<uint8_t> ReplyBytes(uint8_t macLow, size_t size = 48) {
  std::vector<uint8_t> r(std::max<size_t>(size, 32), 0);
  const uint8_t head[] = {0x02, 0x54, 0x4C, 0x01, 0xA0, macLow, 127, 0, 0, 1};
  std::copy(std::begin(head), std::end(head), r.begin());
  r[31] = 23;
  r.resize(size);
  return r;
}

std::set<int> Tasks() {
  std::set<int> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    tids.insert(std::stoi(entry.path().filename().string()));
  return tids;
}

std::string ThreadName(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// CPU time of one thread in nanoseconds (schedstat), or -1.
long long ThreadCpuNs(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

class UdpSetupNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_NET_NAMESPACE(FNet);
    TMessageBoxCapture::Take();
  }
  void TearDown() override { EXPECT_TRUE(TMessageBoxCapture::Take().empty()); }

  // Starts twinlink-sim in the peer namespace; it has answered nothing yet when this returns.
  void StartSim(const std::vector<std::string>& args) {
    FSims.push_back(std::make_unique<TSimProcess>(args, FNet.InPeer({})));
    ASSERT_TRUE(FSims.back()->Ready()) << FSims.back()->Error();
  }

  TNetNamespace FNet;
  TFakeWindow FWindow;
  std::vector<std::unique_ptr<TSimProcess>> FSims;
};
}  // namespace

TEST_F(UdpSetupNetwork, SearchPostedRightAfterConstructionFindsModulesInAnswerOrder) {
  std::vector<std::string> args = ModuleArgs(THREE);
  // Replies the worker must drop, sent after the modules' own.
  args.insert(args.end(),
              {"--junk-outside-block", "2", "--junk-oversize", "2", "--junk-short", "2"});
  StartSim(args);
  TUdpSetup worker(&FWindow);
  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);  // before the worker has bound its socket
  ExpectFoundPosts(FWindow, 3);
  EXPECT_EQ(worker.BoundPort(), DISCOVERY_PORT);
  EXPECT_EQ(TakeListed(worker), Rows(THREE));
  EXPECT_EQ(worker.NextDevice(), -1);
}

TEST_F(UdpSetupNetwork, DuplicateRepliesAreListedOnce) {
  // The first module answers twice (the second time with another address), and from two
  // simulators: it is listed once, as first heard.
  const TModule again{THREE[0].Mac, "10.9.9.9", 99};
  StartSim(ModuleArgs({THREE[0], again, THREE[1]}));
  StartSim(ModuleArgs({THREE[0]}));
  TUdpSetup worker(&FWindow);
  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
  ExpectFoundPosts(FWindow, 2);
  const std::vector<std::string> rows = TakeListed(worker);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(std::find(rows.begin(), rows.end(), Rows({THREE[1]})[0]), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), Rows({THREE[0]})[0]), rows.end());
}

TEST_F(UdpSetupNetwork, SecondSearchStartsAgainAtIndexZero) {
  StartSim(ModuleArgs({THREE[0], THREE[1]}));
  TUdpSetup worker(&FWindow);
  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
  ExpectFoundPosts(FWindow, 2);
  EXPECT_EQ(TakeListed(worker).size(), 2u);
  FWindow.TakePosts();

  worker.PostThreadMessage(WM_USER + 77, 1, 2);  // not a request: discarded
  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
  ExpectFoundPosts(FWindow, 2);
  EXPECT_EQ(TakeListed(worker), Rows({THREE[0], THREE[1]}));
}

TEST_F(UdpSetupNetwork, TakenDiscoveryPortBindsTheNextLowerOne) {
  TUdpSocket squatter(DISCOVERY_PORT);
  ASSERT_TRUE(squatter.Bound());
  StartSim(ModuleArgs(THREE));
  TUdpSetup worker(&FWindow);
  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
  ExpectFoundPosts(FWindow, 3);  // replies come back to the port we sent from
  EXPECT_EQ(worker.BoundPort(), DISCOVERY_PORT - 1);
  EXPECT_EQ(TakeListed(worker), Rows(THREE));
}

TEST_F(UdpSetupNetwork, SeventyModulesFillTheTableAndNoMore) {
  StartSim({"--udp", "--no-tcp", "--modules", "70", "--ip-base", "192.168.0.1"});
  TUdpSetup worker(&FWindow);
  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
  ExpectFoundPosts(FWindow, MAX_DEVICES);
  std::vector<std::string> expected = Rows(Generated(70));
  expected.resize(MAX_DEVICES);
  EXPECT_EQ(TakeListed(worker), expected);
  EXPECT_EQ(worker.NextDevice(), -1);
  // Still working: a new search lists the first 64 again.
  FWindow.TakePosts();
  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
  ExpectFoundPosts(FWindow, MAX_DEVICES);
  EXPECT_EQ(TakeListed(worker), expected);
}

// A host with two network cards on two subnets, modules behind each. Limited broadcast leaves
// through one card only (the default route's), so only the directed broadcasts reach the rest.
TEST(UdpSetupTwoCards, FindsTheModulesBehindEveryCardOnce) {
  REQUIRE_PRIVATE_NETWORK();
  struct TCase {
    const char* Name;
    TLocalRoute FirstRoute;
    bool FirstBroadcastFails;  // sending to the first card's broadcast fails at once
    bool FirstFound;
  };
  const std::vector<TCase> cases = {
      // The first card's modules hear the limited and the directed broadcast: listed once.
      {"default route via the first card", TLocalRoute::Default, false, true},
      // Neither the limited broadcast (no route) nor the first card's is sent: the second card
      // is still searched.
      {"no default route, first card unreachable", TLocalRoute::None, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TNetNamespace first(0, c.FirstRoute), second(0, TLocalRoute::None);
    REQUIRE_NET_NAMESPACE(first);
    REQUIRE_NET_NAMESPACE(second);
    const std::vector<TModule> behindFirst = {{"02:54:4C:01:A1:01", first.PeerAddress(), 5001},
                                              {"02:54:4C:01:A1:02", first.PeerAddress(), 5002}};
    const std::vector<TModule> behindSecond = {{"02:54:4C:01:A2:01", second.PeerAddress(), 5003}};
    TSimProcess firstSim(ModuleArgs(behindFirst), first.InPeer({}));
    TSimProcess secondSim(ModuleArgs(behindSecond), second.InPeer({}));
    ASSERT_TRUE(firstSim.Ready()) << firstSim.Error();
    ASSERT_TRUE(secondSim.Ready()) << secondSim.Error();
    const std::string block = first.BroadcastAddress() + "/32";
    if (c.FirstBroadcastFails) {
      // The failure must come before the second card: the search goes in interface order.
      std::vector<std::string> order;
      for (const TInterfaceAddress& each : InterfaceAddresses()) order.push_back(each.Name);
      const auto at = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
      };
      ASSERT_LT(at(first.LocalLink()), at(second.LocalLink()));
      ASSERT_EQ(RunCommand({"ip", "route", "replace", "unreachable", block, "table", "local"}), 0);
    }

    TMessageBoxCapture::Take();
    TFakeWindow window;
    TUdpSetup worker(&window);
    worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
    std::vector<std::string> expected = Rows(behindSecond);
    if (c.FirstFound) {
      const std::vector<std::string> more = Rows(behindFirst);
      expected.insert(expected.end(), more.begin(), more.end());
    }
    ExpectFoundPosts(window, expected.size());
    std::vector<std::string> listed = TakeListed(worker);
    std::sort(listed.begin(), listed.end());  // the two cards answer in either order
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(TMessageBoxCapture::Take().empty());
    if (c.FirstBroadcastFails)
      RunCommand({"ip", "route", "del", "unreachable", block, "table", "local"});
  }
}

TEST(UdpSetup, IdleWorkerSleepsAndTerminatesAtOnce) {
  REQUIRE_PRIVATE_NETWORK();
  TFakeWindow window;
  const std::set<int> before = Tasks();
  TUdpSetup worker(&window);
  ASSERT_TRUE(WaitFor([&] { return worker.BoundPort() != 0; }, WAIT_MS));
  // The new thread named by the worker (a sanitizer may add threads of its own).
  std::vector<int> added;
  for (int tid : Tasks())
    if (!before.count(tid) && ThreadName(tid) == "twinlink-udp") added.push_back(tid);
  ASSERT_EQ(added.size(), 1u) << "cannot tell the worker thread apart";
  const long long start = ThreadCpuNs(added[0]);
  ASSERT_GE(start, 0);
  std::this_thread::sleep_for(milliseconds(1000));
  const long long used = ThreadCpuNs(added[0]) - start;
  std::printf("idle worker CPU over 1 s: %.3f ms\n", static_cast<double>(used) / 1e6);
  EXPECT_LT(used, 2'000'000) << "an idle worker must not poll";

  const auto t0 = TClock::now();
  worker.Terminate();
  worker.WaitFor();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - t0);
  std::printf("Terminate + WaitFor: %lld us\n", static_cast<long long>(took.count()));
  EXPECT_LT(took, milliseconds(100));
  worker.WaitFor();  // again: nothing to do
  EXPECT_EQ(worker.BoundPort(), 0);
}

TEST(UdpSetup, RepliesAreCheckedAndPostedAtOnce) {
  REQUIRE_PRIVATE_NETWORK();
  TFakeWindow window;
  TUdpSetup worker(&window);
  ASSERT_TRUE(WaitFor([&] { return worker.BoundPort() != 0; }, WAIT_MS));
  TUdpSocket module(0, INADDR_LOOPBACK);
  ASSERT_TRUE(module.Bound());

  // Too long (also longer than the receive buffer), too short, outside the block: dropped.
  std::vector<uint8_t> outside = ReplyBytes(9);
  outside[0] = 0x00;
  for (const std::vector<uint8_t>& bad :
       {ReplyBytes(1, 49), ReplyBytes(1, 64), ReplyBytes(1, 200), ReplyBytes(1, 31), outside})
    ASSERT_TRUE(module.SendToLoopback(worker.BoundPort(), bad));
  ASSERT_TRUE(module.SendToLoopback(worker.BoundPort(), ReplyBytes(1, 32)));
  ExpectFoundPosts(window, 1);
  EXPECT_EQ(TakeListed(worker), std::vector<std::string>{"02:54:4C:01:A0:01 127.0.0.1 23"});
  window.TakePosts();

  // Reply-to-post latency, one reply at a time.
  std::vector<long long> latencies;
  for (int i = 0; i < 20; ++i) {
    const auto sent = TClock::now();
    ASSERT_TRUE(module.SendToLoopback(worker.BoundPort(), ReplyBytes(static_cast<uint8_t>(2 + i))));
    ASSERT_TRUE(
        WaitFor([&] { return window.Posts().size() == static_cast<size_t>(i + 1); }, WAIT_MS));
    latencies.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(TClock::now() - sent).count());
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("reply-to-post latency: median %lld us, max %lld us\n", latencies[10],
              latencies.back());
  EXPECT_LT(latencies[10], 20'000);
  EXPECT_EQ(TakeListed(worker, 1).size(), 20u);
}

TEST(UdpSetup, IndicesOutsideTheTableReadNothing) {
  REQUIRE_PRIVATE_NETWORK();
  TFakeWindow window;
  TUdpSetup worker(&window);
  for (int8_t index : {int8_t{-1}, int8_t{-128}, int8_t{64}, int8_t{127}}) {
    EXPECT_EQ(worker.MacText(index), "");
    EXPECT_EQ(worker.IpText(index), "");
    EXPECT_EQ(worker.DevicePort(index), 0);
  }
}

TEST(UdpSetup, NoFreePortShowsBindErrorAndIgnoresSearches) {
  REQUIRE_PRIVATE_NETWORK();
  TMessageBoxCapture::Take();
  std::vector<std::unique_ptr<TUdpSocket>> taken;
  for (int port = LOWEST_LOCAL_PORT; port <= DISCOVERY_PORT; ++port) {
    taken.push_back(std::make_unique<TUdpSocket>(static_cast<uint16_t>(port)));
    ASSERT_TRUE(taken.back()->Bound()) << port;
  }
  TFakeWindow window;
  TUdpSetup worker(&window);
  ASSERT_TRUE(WaitFor([] { return !TMessageBoxCapture::Peek().empty(); }, WAIT_MS));
  const std::vector<TMessageBoxCall> boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "UDP Setup");
  EXPECT_EQ(boxes[0].Text, "Error bind socket");
  EXPECT_EQ(boxes[0].Type, TMsgDlgType::mtError);

  worker.PostThreadMessage(UM_START_SEARCH, 0, 0);
  worker.WaitFor();  // the worker has ended on its own
  taken.clear();     // even with ports free now, nothing is heard
  TUdpSocket module(0, INADDR_LOOPBACK);
  module.SendToLoopback(DISCOVERY_PORT, ReplyBytes(1));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_TRUE(window.Posts().empty());
  EXPECT_EQ(worker.NextDevice(), -1);
  EXPECT_EQ(worker.BoundPort(), 0);
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}
