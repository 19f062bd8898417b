// The watchdog in the real service, against twinlink-sim: a TCP, an HTTP and a ping target each
// stop answering, and the simulator's transcript shows exactly one power cycle after `failures`
// failed checks. A second target that still answers prevents it, and a target the host has no
// route to counts nothing. Short intervals (fractions of a second) stand for the real ones.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <fstream>
#include <optional>

#include "http/HttpServer.h"
#include "link/Frames.h"
#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/MqttBroker.h"
#include "support/NetNamespace.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

// Pin commands the module got: switching a channel and its LED.
int PinCommands(const TSimProcess& sim) {
  int commands = 0;
  for (const TTranscriptLine& line : sim.Transcript())
    for (size_t i = 0; line.Kind == "in" && i + 4 < line.Bytes.size(); ++i)
      if (line.Bytes[i] == IAC && line.Bytes[i + 1] == SB && line.Bytes[i + 2] == COM_PORT_OPTION &&
          line.Bytes[i + 3] == PIN_COMMAND)
        ++commands;
  return commands;
}

// Acknowledgements the module sent.
int Acknowledges(const TSimProcess& sim) {
  int acks = 0;
  for (const TTranscriptLine& line : sim.Transcript())
    for (size_t i = 0; line.Kind == "out" && i + 3 < line.Bytes.size(); ++i)
      if (line.Bytes[i] == IAC && line.Bytes[i + 1] == SB && line.Bytes[i + 2] == COM_PORT_OPTION &&
          line.Bytes[i + 3] == ACKNOWLEDGE)
        ++acks;
  return acks;
}

// Runs curl (bounded) while this thread's event loop goes on, so that the targets the test
// serves itself keep answering the watchdog's checks. Its output; nothing when it failed.
std::optional<std::string> CurlServing(const QStringList& args) {
  QProcess curl;
  curl.start("curl", QStringList{"-s", "-f", "--max-time", "10"} + args);
  if (!WaitUntil([&] { return curl.state() == QProcess::NotRunning; }) ||
      curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
    curl.kill();
    curl.waitForFinished(1000);
    return std::nullopt;
  }
  return curl.readAllStandardOutput().toStdString();
}

enum class TTarget { tTcp, tHttp, tIcmp, tTcpAndLiveTcp, tNoRoute, tTcpChannelOff };

struct TRow {
  const char* Name;
  TTarget Target;
  int Cycles;  // after the target stopped answering
  const char* LastResult;
};

class WatchdogServiceTest : public testing::TestWithParam<TRow> {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(FSim.Ready()) << FSim.Error();
    if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
    ASSERT_TRUE(FBroker.Ready()) << FBroker.Error();
  }

  void StartService(const std::string& targets) {
    std::ofstream(FFolder.File("twinlinkd.ini"))
        << "[modules]\naddresses = 127.0.0.1:" << FSim.Port()
        << "\n[watchdog:router]\nmodule = 127.0.0.1:" << FSim.Port()
        << "\nchannel = 1\ntargets = " << targets
        << "\ninterval = 0.2\ntimeout = 0.15\nfailures = 3\ngrace = 60\noff-seconds = 1\n";
    FService = std::make_unique<TChildProcess>(
        std::vector<std::string>{TWINLINK_BUILD_DIR "/twinlinkd", "--config",
                                 FFolder.File("twinlinkd.ini"), "--socket", Socket(), "--settings",
                                 FFolder.File("settings.ini"), "--broker", FBroker.Url()},
        FFolder.File("service.log"));
  }

  std::string Socket() const { return FFolder.File("api.sock"); }
  QJsonObject Watchdog() {
    const auto out = CurlServing(
        {"--unix-socket", QString::fromStdString(Socket()), "http://localhost/api/v1/watchdogs"});
    if (!out) return {};
    const QJsonArray all =
        QJsonDocument::fromJson(QByteArray::fromStdString(*out))["watchdogs"].toArray();
    return all.isEmpty() ? QJsonObject() : all[0].toObject();
  }
  bool WaitForState(const QString& state, int timeoutMs) {
    return WaitUntil([&] { return Watchdog()["state"].toString() == state; }, timeoutMs);
  }
  std::string Log() const { return ReadFile(FFolder.File("service.log")); }

  TTempDir FFolder;
  TSimProcess FSim{{"--udp", "127.0.0.1"}};
  TMqttBroker FBroker;
  std::unique_ptr<TChildProcess> FService;
};

