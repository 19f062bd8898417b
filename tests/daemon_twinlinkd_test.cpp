// twinlinkd end to end: the real service between twinlink-sim, a real mosquitto, twinlinkctl and
// curl. Commands from every front-end at once reach the module one at a time, each acknowledged
// before the next is sent (the simulator's transcript).
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>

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
        WAIT_MS))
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

  // All at once, from this thread (no threads of the test's own: the programs are started
  // side by side and waited for together).
  const std::string module = "127.0.0.1:" + std::to_string(FSim.Port());
  std::vector<std::unique_ptr<QProcess>> clients;
  const auto start = [&](const std::string& program, std::vector<std::string> args) {
    QStringList argv;
    for (const std::string& each : args) argv << QString::fromStdString(each);
    clients.push_back(std::make_unique<QProcess>());
    clients.back()->start(QString::fromStdString(program), argv);
  };
  const std::string ctl = TWINLINK_BUILD_DIR "/twinlinkctl";
  start(ctl, {"--socket", Socket(), "on", module, "1"});
  start(ctl, {"--socket", Socket(), "reset", "02:54:4C:01:A0:00", "2", "--seconds", "1"});
  start(ctl, {"--socket", Socket(), "status", ID});
  start("curl", {"-s", "-f", "--max-time", "10", "--unix-socket", Socket(), "-X", "POST", "-H",
                 "Content-Type: application/json", "--data", R"({"action":"toggle"})",
                 "http://localhost/api/v1/modules/" + ID + "/channels/1"});
  mqtt.Publish("twinlink/" + ID + "/1/set", "OFF");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& client) {
          return client->state() == QProcess::NotRunning;
        });
      },
      20000));
  for (const auto& client : clients)
    EXPECT_EQ(client->exitCode(), 0)
        << client->program().toStdString() << " " << client->arguments().join(' ').toStdString()
        << ": " << client->readAllStandardError().toStdString();
  EXPECT_NE(clients.back()->readAllStandardOutput().toStdString().find(R"("id":")" + ID),
            std::string::npos);
  // The MQTT command ran too: nothing on the error topic.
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
      WAIT_MS));
  EXPECT_EQ(Ctl({"on", ID, "1"}).ExitCode, 0);
}

TEST(Twinlinkd, HelpStatesThePowerCycleRange) {
  QProcess service;
  service.start(TWINLINK_BUILD_DIR "/twinlinkd", {"--help"});
  ASSERT_TRUE(WaitUntil([&] { return service.state() == QProcess::NotRunning; }));
  EXPECT_EQ(service.exitCode(), 0);
  const std::string help = service.readAllStandardOutput().toStdString();
  EXPECT_NE(help.find("off-seconds = 30                   ; the power cycle's off time, 1 to "
                      "86400 s\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("whole number from 1 to 86400; 30 when not given (pdudaemon's routes: 5)"),
            std::string::npos)
      << help;
}

}  // namespace
