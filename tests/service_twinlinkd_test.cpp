// twinlinkd end to end: the real service between twinlink-sim, a real mosquitto, twinlinkctl and
// curl. Commands from every front-end at once reach the module one at a time, each acknowledged
// before the next is sent (the simulator's transcript).
#include <gtest/gtest.h>

#include <future>

#include "link/Frames.h"
#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/MqttBroker.h"
#include "support/NetNamespace.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

const std::string ID = "02544c01a000";

// Pin commands the module got, and acknowledgements it sent, in the order of the transcript;
// false when a command was sent while another one was not acknowledged yet.
bool OneAtATime(const TSimProcess& sim, size_t& commands) {
  int outstanding = 0;
  commands = 0;
  for (const TTranscriptLine& line : sim.Transcript()) {
    const auto& bytes = line.Bytes;
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
      if (bytes[i] != IAC || bytes[i + 1] != SB || bytes[i + 2] != COM_PORT_OPTION) continue;
      if (line.Kind == "in" && bytes[i + 3] == PIN_COMMAND) {
        ++commands;
        if (++outstanding > 1) return false;
      } else if (line.Kind == "out" && outstanding > 0) {
        --outstanding;
      }
    }
    if (line.Kind == "connect") outstanding = 0;
  }
  return true;
}

class TwinlinkdTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
    ASSERT_TRUE(FBroker.Ready()) << FBroker.Error();
    ASSERT_TRUE(FSim.Ready()) << FSim.Error();
    FService = std::make_unique<TChildProcess>(
        std::vector<std::string>{TWINLINK_BUILD_DIR "/twinlinkd", "--socket", Socket(), "--broker",
                                 FBroker.Url(), "--settings", FFolder.File("settings.ini"), "--log",
                                 FFolder.File("events.log"), "--module",
                                 "127.0.0.1:" + std::to_string(FSim.Port())},
        FFolder.File("service.log"));
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Curl({"-f", "http://localhost/api/v1/modules/" + ID}).find(R"("online":true)") !=
                 std::string::npos;
        },
        8000))
        << ReadFile(FFolder.File("service.log"));
  }

  std::string Socket() const { return FFolder.File("api.sock"); }
  std::string Curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{
        "curl", "-s", "--max-time", "10", "-o", FFolder.File("out"), "--unix-socket", Socket()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::remove(FFolder.File("out").c_str());
    return RunCommand(argv, 12000) == 0 ? ReadFile(FFolder.File("out")) : "";
  }
  TCliResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", Socket()});
    return RunCli(args, 20000);
  }

  TTempDir FFolder;
  TMqttBroker FBroker;
  TSimProcess FSim{{"--udp", "127.0.0.1", "--module", "code=E0"}};
  std::unique_ptr<TChildProcess> FService;
};

TEST_F(TwinlinkdTest, EveryFrontEndAtOnceAndTheModuleSeesOneCommandAtATime) {
  TMqttClient mqtt(FBroker.Port());
  ASSERT_TRUE(mqtt.Connected());
  mqtt.Subscribe("twinlink/#");
  ASSERT_TRUE(mqtt.WaitForValue("twinlink/" + ID + "/status", "online"));

  auto on = std::async(std::launch::async, [&] {
    return Ctl({"on", "127.0.0.1:" + std::to_string(FSim.Port()), "1"});
  });
  auto reset = std::async(std::launch::async, [&] {
    return Ctl({"reset", "02:54:4C:01:A0:00", "2", "--seconds", "1"});
  });
  auto status = std::async(std::launch::async, [&] { return Ctl({"status", ID}); });
  auto api = std::async(std::launch::async, [&] {
    return Curl({"-f", "-X", "POST", "-H", "Content-Type: application/json", "--data",
                 R"({"action":"toggle"})",
                 "http://localhost/api/v1/modules/" + ID + "/channels/1"});
  });
  mqtt.Publish("twinlink/" + ID + "/1/set", "OFF");

  for (auto* result : {&on, &reset, &status}) {
    const TCliResult done = result->get();
    EXPECT_EQ(done.ExitCode, 0) << done.Out << done.Err;
  }
  EXPECT_NE(api.get().find(R"("id":")" + ID), std::string::npos);
  // The MQTT command ran too: nothing on the error topic, the state published.
  ProcessEventsFor(300);
  mqtt.Pump();
  EXPECT_FALSE(mqtt.Last("twinlink/" + ID + "/error").has_value());

  size_t commands = 0;
  EXPECT_TRUE(OneAtATime(FSim, commands));
  // The reads and LED corrections of the start, then on, toggle, off and the power cycle.
  EXPECT_GE(commands, 8u);
  EXPECT_EQ(FService->Stop(SIGTERM), 0) << ReadFile(FFolder.File("service.log"));
}

TEST_F(TwinlinkdTest, TheModuleIsLentWhileTheLoanLastsAndOnlyThen) {
  const pid_t loan = StartCommand(
      {"curl", "-s", "-N", "-X", "POST", "-H", "Content-Type: application/json", "--data", "{}",
       "--unix-socket", Socket(), "http://localhost/api/v1/modules/" + ID + "/lend"});
  ASSERT_GT(loan, 0);
  ASSERT_TRUE(WaitUntil([&] {
    return Curl({"http://localhost/api/v1/modules/" + ID}).find(R"("lent":true)") !=
           std::string::npos;
  }));
  // While lent the service has let the module go: the window may connect.
  const TCliResult refused = Ctl({"on", ID, "1"});
  EXPECT_EQ(refused.ExitCode, 3) << refused.Err;
  kill(loan, SIGKILL);
  waitpid(loan, nullptr, 0);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Curl({"http://localhost/api/v1/modules/" + ID}).find(R"("online":true)") !=
               std::string::npos;
      },
      4000));
  EXPECT_EQ(Ctl({"on", ID, "1"}).ExitCode, 0);
}

}  // namespace
