// twinlinkd's audit end to end, against twinlink-sim and a real mosquitto in a private network
// namespace: a switch from each front-end (twinlinkctl on the Unix socket, curl with the control
// token on TCP, MQTT, pdudaemon's routes, the watchdog) and a refused one, each seen as its log
// line, its event on the API's stream, its entry in GET audit and on MQTT's audit topic; then
// twinlinkctl log, and the audit across restarts: kept by a stop, and a power cycle that a killed
// run left is the restore's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <fstream>

#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/HttpCall.h"
#include "support/MqttBroker.h"
#include "support/NetNamespace.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

// The module's identifier in lower-case hex; GET audit also accepts the colon form, URL-encoded.
const std::string ID = "02544c01a000";
// Matches the token written to control.token in SetUp.
const std::string CONTROL = "Authorization: Bearer c0ntrol-t0ken";
const std::string JSON = "Content-Type: application/json";

// The name the service is expected to record as who for requests on the socket; "uid N" when the
// user has no passwd entry.
std::string User() {
  const passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "uid " + std::to_string(getuid());
}

// What an audit entry says, as the API, the stream and MQTT write it: its time left out.
std::string Said(const QJsonObject& entry) {
  // The time differs on every run, so it is dropped; compact JSON of a QJsonObject (whose keys are
  // sorted) lets entries from the API, the stream and MQTT be compared as plain strings.
  QJsonObject said = entry;
  said.remove("time");
  return QJsonDocument(said).toJson(QJsonDocument::Compact).toStdString();
}

// The entry the service should write: ok is true only when result is "ok", "on" is always null
// here, and seconds is null unless given.
std::string Expected(int channel, const char* action, const std::string& who,
                     const std::string& via, const std::string& detail, const std::string& result,
                     QJsonValue seconds = QJsonValue()) {
  return Said(QJsonObject{{"module", QString::fromStdString(ID)},
                          {"channel", channel},
                          {"action", action},
                          {"on", QJsonValue()},
                          {"seconds", seconds},
                          {"ok", result == "ok"},
                          {"result", QString::fromStdString(result)},
                          {"who", QString::fromStdString(who)},
                          {"via", QString::fromStdString(via)},
                          {"detail", QString::fromStdString(detail)}});
}

class AuditTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(FSim.Ready()) << FSim.Error();
    if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
    ASSERT_TRUE(FBroker.Ready()) << FBroker.Error();
    // The watchdog's TCP target; closing it in the last row makes the watchdog's checks fail.
    ASSERT_TRUE(FTarget.listen(QHostAddress::LocalHost));
    WriteFile(FFolder.File("control.token"), "c0ntrol-t0ken\n");
    FListen = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    FPdu = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    // The watchdog watches the target and resets channel 2 for off-seconds = 1 s, which is what
    // the watchdog row expects to see audited.
    std::ofstream(FFolder.File("twinlinkd.ini"))
        << "[modules]\naddresses = 127.0.0.1:" << FSim.Port()
        << "\n[http]\nlisten = " << FListen.substr(7) << "\npdudaemon = " << FPdu.substr(7)
        << "\ntoken-file = " << FFolder.File("control.token") << "\n[mqtt]\nurl = " << FBroker.Url()
        << "\n[watchdog:lab]\nmodule = " << ID
        << "\nchannel = 2\ntargets = tcp://127.0.0.1:" << FTarget.serverPort()
        << "\ninterval = 0.2\ntimeout = 0.15\nfailures = 2\ngrace = 60\noff-seconds = 1\n";
  }

  void StartService() {
    // The earlier child is destroyed first so that the new one can take the same socket and files.
    FService.reset();
    FService = std::make_unique<TChildProcess>(
        std::vector<std::string>{TWINLINK_BUILD_DIR "/twinlinkd", "--config",
                                 FFolder.File("twinlinkd.ini"), "--socket", Socket(), "--settings",
                                 FFolder.File("settings.ini")},
        FFolder.File("service.log"));
    // Ready only when the module reads as online through the socket API, so every test starts with
    // the simulator reachable.
    ASSERT_TRUE(WaitUntil([&] {
      return Local("/api/v1/modules/" + ID).Body.find(R"("online":true)") != std::string::npos;
    })) << Log();
  }
  std::string Socket() const { return FFolder.File("api.sock"); }
  std::string Log() const { return ReadFile(FFolder.File("service.log")); }
  THttpCall Local(const std::string& path, std::vector<std::string> args = {}) {
    // Every Local call goes to the Unix socket, with localhost as the URL's host.
    args.insert(args.begin(), {"--unix-socket", Socket()});
    return HttpCall("http://localhost" + path, args);
  }
  // Channel 1 is in a power cycle.
  bool Cycling() {
    const QJsonDocument module =
        QJsonDocument::fromJson(QByteArray::fromStdString(Local("/api/v1/modules/" + ID).Body));
    // reset_seconds_left is a number only while channel 1 runs a power cycle.
    return module["channels"][0]["reset_seconds_left"].isDouble();
  }
  // The audit as GET audit lists it, each entry as Said.
  std::vector<std::string> Listed(const std::string& query = "") {
    std::vector<std::string> entries;
    const THttpCall call = Local("/api/v1/audit" + query);
    for (const QJsonValue& entry :
         QJsonDocument::fromJson(QByteArray::fromStdString(call.Body))["entries"].toArray())
      entries.push_back(Said(entry.toObject()));
    return entries;
  }
  // The API's event stream, followed by curl until the test ends.
  void Follow() {
    // -N turns off curl's buffering so events arrive as they are sent; --max-time 120 bounds the
    // stream.
    FEvents = std::make_unique<QProcess>();
    FEvents->start("curl", {"-s", "-N", "--max-time", "120", "--unix-socket",
                            QString::fromStdString(Socket()), "http://localhost/api/v1/events"});
    // The first bytes show the stream is connected, so no later audit event can be missed.
    ASSERT_TRUE(WaitUntil([&] { return !Streamed().empty(); }));
  }
  // What the stream sent so far.
  const std::string& Streamed() {
    // Appended, because readAllStandardOutput returns only what is new since the last read.
    FStreamed += FEvents->readAllStandardOutput().toStdString();
    return FStreamed;
  }
  // The audit events the stream sent so far, each as Said.
  std::vector<std::string> StreamedAudit() {
    std::vector<std::string> entries;
    const std::string& text = Streamed();
    const std::string head = "event: audit\ndata: ";
    // Each search starts one past the last match so every header is taken once; a data line still
    // without its newline is incomplete and stops the scan.
    for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
      const size_t start = at + head.size();
      const size_t end = text.find('\n', start);
      if (end == std::string::npos) break;
      entries.push_back(
          Said(QJsonDocument::fromJson(QByteArray::fromStdString(text.substr(start, end - start)))
                   .object()));
    }
    return entries;
  }

  TTempDir FFolder;
  TSimProcess FSim{{"--udp", "127.0.0.1", "--module", "code=E0"}};
  TMqttBroker FBroker;
  QTcpServer FTarget;  // the watchdog's target, until the test closes it
  std::string FListen, FPdu;
  std::unique_ptr<TChildProcess> FService;
  std::unique_ptr<QProcess> FEvents;
  std::string FStreamed;
};

