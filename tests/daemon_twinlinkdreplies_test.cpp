// twinlinkd against discovery replies from elsewhere, end to end in a private network: an online
// module played by twinlink-sim in a peer namespace, and a second simulator beside it that
// answers the service's searches with a forged reply (from another source), the duplicate (the
// module's MAC at another address) or another MAC at the module's address. Nothing moves or
// stops; the duplicate is a conflict in the API, its event stream, /metrics and twinlinkctl. A
// real move (the module answering from its new address) is still followed, also while the
// window holds the module on loan, and the service connects to it only once the loan ends.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/MqttBroker.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

const std::string MAC = "02:54:4C:01:A0:0A", ID = "02544c01a00a";
const std::string OTHER_MAC = "02:54:4C:01:A0:0B";
const std::string NOWHERE = "10.254.254.254";  // no interface has it

size_t Count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

size_t Connects(const TSimProcess& sim) {
  size_t connects = 0;
  for (const TTranscriptLine& line : sim.Transcript()) connects += line.Kind == "connect";
  return connects;
}

class TwinlinkdRepliesTest : public testing::Test {
 protected:
  TwinlinkdRepliesTest() : FNet(3) {}

  void SetUp() override {
    REQUIRE_NET_NAMESPACE(FNet);
    FModule = Module(MAC, Peer(0), 0);
    ASSERT_TRUE(FModule->Ready()) << FModule->Error();
    setenv("QT_LOGGING_RULES", "twinlink.fleet.debug=true", 1);  // replies that were ignored
    FService = std::make_unique<TChildProcess>(
        std::vector<std::string>{TWINLINK_BUILD_DIR "/twinlinkd", "--socket", Socket(),
                                 "--settings", FFolder.File("settings.ini"), "--log",
                                 FFolder.File("events.log"), "--module", Peer(0) + ":5000",
                                 "--discovery-interval", "1"},
        FFolder.File("service.log"));
    unsetenv("QT_LOGGING_RULES");
    ASSERT_TRUE(FService->Started());
    ASSERT_TRUE(OnlineAt(Peer(0))) << Log();
  }

  std::string Peer(int n) const { return FNet.PeerAddress(n); }
  // One module with its TCP service on peer address `listen`, port 5000, announcing `ip`. The
  // main module hears every search; a second simulator only the directed broadcast, so that no
  // search sent to one address reaches it.
  std::unique_ptr<TSimProcess> Module(const std::string& mac, const std::string& ip, int listen,
                                      bool second = false) {
    return std::make_unique<TSimProcess>(
        std::vector<std::string>{
            "--udp", second ? FNet.BroadcastAddress() : "0.0.0.0", "--module",
            "code=E0,mac=" + mac + ",ip=" + ip + ",listen=" + Peer(listen) + ",port=5000"},
        FNet.InPeer({}));
  }
  std::string Socket() const { return FFolder.File("api.sock"); }
  std::string Log() const { return ReadFile(FFolder.File("service.log")); }
  std::string Get(const std::string& path) {
    const std::string out = FFolder.File("out");
    std::remove(out.c_str());
    return RunCommand({"curl", "-s", "--max-time", "10", "-o", out, "--unix-socket", Socket(),
                       "http://localhost" + path},
                      12000) == 0
               ? ReadFile(out)
               : "";
  }
  bool ModuleHas(const std::string& part) {
    return Get("/api/v1/modules/" + ID).find(part) != std::string::npos;
  }
  bool OnlineAt(const std::string& address) {
    return WaitUntil([&] {
      const std::string module = Get("/api/v1/modules/" + ID);
      return module.find(R"("online":true)") != std::string::npos &&
             module.find(R"("address":")" + address + "\"") != std::string::npos;
    });
  }
  TCliResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", Socket()});
    return RunCli(args, 20000);
  }

  TNetNamespace FNet;
  TTempDir FFolder;
  std::unique_ptr<TSimProcess> FModule;
  std::unique_ptr<TChildProcess> FService;
};