TEST_P(WatchdogServiceTest, OnePowerCycleAfterFailuresWhenEveryTargetStopsAnswering) {
  const TRow& row = GetParam();
  QTcpServer tcp, live;
  ASSERT_TRUE(tcp.listen(QHostAddress::LocalHost));
  ASSERT_TRUE(live.listen(QHostAddress::LocalHost));
  const std::string tcpTarget = "tcp://127.0.0.1:" + std::to_string(tcp.serverPort());
  auto http = std::make_unique<THttpServer>(
      ListenTcp("127.0.0.1", 0), [](const THttpRequest&, const std::shared_ptr<THttpExchange>& e) {
        e->Respond({204, "text/plain", "", {}});
      });
  std::string targets;
  switch (row.Target) {
    case TTarget::tTcp:
    case TTarget::tTcpChannelOff:
      targets = tcpTarget;
      break;
    case TTarget::tHttp: {
      const int fd = ListenTcp("127.0.0.1", 0);
      const uint16_t port = BoundPort(fd);
      http = std::make_unique<THttpServer>(
          fd, [](const THttpRequest&, const std::shared_ptr<THttpExchange>& e) {
            e->Respond({204, "text/plain", "", {}});
          });
      targets = "http://127.0.0.1:" + std::to_string(port) + "/health";
      break;
    }
    case TTarget::tIcmp:
      // 10.77.0.2 answers while it is this namespace's own address; the /24 stays, so
      // that without it the pings go out and nobody answers (failed, not cant-check).
      ASSERT_EQ(RunCommand({"ip", "link", "add", "wd0", "type", "veth", "peer", "name", "wd1"}), 0);
      ASSERT_EQ(RunCommand({"ip", "link", "set", "wd1", "up"}), 0);
      ASSERT_EQ(RunCommand({"ip", "addr", "add", "10.77.0.1/24", "dev", "wd0"}), 0);
      ASSERT_EQ(RunCommand({"ip", "addr", "add", "10.77.0.2/32", "dev", "wd0"}), 0);
      ASSERT_EQ(RunCommand({"ip", "link", "set", "wd0", "up"}), 0);
      targets = "icmp://10.77.0.2";
      break;
    case TTarget::tTcpAndLiveTcp:
      targets = tcpTarget + ", tcp://127.0.0.1:" + std::to_string(live.serverPort());
      break;
    case TTarget::tNoRoute:
      targets = "tcp://10.99.0.1:80, icmp://10.99.0.1";
      break;
  }
  StartService(targets);
  // The simulator's channel starts off, which is an operator's off: on, as it is in use.
  const bool on = row.Target != TTarget::tTcpChannelOff;
  ASSERT_TRUE(!on || WaitUntil([&] {
    return CurlServing({"--unix-socket", QString::fromStdString(Socket()), "-X", "POST", "--data",
                        R"({"action":"on"})",
                        "http://localhost/api/v1/modules/02544c01a000/channels/1"})
        .has_value();
  })) << Log();
  if (!on) {
    ASSERT_TRUE(WaitForState("paused", WAIT_MS)) << Log();
  } else if (row.Target != TTarget::tNoRoute) {
    ASSERT_TRUE(WaitForState("armed", WAIT_MS)) << Log();
  }
  // The start-up's reads and corrections (and the on), every one answered.
  ASSERT_TRUE(WaitUntil([&] {
    const int commands = PinCommands(FSim);
    return commands >= 2 && Acknowledges(FSim) >= commands;
  }));
  const int before = PinCommands(FSim);

  // Every target of the row stops answering.
  tcp.close();
  http.reset();
  if (row.Target == TTarget::tIcmp) {
    ASSERT_EQ(RunCommand({"ip", "addr", "del", "10.77.0.2/32", "dev", "wd0"}), 0);
  }

  if (row.Cycles > 0) {
    ASSERT_TRUE(WaitForState("grace", WAIT_MS)) << Log();
    const QJsonObject watchdog = Watchdog();
    EXPECT_EQ(watchdog["cycles"].toInt(), 1);
    EXPECT_EQ(watchdog["failures_needed"].toInt(), 3);
    EXPECT_FALSE(watchdog["last_cycle"].isNull());
  }
  // The cycle (switching and the LED) ended with the channel on again: nothing more is sent
  // during the next 7 checks.
  const int after = PinCommands(FSim);
  EXPECT_EQ(after > before, row.Cycles > 0) << Log();
  ProcessEventsFor(1500);
  EXPECT_EQ(PinCommands(FSim), after) << Log();
  const QJsonObject watchdog = Watchdog();
  EXPECT_EQ(watchdog["cycles"].toInt(), row.Cycles) << Log();
  EXPECT_EQ(watchdog["last_result"].toString().toStdString(), row.LastResult) << Log();
  if (row.Target == TTarget::tNoRoute) {
    EXPECT_EQ(watchdog["failures"].toInt(), 0);
  }
  if (row.Target == TTarget::tTcp) {
    // The same object, retained on the module's channel topic.
    TMqttClient mqtt(FBroker.Port());
    ASSERT_TRUE(mqtt.Connected());
    mqtt.Subscribe("twinlink/+/+/watchdog");
    EXPECT_TRUE(WaitUntil([&] {
      mqtt.Pump();
      const auto value = mqtt.Last("twinlink/02544c01a000/1/watchdog");
      return value && value->find(R"("state":"grace")") != std::string::npos &&
             value->find(R"("name":"router")") != std::string::npos;
    })) << Log();
    // The operator's word through twinlinkctl: clear starts the count again.
    const TCliResult list = RunCli({"--socket", Socket(), "--json", "watchdog", "list"});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_NE(list.Out.find(R"("state":"grace")"), std::string::npos) << list.Out;
    const TCliResult clear = RunCli({"--socket", Socket(), "watchdog", "clear", "router"});
    EXPECT_EQ(clear.ExitCode, 0) << clear.Err;
    EXPECT_EQ(Watchdog()["state"].toString(), "arming");
    EXPECT_EQ(RunCli({"--socket", Socket(), "watchdog", "disable", "nobody"}).ExitCode, 3);
  }
  EXPECT_EQ(FService->Stop(SIGTERM), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, WatchdogServiceTest,
    testing::Values(TRow{"Tcp", TTarget::tTcp, 1, "failed"},
                    TRow{"Http", TTarget::tHttp, 1, "failed"},
                    TRow{"Icmp", TTarget::tIcmp, 1, "failed"},
                    TRow{"OneOfTwoStillAnswers", TTarget::tTcpAndLiveTcp, 0, "ok"},
                    TRow{"NoRoute", TTarget::tNoRoute, 0, "cant-check"},
                    TRow{"ChannelOffByAnOperator", TTarget::tTcpChannelOff, 0, ""}),
    [](const auto& each) { return std::string(each.param.Name); });

}  // namespace