bool Has(const std::vector<std::string>& entries, const std::string& entry) {
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST_F(AuditTest, EachFrontEndsSwitchIsLoggedStreamedKeptAndPublishedWithWhoAskedForIt) {
  StartService();
  Follow();
  TMqttClient mqtt(FBroker.Port());
  ASSERT_TRUE(mqtt.Connected());
  // The wildcard takes the module's state, status and audit topics alike.
  mqtt.Subscribe("twinlink/" + ID + "/#");
  ASSERT_TRUE(mqtt.WaitForValue("twinlink/" + ID + "/status", "online")) << Log();
  const std::string user = User();
  const std::string reset = R"({"action":"reset","seconds":5})";
  // The background curl whose reset the refused row starts and the next row waits out.
  pid_t cycling = -1;

  struct TRow {
    const char* Name;
    std::function<void()> Act;
    std::string Line;  // what follows "audit: ID "
    std::string Entry;
  };
  // Order matters: the refused row starts a 5 s reset on channel 1, and the next row waits for
  // that request, whose entry is written when the cycle restores.
  const std::vector<TRow> rows = {
      {"twinlinkctl on the socket",
       [&] {
         TCliRun run;
         run.ServeEvents = true;
         const TCliResult off = RunCli({"--socket", Socket(), "off", ID, "1"}, run);
         EXPECT_EQ(off.ExitCode, 0) << off.Err;
       },
       "ch1 off by " + user + " (twinlinkctl, socket): ok",
       Expected(1, "off", user, "twinlinkctl", "socket", "ok")},
      {"curl with the control token on TCP",
       [&] {
         EXPECT_EQ(
             HttpCall(FListen + "/api/v1/modules/" + ID + "/channels/1",
                      {"-X", "POST", "-H", CONTROL, "-H", JSON, "--data", R"({"action":"on"})"})
                 .Status,
             200);
       },
       "ch1 on by control (curl, 127.0.0.1): ok",
       Expected(1, "on", "control", "curl", "127.0.0.1", "ok")},
      {"MQTT", [&] { mqtt.Publish("twinlink/" + ID + "/2/set", "ON"); },
       "ch2 on by mqtt (twinlink/" + ID + "/2/set): ok",
       Expected(2, "on", "mqtt", "", "twinlink/" + ID + "/2/set", "ok")},
      {"pdudaemon",
       [&] {
         EXPECT_EQ(HttpCall(FPdu + "/power/control/off?hostname=" + ID + "&port=2", {"-H", CONTROL})
                       .Status,
                   200);
       },
       "ch2 off by pdudaemon (hostname=" + ID + " port=2): ok",
       Expected(2, "off", "pdudaemon", "", "hostname=" + ID + " port=2", "ok")},
      {"refused: a power cycle runs",
       [&] {
         // Started in the background, because the request stays open until the cycle ends.
         cycling = StartCommand({"curl", "-s", "--max-time", "20", "-o", "/dev/null",
                                 "--unix-socket", Socket(), "-X", "POST", "-H", JSON, "--data",
                                 reset, "http://localhost/api/v1/modules/" + ID + "/channels/1"});
         ASSERT_TRUE(WaitUntil([&] { return Cycling(); }));
         // A switch during the cycle is refused with 409, and the refusal is audited too.
         EXPECT_EQ(Local("/api/v1/modules/" + ID + "/channels/1",
                         {"-X", "POST", "-H", JSON, "--data", R"({"action":"on"})"})
                       .Status,
                   409);
       },
       "ch1 on by " + user + " (curl, socket): channel 1 is in a power cycle",
       Expected(1, "on", user, "curl", "socket", "channel 1 is in a power cycle")},
      {"its power cycle, at its restore", [&] { waitpid(cycling, nullptr, 0); },
       "ch1 reset 5 s by " + user + " (curl, socket): ok",
       Expected(1, "reset", user, "curl", "socket", "ok", 5)},
      {"the watchdog", [&] { FTarget.close(); }, "ch2 reset 1 s by watchdog lab: ok",
       Expected(2, "reset", "watchdog lab", "", "", "ok", 1)},
  };
  const std::string audit = "twinlink/" + ID + "/audit";
  // Each row's switch must show up four ways: the service log, the event stream, GET audit, and a
  // non-retained message on the audit topic.
  for (const TRow& row : rows) {
    row.Act();
    EXPECT_TRUE(WaitUntil([&] {
      // The trailing newline makes the match cover the whole log line.
      return Log().find("audit: " + ID + " " + row.Line + "\n") != std::string::npos;
    })) << row.Name
        << "\n"
        << Log();
    EXPECT_TRUE(WaitUntil([&] { return Has(StreamedAudit(), row.Entry); })) << row.Name << "\n"
                                                                            << Streamed();
    EXPECT_TRUE(Has(Listed(), row.Entry)) << row.Name;
    EXPECT_TRUE(mqtt.WaitFor([&](const std::vector<TMqttMessage>& messages) {
      return std::any_of(messages.begin(), messages.end(), [&](const TMqttMessage& message) {
        // A retained message could be left over from earlier, so only fresh ones count.
        return message.Topic == audit && !message.Retained &&
               Said(QJsonDocument::fromJson(QByteArray::fromStdString(message.Payload)).object()) ==
                   row.Entry;
      });
    })) << row.Name;
  }
  // The state topics as Home Assistant reads them.
  EXPECT_EQ(mqtt.Last("twinlink/" + ID + "/1/state"), "ON");

  // All of them, oldest first, for the module and from a time; and as twinlinkctl reads them.
  std::vector<std::string> entries;
  // Expected in row order, which is the order in which the switches happened.
  for (const TRow& row : rows) entries.push_back(row.Entry);
  EXPECT_EQ(Listed("?module=" + ID), entries);
  // The colon form of the identifier, URL-encoded, selects the same module, and an early since
  // keeps every entry.
  EXPECT_EQ(Listed("?module=02%3A54%3A4C%3A01%3AA0%3A00&since=2000-01-01T00:00:00Z"), entries);
  EXPECT_TRUE(Listed("?since=2999-01-01T00:00:00Z").empty());
  // A since that is not a timestamp is a bad request, and an unknown module is not found.
  EXPECT_EQ(Local("/api/v1/audit?since=yesterday").Status, 400);
  EXPECT_EQ(Local("/api/v1/audit?module=nobody").Status, 404);
  TCliRun run;
  run.ServeEvents = true;
  const TCliResult log = RunCli({"--socket", Socket(), "log", ID}, run);
  EXPECT_EQ(log.ExitCode, 0) << log.Err;
  std::vector<std::string> lines;
  // Splits the output at newlines; text after the last newline is ignored.
  for (size_t start = 0, end; (end = log.Out.find('\n', start)) != std::string::npos;
       start = end + 1)
    lines.push_back(log.Out.substr(start, end - start));
  ASSERT_EQ(lines.size(), rows.size()) << log.Out;
  // The first 20 characters are the "YYYY-MM-DD HH:MM:SS " timestamp.
  for (size_t i = 0; i < rows.size(); ++i)  // "2027-01-15 09:00:00 ID ch1 ..."
    EXPECT_EQ(lines[i].substr(20), ID + " " + rows[i].Line) << lines[i];
  // Without a module the JSON log lists every entry, and all of them belong to this one module.
  const TCliResult json = RunCli({"--socket", Socket(), "--json", "log"}, run);
  EXPECT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(json.Out)).array().size(),
            static_cast<qsizetype>(rows.size()))
      << json.Out;
}

