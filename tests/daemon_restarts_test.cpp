// twinlinkd keeps what it promised across its own end and the module's restart, against
// twinlink-sim in a private network namespace: a power cycle whose service is killed (SIGKILL) is
// restored by the next start at its due time; a stop (SIGTERM) right after a cycle's first half
// restores the channel before the service leaves; a module that comes back from its own restart
// with a channel elsewhere is driven back, said in the log, the event stream and /metrics.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <optional>

#include "link/Frames.h"
#include "relay/Relay.h"
#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/HttpCall.h"
#include "support/MqttBroker.h"
#include "support/NetNamespace.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

const std::string ID = "02544c01a000";
const std::string CHANNEL_1 = "http://localhost/api/v1/modules/" + ID + "/channels/1";
const std::string CHANNEL_2 = "http://localhost/api/v1/modules/" + ID + "/channels/2";

// Channel 1 of code E0 is a PO channel, channel 2 a normally open contact: the power cycle of
// either drives its relay pin Hi (power off, contact closed), its restore Lo.
constexpr uint8_t RESET_PIN = PIN_TABLES[0].RelayHiCommand;
constexpr uint8_t RESTORE_PIN = PIN_TABLES[0].RelayLoCommand;
constexpr uint8_t RESET_PIN_2 = PIN_TABLES[1].RelayHiCommand;
constexpr uint8_t RESTORE_PIN_2 = PIN_TABLES[1].RelayLoCommand;

// When the module got each pin command, and when it acknowledged, in transcript seconds.
struct TPinEvent {
  double Time = 0;
  bool In = false;  // a command (else an acknowledgement)
  uint8_t Byte = 0;
};

std::vector<TPinEvent> PinEvents(const TSimProcess& sim) {
  std::vector<TPinEvent> events;
  for (const TTranscriptLine& line : sim.Transcript()) {
    const auto& bytes = line.Bytes;
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
      if (bytes[i] == IAC && bytes[i + 1] == SB && bytes[i + 2] == COM_PORT_OPTION &&
          (bytes[i + 3] == PIN_COMMAND || bytes[i + 3] == ACKNOWLEDGE))
        events.push_back({line.Time, line.Kind == "in", bytes[i + 4]});
  }
  return events;
}

// The time of the first command `pin` after `from`, if any.
std::optional<double> CommandAt(const TSimProcess& sim, uint8_t pin, double from = 0) {
  for (const TPinEvent& event : PinEvents(sim))
    if (event.In && event.Byte == pin && event.Time >= from) return event.Time;
  return std::nullopt;
}

// The acknowledgements that followed the command `pin` sent at `sent`: the first half of a
// power cycle is the relay and then its LED, two acknowledgements.
std::optional<double> AcknowledgedAt(const TSimProcess& sim, double sent, int count) {
  for (const TPinEvent& event : PinEvents(sim))
    if (!event.In && event.Time >= sent && --count == 0) return event.Time;
  return std::nullopt;
}

class RestartsTest : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }

  // The service on the simulator's module, with the state folder of every run of this test.
  void StartService(const TSimProcess& sim, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{TWINLINK_BUILD_DIR "/twinlinkd",
                                  "--socket",
                                  Socket(),
                                  "--settings",
                                  FFolder.File("settings.ini"),
                                  "--log",
                                  FFolder.File("events.log"),
                                  "--module",
                                  "127.0.0.1:" + std::to_string(sim.Port())};
    argv.insert(argv.end(), extra.begin(), extra.end());
    FService.reset();
    FService = std::make_unique<TChildProcess>(argv, FFolder.File("service.log"));
    ASSERT_TRUE(WaitOnline()) << Log();
  }
  bool WaitOnline(int timeoutMs = 10000) {
    return WaitUntil(
        [&] {
          return Get("http://localhost/api/v1/modules/" + ID).find(R"("online":true)") !=
                 std::string::npos;
        },
        timeoutMs);
  }
  std::string Socket() const { return FFolder.File("api.sock"); }
  std::string Log() const { return ReadFile(FFolder.File("service.log")); }
  // GET on the API socket: the body, or nothing when it did not answer 200.
  std::string Get(const std::string& url) {
    const THttpCall call = HttpCall(url, {"--unix-socket", Socket()});
    return call.Status == 200 ? call.Body : "";
  }
  // A power cycle asked for by a client that waits for its end meanwhile.
  pid_t StartPowerCycle(int seconds, const std::string& channel = CHANNEL_1) {
    return StartCommand({"curl", "-s", "--max-time", "60", "-o", "/dev/null", "--unix-socket",
                         Socket(), "-X", "POST", "-H", "Content-Type: application/json", "--data",
                         R"({"action":"reset","seconds":)" + std::to_string(seconds) + "}",
                         channel});
  }

  TTempDir FFolder;
  std::unique_ptr<TChildProcess> FService;
};