TEST_F(TwinlinkdRepliesTest, NoReplyFromElsewhereMovesOrStopsTheOnlineModule) {
  const pid_t events = StartCommand({"curl", "-s", "-N", "-o", FFolder.File("events"),
                                     "--unix-socket", Socket(), "http://localhost/api/v1/events"});
  ASSERT_GT(events, 0);
  struct TRow {
    const char* Name;
    std::string Mac, Ip;  // what the reply says
    std::string Seen;     // in the service's log once the reply came
  };
  const std::string duplicate = Peer(1) + ":5000";
  // The duplicate last: its conflict outlasts its simulator for a while.
  const std::vector<TRow> rows = {
      {"a forged reply from another source", MAC, NOWHERE,
       MAC + " at " + NOWHERE + ":5000 ignored: the reply came from "},
      {"another MAC at its address", OTHER_MAC, Peer(0), " also answers as " + OTHER_MAC},
      {"the duplicate", MAC, Peer(1), MAC + " answers at " + duplicate + " too"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto other = Module(row.Mac, row.Ip, row.Ip == Peer(1) ? 1 : 2, true);
    ASSERT_TRUE(other->Ready()) << other->Error();
    ASSERT_TRUE(WaitUntil([&] { return Log().find(row.Seen) != std::string::npos; })) << Log();
    // Two more searches: still there, still connected, its one connection never closed.
    const size_t searches = Count(Log(), "searching for modules");
    ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "searching for modules") >= searches + 2; }));
    EXPECT_TRUE(OnlineAt(Peer(0))) << Log();
    EXPECT_EQ(Connects(*FModule), 1u);
    EXPECT_EQ(Connects(*other), 0u);
    EXPECT_EQ(Log().find("moved from"), std::string::npos) << Log();
    EXPECT_EQ(Log().find(" offline"), std::string::npos) << Log();
  }
  // The duplicate is a conflict: logged once with both addresses, listed, told, counted, and a
  // MAC or a name that twinlinkctl would send through the service is refused.
  EXPECT_EQ(Count(Log(), " answers at " + duplicate + " too; kept at " + Peer(0) + ":5000"), 1u)
      << Log();
  EXPECT_TRUE(ModuleHas(R"("conflicts":[")" + duplicate + "\"]"));
  EXPECT_NE(Get("/metrics").find("\ntwinlink_mac_conflicts_total 1\n"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(FFolder.File("events")).find("event: conflict\ndata: ") != std::string::npos;
  }));
  EXPECT_NE(ReadFile(FFolder.File("events")).find(R"("other":")" + duplicate + "\""),
            std::string::npos);
  for (const std::string& module : {MAC, ID}) {
    const TCliResult refused = Ctl({"on", module, "1"});
    EXPECT_EQ(refused.ExitCode, 3) << module;
    EXPECT_NE(refused.Err.find(Peer(0) + ":5000"), std::string::npos) << refused.Err;
    EXPECT_NE(refused.Err.find(duplicate), std::string::npos) << refused.Err;
  }
  EXPECT_EQ(Ctl({"on", Peer(0) + ":5000", "1"}).ExitCode, 0);  // its address names one module
  kill(events, SIGTERM);
  waitpid(events, nullptr, 0);
}

// DHCP gives the module a new address: followed there. Then the window borrows it and it moves
// back meanwhile: followed while lent, and connected to only once the loan ends.
TEST_F(TwinlinkdRepliesTest, AModuleThatMovesIsFollowedAlsoWhileLentAndOnlyThenConnected) {
  FModule.reset();
  auto moved = Module(MAC, Peer(1), 1);
  ASSERT_TRUE(moved->Ready()) << moved->Error();
  ASSERT_TRUE(OnlineAt(Peer(1))) << Log();
  EXPECT_NE(Log().find("moved from " + Peer(0) + ":5000"), std::string::npos) << Log();

  const pid_t loan = StartCommand(
      {"curl", "-s", "-N", "-X", "POST", "-H", "Content-Type: application/json", "--data", "{}",
       "--unix-socket", Socket(), "http://localhost/api/v1/modules/" + ID + "/lend"});
  ASSERT_GT(loan, 0);
  ASSERT_TRUE(WaitUntil([&] { return ModuleHas(R"("lent":true)"); }));
  moved.reset();
  auto back = Module(MAC, Peer(0), 0);
  ASSERT_TRUE(back->Ready()) << back->Error();
  ASSERT_TRUE(WaitUntil([&] { return ModuleHas(R"("address":")" + Peer(0) + "\""); })) << Log();
  EXPECT_TRUE(ModuleHas(R"("lent":true)"));
  // Two more searches: the service has not connected to the lent module.
  const size_t searches = Count(Log(), "searching for modules");
  ASSERT_TRUE(WaitUntil([&] { return Count(Log(), "searching for modules") >= searches + 2; }));
  EXPECT_EQ(Connects(*back), 0u);
  kill(loan, SIGKILL);
  waitpid(loan, nullptr, 0);
  EXPECT_TRUE(OnlineAt(Peer(0))) << Log();
  EXPECT_EQ(Ctl({"on", MAC, "1"}).ExitCode, 0);
}

}  // namespace