// A stop keeps the audit in the state folder for the next run; a power cycle that a killed run
// left is finished by the next one, and audited as the restore's.
TEST_F(AuditTest, TheAuditOutlivesARestartAndAnEarlierRunsPowerCycleIsTheRestores) {
  StartService();
  const std::string user = User();
  ASSERT_EQ(Local("/api/v1/modules/" + ID + "/channels/1",
                  {"-X", "POST", "-H", JSON, "--data", R"({"action":"on"})"})
                .Status,
            200);
  const std::vector<std::string> before = Listed();
  ASSERT_EQ(before, std::vector<std::string>{Expected(1, "on", user, "curl", "socket", "ok")});
  // Stopped with SIGTERM, the service writes the audit to audit.json in its folder.
  EXPECT_EQ(FService->Stop(SIGTERM), 0);
  // The space after the colon matches the file's pretty-printed JSON.
  EXPECT_NE(ReadFile(FFolder.File("audit.json")).find(R"("who": ")" + user), std::string::npos);
  StartService();
  EXPECT_EQ(Listed(), before);

  const pid_t client =
      StartCommand({"curl", "-s", "--max-time", "20", "-o", "/dev/null", "--unix-socket", Socket(),
                    "-X", "POST", "-H", JSON, "--data", R"({"action":"reset","seconds":6})",
                    "http://localhost/api/v1/modules/" + ID + "/channels/1"});
  ASSERT_TRUE(WaitUntil([&] { return Cycling(); })) << Log();
  // Killed while the cycle runs, so that run never restores the channel itself.
  EXPECT_EQ(FService->Stop(SIGKILL), 128 + SIGKILL);
  // The client's request died with the service; the curl process is ended so that it is not left
  // running.
  kill(client, SIGTERM);
  waitpid(client, nullptr, 0);
  StartService();  // within the cycle's 6 s: its restore is still to come
  Follow();
  // The restore, not the user who asked, is the one recorded for finishing the cycle.
  const std::string restored =
      Expected(1, "reset", "restore", "", "a power cycle of an earlier run", "ok", 6);
  EXPECT_TRUE(WaitUntil([&] { return Has(StreamedAudit(), restored); })) << Log();
  EXPECT_NE(Log().find("audit: " + ID +
                       " ch1 reset 6 s by restore (a power cycle of an earlier run): ok\n"),
            std::string::npos)
      << Log();
  // The killed run's reset left no entry of its own: only the kept entry and the restore's.
  EXPECT_EQ(Listed(), (std::vector<std::string>{before[0], restored}));
}

}  // namespace