// Killed during the wait, started again: the restore reaches the module at its due time, as
// written down before the first command went out.
TEST_F(RestartsTest, APowerCycleOutlivesAKilledServiceAndEndsAtItsDueTime) {
  TSimProcess sim({"--udp", "127.0.0.1", "--module", "code=E0,pins=20"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  StartService(sim);
  constexpr int SECONDS = 4;
  const pid_t client = StartPowerCycle(SECONDS);
  std::optional<double> sent, acknowledged;
  ASSERT_TRUE(WaitUntil([&] {
    sent = CommandAt(sim, RESET_PIN);
    acknowledged = sent ? AcknowledgedAt(sim, *sent, 2) : std::nullopt;
    return acknowledged.has_value();
  })) << Log();
  const std::string written = ReadFile(FFolder.File("power-cycles.json"));
  EXPECT_NE(written.find(R"("module": ")" + ID), std::string::npos) << written;
  EXPECT_NE(written.find(R"("restore": "on")"), std::string::npos) << written;

  EXPECT_EQ(FService->Stop(SIGKILL), 128 + SIGKILL);
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);
  EXPECT_FALSE(CommandAt(sim, RESTORE_PIN, *sent).has_value());  // nothing restored it yet

  StartService(sim);
  std::optional<double> restored;
  ASSERT_TRUE(WaitUntil([&] { return (restored = CommandAt(sim, RESTORE_PIN, *sent)).has_value(); },
                        SECONDS * 1000 + 10000))
      << Log();
  // Due SECONDS after the first half's acknowledgement, give or take the service's own reads.
  EXPECT_NEAR(*restored - *acknowledged, SECONDS, 1.0) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(FFolder.File("power-cycles.json")).find(ID) == std::string::npos;
  })) << "the restore was acknowledged: nothing is left to finish";
  EXPECT_NE(Log().find("a power cycle of an earlier run, restore due at"), std::string::npos);
  EXPECT_EQ(FService->Stop(SIGTERM), 0) << Log();
}

// A cycle whose wait is over when the service starts again is restored at once, said late.
TEST_F(RestartsTest, AnOverdueRestoreGoesOutOnceConnectedAndIsSaidLate) {
  TSimProcess sim({"--udp", "127.0.0.1", "--module", "code=E0,pins=20"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  StartService(sim);
  const pid_t client = StartPowerCycle(1);
  std::optional<double> sent;
  ASSERT_TRUE(WaitUntil([&] {
    sent = CommandAt(sim, RESET_PIN);
    return sent && AcknowledgedAt(sim, *sent, 2);
  })) << Log();
  EXPECT_EQ(FService->Stop(SIGKILL), 128 + SIGKILL);
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);
  // The due time, as written, passes while no service runs.
  const QJsonObject cycle =
      QJsonDocument::fromJson(
          QByteArray::fromStdString(ReadFile(FFolder.File("power-cycles.json"))))
          .object()["cycles"]
          .toArray()
          .at(0)
          .toObject();
  const QDateTime due = QDateTime::fromString(cycle["due"].toString(), Qt::ISODateWithMs);
  ASSERT_TRUE(due.isValid()) << ReadFile(FFolder.File("power-cycles.json"));
  ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentDateTimeUtc() > due.addMSecs(200); }, 5000));
  StartService(sim);
  EXPECT_TRUE(WaitUntil([&] { return CommandAt(sim, RESTORE_PIN, *sent).has_value(); }, 10000))
      << Log();
  EXPECT_NE(Log().find("is late by"), std::string::npos) << Log();
}

// SIGTERM just after the first half of a contact's cycle was acknowledged (the acknowledgements
// come late, so the stop falls between them): the contact is restored before the service leaves.
TEST_F(RestartsTest, AStopRightAfterTheFirstHalfRestoresBeforeLeaving) {
  TSimProcess sim({"--udp", "127.0.0.1", "--ack-delay-ms", "150", "--module", "code=E0,pins=60"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  StartService(sim);
  const pid_t client = StartPowerCycle(30, CHANNEL_2);
  std::optional<double> sent;
  ASSERT_TRUE(WaitUntil([&] {
    sent = CommandAt(sim, RESET_PIN_2);
    return sent && AcknowledgedAt(sim, *sent, 1);
  })) << Log();
  EXPECT_NE(ReadFile(FFolder.File("power-cycles.json")).find(R"("restore": "off")"),
            std::string::npos);
  EXPECT_EQ(FService->Stop(SIGTERM, 10000), 0) << Log();
  EXPECT_TRUE(CommandAt(sim, RESTORE_PIN_2, *sent).has_value()) << Log();
  EXPECT_TRUE(WaitUntil([&] { return waitpid(client, nullptr, WNOHANG) == client; }, 15000));
  EXPECT_EQ(ReadFile(FFolder.File("power-cycles.json")).find(ID), std::string::npos);
}

// The module restarts with its channel 1 off (its own start level): the service drives it back
// to on, the state it last drove, and says so. With after-module-restart = leave it stays.
TEST_F(RestartsTest, AModuleBackFromItsRestartIsDrivenBackToTheDesiredState) {
  auto sim = std::make_unique<TSimProcess>(
      std::vector<std::string>{"--udp", "127.0.0.1", "--module", "code=E0,pins=20"});
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  const int port = sim->Port();
  StartService(*sim);
  EXPECT_EQ(RunCommand({"curl", "-s", "-f", "--max-time", "10", "-o", "/dev/null", "--unix-socket",
                        Socket(), "-X", "POST", "-H", "Content-Type: application/json", "--data",
                        R"({"action":"on"})", CHANNEL_1},
                       12000),
            0);
  const pid_t events =
      StartCommand({"curl", "-s", "-N", "--max-time", "60", "-o", FFolder.File("events"),
                    "--unix-socket", Socket(), "http://localhost/api/v1/events"});

  // The module's own restart: its pins come back at 00, channel 1 off.
  sim.reset();
  sim = std::make_unique<TSimProcess>(std::vector<std::string>{
      "--udp", "127.0.0.1", "--module", "code=E0,pins=00,port=" + std::to_string(port)});
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  EXPECT_TRUE(WaitUntil([&] { return CommandAt(*sim, RESTORE_PIN).has_value(); }, 15000)) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return Log().find(ID + ": came back with channel 1 at Power Off; restored Power On") !=
           std::string::npos;
  })) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(FFolder.File("events")).find("event: restore") != std::string::npos;
  })) << ReadFile(FFolder.File("events"));
  EXPECT_NE(Get("http://localhost/metrics")
                .find(R"(twinlink_restores_total{module=")" + ID + R"(",channel="1"} 1)"),
            std::string::npos);
  kill(events, SIGTERM);
  waitpid(events, nullptr, 0);
  EXPECT_EQ(FService->Stop(SIGTERM), 0) << Log();

  // Left where the module came back, when told so.
  sim.reset();
  sim = std::make_unique<TSimProcess>(std::vector<std::string>{
      "--udp", "127.0.0.1", "--module", "code=E0,pins=00,port=" + std::to_string(port)});
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  const std::string config = FFolder.File("twinlinkd.ini");
  WriteFile(config, "[modules]\nafter-module-restart = leave\n");
  StartService(*sim, {"--config", config});
  EXPECT_TRUE(WaitUntil([&] {
    return Log().find("came back with channel 1 at Power Off; left there") != std::string::npos;
  })) << Log();
  EXPECT_FALSE(CommandAt(*sim, RESTORE_PIN).has_value());
  EXPECT_EQ(FService->Stop(SIGTERM), 0) << Log();
}

}  // namespace
