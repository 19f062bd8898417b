// twinlinkctl end to end: the real binary against twinlink-sim on loopback, checked by exit
// code, what it prints and the bytes the simulated module received.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>

#include "link/Frames.h"
#include "link/MakerIdentity.h"
#include "platform/Version.h"
#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/NetNamespace.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "support/UdpSocket.h"

namespace {

// The command bytes of the pin command frames a module received, in order; the probe is 0xF6.
std::vector<uint8_t> Commands(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> commands;
  for (size_t i = 0; i + 1 < in.size(); ++i) {
    if (in[i] == IAC && in[i + 1] == AYT) commands.push_back(AYT);
    if (i + 4 < in.size() && in[i] == IAC && in[i + 1] == SB && in[i + 3] == PIN_COMMAND)
      commands.push_back(in[i + 4]);
  }
  return commands;
}

// The number of acknowledge frames a module sent.
size_t Acks(const std::vector<uint8_t>& out) {
  size_t count = 0;
  for (size_t i = 0; i + 3 < out.size(); ++i)
    if (out[i] == IAC && out[i + 1] == SB && out[i + 3] == ACKNOWLEDGE) ++count;
  return count;
}

// True once the module received the pin command `command` and acknowledged every pin command.
bool AllAcknowledgedAfter(const TSimProcess& sim, uint8_t command) {
  const auto sent = Commands(sim.Bytes("in"));
  return std::find(sent.begin(), sent.end(), command) != sent.end() &&
         Acks(sim.Bytes("out")) + 1 >= sent.size();  // the probe gets no acknowledge
}

std::string Module(const TSimProcess& sim, size_t index = 0) {
  return sim.ListenAddress(index) + ":" + std::to_string(sim.Port(index));
}

class Twinlinkctl : public ::testing::Test {
 protected:
  // Every run gets a settings file of its own.
  TCliResult Run(std::vector<std::string> args, int timeoutMs = 20000) {
    args.insert(args.begin(), {"--settings", FFolder.File("settings.ini")});
    return RunCli(args, timeoutMs);
  }
  TTempDir FFolder;
};

struct TSwitchRow {
  const char* Name;
  const char* Code;
  const char* Command;  // on, off
  int Channel;
  const char* Mode;
  const char* Printed;        // the channel's state after the command
  std::vector<uint8_t> Sent;  // command bytes received, probe (F6) first
};

// Pins start at 00: every pin Hi. PO shows Power Off, PF Power On, NO Closed, NC Opened. The
// reads' acknowledgements find each LED wrong and correct it (10 channel 1, 17 channel 2).
const std::vector<TSwitchRow> SWITCH_ROWS = {
    {"PowerOnMode", "E0", "on", 1, "PO", "Power On", {0xF6, 0x30, 0x10, 0x30, 0x17, 0x15, 0x20}},
    {"NormallyOpenMode",
     "E0",
     "off",
     2,
     "NO",
     "Opened Contact",
     {0xF6, 0x30, 0x10, 0x30, 0x17, 0x16, 0x27}},
    {"NormallyClosedMode",
     "E5",
     "on",
     1,
     "NC",
     "Closed Contact",
     {0xF6, 0x30, 0x10, 0x30, 0x17, 0x15, 0x20}},
    {"PowerOffMode", "E5", "off", 2, "PF", "Power Off", {0xF6, 0x30, 0x10, 0x30, 0x17, 0x16, 0x27}},
    // Already there: nothing but the reads is sent.
    {"AlreadyOff", "E0", "off", 1, "PO", "Power Off", {0xF6, 0x30, 0x10, 0x30, 0x17}},
    {"AlreadyClosed", "E5", "off", 1, "NC", "Opened Contact", {0xF6, 0x30, 0x10, 0x30, 0x17}},
};

class TwinlinkctlSwitch : public Twinlinkctl, public ::testing::WithParamInterface<TSwitchRow> {};

TEST_P(TwinlinkctlSwitch, DrivesTheChannelAndPrintsTheAcknowledgedState) {
  const TSwitchRow& row = GetParam();
  TSimProcess sim({"--module", std::string("code=") + row.Code});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const auto result = Run({"--json", row.Command, Module(sim), std::to_string(row.Channel)});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(result.Out)).object();
  EXPECT_EQ(json["code"].toString().toStdString(), row.Code);
  EXPECT_EQ(json["port"].toInt(), sim.Port());
  const QJsonObject channel = json["channels"].toArray().at(0).toObject();
  EXPECT_EQ(channel["channel"].toInt(), row.Channel);
  EXPECT_EQ(channel["mode"].toString().toStdString(), row.Mode);
  EXPECT_EQ(channel["state"].toString().toStdString(), row.Printed);
  EXPECT_EQ(channel["on"].toBool(), std::string(row.Command) == "on");
  EXPECT_EQ(Commands(sim.Bytes("in")), row.Sent);
  // Human output: the same state, one line.
  const auto again = Run({"read", Module(sim), std::to_string(row.Channel)});
  EXPECT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_EQ(again.Out,
            Module(sim) + " channel " + std::to_string(row.Channel) + ": " + row.Printed + "\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, TwinlinkctlSwitch, ::testing::ValuesIn(SWITCH_ROWS),
                         [](const auto& row) { return std::string(row.param.Name); });

struct TStatusRow {
  const char* Code;
  const char* Line;  // after "<address>:<port> "
};

const std::vector<TStatusRow> STATUS_ROWS = {
    {"E0", "Twinlink / B13 (E0): 1 PO Power Off, 2 NO Closed Contact"},
    {"E5", "Twinlink / B42 (E5): 1 NC Opened Contact, 2 PF Power On"},
    {"EC", "Twinlink / B11 (EC): 1 PO Power Off, 2 PO Power Off"},
    {"EA", "Twinlink / B44 (EA): 1 NC Opened Contact, 2 NC Opened Contact"},
    // No configuration code in force: the settings' modes (none stored: PO).
    {"D0", "Unknown Twinlink configuration: 1 PO Power Off, 2 PO Power Off"},
};

TEST_F(Twinlinkctl, StatusOfEachConfigurationCode) {
  for (const TStatusRow& row : STATUS_ROWS) {
    SCOPED_TRACE(row.Code);
    TSimProcess sim({"--module", std::string("code=") + row.Code});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    const auto result = Run({"status", Module(sim)});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, Module(sim) + " " + row.Line + "\n");
  }
}

TEST_F(Twinlinkctl, StoredModesApplyWithoutACode) {
  TSimProcess sim({"--module", "code=D0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  WriteFile(FFolder.File("settings.ini"), "[127.0.0.1]\r\nChannel1=3\r\nChannel2=1\r\n");
  const auto result = Run({"--json", "read", Module(sim)});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(result.Out)).object();
  EXPECT_TRUE(json["code"].isNull());
  const QJsonArray channels = json["channels"].toArray();
  EXPECT_EQ(channels.at(0).toObject()["mode"].toString(), "NC");
  EXPECT_EQ(channels.at(1).toObject()["state"].toString(), "Power On");
}

TEST_F(Twinlinkctl, StatusOfSeveralModulesInParallelListsThemInTheOrderGiven) {
  // Each module answers 300 ms late: one after the other would take over 3 s.
  TSimProcess sim({"--modules", "4", "--code", "E5", "--ack-delay-ms", "300"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::vector<std::string> order = {Module(sim, 2), Module(sim, 0), Module(sim, 3),
                                          Module(sim, 1)};
  std::vector<std::string> args = {"--json", "status"};
  args.insert(args.end(), order.begin(), order.end());
  QElapsedTimer clock;
  clock.start();
  const auto result = Run(args);
  EXPECT_LT(clock.elapsed(), 3000);
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(result.Out)).array();
  ASSERT_EQ(list.size(), 4);
  for (qsizetype i = 0; i < list.size(); ++i) {
    const QJsonObject each = list.at(i).toObject();
    EXPECT_EQ(each["address"].toString().toStdString() + ":" + std::to_string(each["port"].toInt()),
              order[static_cast<size_t>(i)]);
    EXPECT_EQ(each["code"].toString(), "E5");
    EXPECT_EQ(each["channels"].toArray().size(), 2);
  }
}

struct TFailureRow {
  const char* Name;
  std::vector<std::string> Args;  // "MODULE" is replaced by the module's ADDRESS:PORT
  std::vector<std::string> SimArgs;
  int ExitCode;
  const char* ErrorText;  // part of stderr
};

const std::vector<TFailureRow> FAILURE_ROWS = {
    {"RefusedPort", {"status", "REFUSED"}, {}, 3, "Connection refused"},
    {"UnknownName", {"on", "Rack 9 nowhere", "1"}, {}, 3, "no module named \"Rack 9 nowhere\""},
    {"BadChannel", {"on", "MODULE", "3"}, {}, 2, "CHANNEL must be 1 or 2"},
    {"NoCommand", {}, {}, 2, "no command given"},
    {"UnknownOption", {"status", "--frobnicate", "MODULE"}, {}, 2, "frobnicate"},
    {"ResetSecondsNotWhole",
     {"reset", "MODULE", "1", "--seconds", "1.5"},
     {},
     2,
     "--seconds: '1.5': seconds must be a whole number from 1 to 86400"},
    {"ResetSecondsPastADay",
     {"reset", "MODULE", "1", "--seconds", "86401"},
     {},
     2,
     "--seconds: '86401': seconds must be a whole number from 1 to 86400"},
    {"AddressWithoutPort", {"read", "127.0.0.1"}, {}, 2, "has no port"},
    {"OptionOfAnotherCommand", {"on", "MODULE", "1", "--seconds", "2"}, {}, 2, "--seconds"},
    {"NoAcknowledge",
     {"--timeout", "0.5", "on", "MODULE", "1"},
     {"--drop-acks", "5"},
     1,
     "no acknowledge"},
    // Accepted, then silent: held by another program, or no module at all.
    {"SilentAfterAccept",
     {"--timeout", "0.5", "on", "MODULE", "1"},
     {"--no-banner", "--drop-acks", "5"},
     3,
     "busy or not a module"},
    {"ClosedBeforeTheBanner",
     {"status", "MODULE"},
     {"--close-on-connect"},
     3,
     "busy or not a module"},
    {"ResetOnSilentModule",
     {"--timeout", "0.5", "reset", "MODULE", "1", "--seconds", "1"},
     {"--no-banner", "--drop-acks", "5"},
     3,
     "busy or not a module"},
};

TEST_F(Twinlinkctl, FailuresHaveTheirExitCodeAndAClearMessage) {
  for (const TFailureRow& row : FAILURE_ROWS) {
    SCOPED_TRACE(row.Name);
    TSimProcess sim(row.SimArgs);
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    std::vector<std::string> args = row.Args;
    for (std::string& arg : args) {
      if (arg == "MODULE") arg = Module(sim);
      // Port 1 on loopback: nothing listens there in a private namespace.
      if (arg == "REFUSED") arg = "127.0.0.1:1";
    }
    const auto result = Run(args);
    EXPECT_EQ(result.ExitCode, row.ExitCode) << result.Err;
    EXPECT_NE(result.Err.find(row.ErrorText), std::string::npos) << result.Err;
    if (row.ExitCode == 2) {
      EXPECT_NE(result.Err.find("Usage: twinlinkctl"), std::string::npos);
    }
  }
}

TEST_F(Twinlinkctl, AModuleWithoutOnlyItsBannerStillWorks) {
  TSimProcess sim({"--module", "code=E0", "--no-banner"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const auto result = Run({"--timeout", "0.5", "on", Module(sim), "1"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, Module(sim) + " channel 1: Power On\n");
}

TEST_F(Twinlinkctl, DiscoverWithoutASocketExitsThreeWithTheReason) {
  REQUIRE_PRIVATE_NETWORK();
  // Every port the search may bind, held here (the tool inherits this private network).
  std::vector<std::unique_ptr<TUdpSocket>> held;
  for (int port = LOWEST_LOCAL_PORT; port <= DISCOVERY_PORT; ++port) {
    held.push_back(std::make_unique<TUdpSocket>(static_cast<uint16_t>(port)));
    ASSERT_TRUE(held.back()->Bound()) << port;
  }
  const auto result = Run({"discover", "--wait", "0.2"});
  EXPECT_EQ(result.ExitCode, 3) << result.Err;
  EXPECT_NE(result.Err.find("cannot search: Error bind socket"), std::string::npos) << result.Err;
  EXPECT_EQ(result.Out, "");
}

TEST_F(Twinlinkctl, StoredNameResolvesAndTheNameCommandStoresIt) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const auto named = Run({"name", Module(sim), "Rack 4 router"});
  ASSERT_EQ(named.ExitCode, 0) << named.Err;
  const auto result = Run({"on", "Rack 4 router", "1"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, Module(sim) + " channel 1: Power On\n");
}

// Names are unique in the settings file too: the name command refuses another module's name
// (exit 3), a name that two sections carry (written by hand or an older version) names neither
// (exit 3, both named, nothing sent), and a name too long or with a control character is a
// usage error (exit 2).
TEST_F(Twinlinkctl, NamesAreUniqueAndANameTwoModulesCarryNamesNeither) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::string settings =
      "[10.0.0.6]\r\nName=Pump\r\nPort=5000\r\n[10.0.0.7]\r\nName=Pump\r\nPort=5000\r\n"
      "[127.0.0.2]\r\nName=Boiler\r\nMAC=02:54:4C:01:A0:0B\r\nPort=5000\r\n";
  WriteFile(FFolder.File("settings.ini"), settings);
  struct TRow {
    std::vector<std::string> Args;
    int ExitCode;
    std::string Error;
  };
  const TRow rows[] = {
      {{"--wait", "0.2", "name", Module(sim), "Boiler"},
       3,
       Module(sim) + ": the name \"Boiler\" is in use by [127.0.0.2] (02:54:4C:01:A0:0B) in " +
           FFolder.File("settings.ini") + "; nothing was stored"},
      {{"on", "Pump", "1"},
       3,
       "Pump: more than one module is named \"Pump\" in " + FFolder.File("settings.ini") +
           ": [10.0.0.6], [10.0.0.7]; nothing was sent"},
      {{"name", Module(sim), std::string(65, 'x')},
       2,
       "NAME: a name has at most 64 characters, not 65"},
      {{"name", Module(sim), "Rack\t4"},
       2,
       "NAME: a name may hold no control characters (line breaks, tabs, escapes)"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Args.back());
    const auto result = Run(row.Args);
    EXPECT_EQ(result.ExitCode, row.ExitCode);
    EXPECT_NE(result.Err.find(row.Error), std::string::npos) << result.Err;
  }
  EXPECT_EQ(ReadFile(FFolder.File("settings.ini")), settings);
  EXPECT_TRUE(sim.Transcript().empty());  // nothing connected to the module
  // Its own name again, and a free one, are stored.
  EXPECT_EQ(Run({"--wait", "0.2", "name", Module(sim), "Kettle"}).ExitCode, 0);
  EXPECT_EQ(Run({"--wait", "0.2", "name", Module(sim), "Kettle"}).ExitCode, 0);
}

TEST_F(Twinlinkctl, AddressPortSearchesOnlyWhenItsSectionStoresAMac) {
  TSimProcess sim({"--module", "code=E0"});  // no discovery responder: no search is answered
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // Without a stored MAC nothing is searched: a long --wait costs nothing.
  WriteFile(FFolder.File("settings.ini"), "[127.0.0.1]\r\nName=Router\r\nChannel1=0\r\n");
  QElapsedTimer clock;
  clock.start();
  const auto legacy = Run({"--wait", "10", "on", Module(sim), "1"});
  EXPECT_EQ(legacy.ExitCode, 0) << legacy.Err;
  EXPECT_LT(clock.elapsed(), 5000);
  // With one, the module must show it is still that MAC before anything is sent.
  sim.Stop();
  TSimProcess again({"--module", "code=E0"});
  ASSERT_TRUE(again.Ready()) << again.Error();
  WriteFile(FFolder.File("settings.ini"),
            "[127.0.0.1]\r\nName=Router\r\nMAC=02:54:4C:01:A0:0A\r\nChannel1=0\r\n");
  const auto checked = Run({"--wait", "0.2", "on", Module(again), "1"});
  EXPECT_EQ(checked.ExitCode, 3);
  EXPECT_NE(checked.Err.find("the settings keep 127.0.0.1 for 02:54:4C:01:A0:0A, and no module "
                             "answered a search there"),
            std::string::npos)
      << checked.Err;
  const auto lines = again.Transcript();
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                           [](const TTranscriptLine& line) { return line.Kind == "connect"; }));
}

TEST_F(Twinlinkctl, ResetRestoresTheChannelAfterTheConnectionIsClosedDuringTheWait) {
  // The module closes the connection after the reset level's LED command (reads 2 and their LED
  // corrections 2, relay and LED 2): the restore needs a new connection.
  TSimProcess sim({"--module", "code=E0", "--close-after", "6"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const auto result = Run({"reset", Module(sim), "1", "--seconds", "1"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const std::string lead = Module(sim) + " channel 1: Power On (at the reset level for ";
  ASSERT_EQ(result.Out.rfind(lead, 0), 0u) << result.Out;
  // The channel was off for the whole second, however long the reconnection took.
  EXPECT_GE(std::stod(result.Out.substr(lead.size())), 1.0) << result.Out;
  const auto lines = sim.Transcript();
  const auto connects = std::count_if(lines.begin(), lines.end(),
                                      [](const auto& line) { return line.Kind == "connect"; });
  EXPECT_EQ(connects, 2);
  // Channel 1 PO: to the reset level (Hi, 25), then after reconnecting back to Lo (15).
  const auto sent = Commands(sim.Bytes("in"));
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(sent.end() - 2, sent.end()), (std::vector<uint8_t>{0x15, 0x20}));
  EXPECT_NE(std::find(sent.begin(), sent.end(), 0x25), sent.end());
}

TEST_F(Twinlinkctl, ResetGivesUpAtTheDeadlineWhenTheModuleStaysAway) {
  auto sim = std::make_unique<TSimProcess>(std::vector<std::string>{"--module", "code=E0,pins=20"});
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  const std::string module = Module(*sim);
  QProcess tool;
  tool.start(QStringLiteral(TWINLINK_BUILD_DIR "/twinlinkctl"),
             {"--settings", QString::fromStdString(FFolder.File("settings.ini")), "reset",
              QString::fromStdString(module), "1", "--seconds", "1", "--deadline", "3"});
  ASSERT_TRUE(tool.waitForStarted(5000));
  // Once the reset level is acknowledged, the module goes away for good.
  ASSERT_TRUE(WaitUntil([&] { return AllAcknowledgedAfter(*sim, 0x25); }, WAIT_MS));
  sim.reset();
  ASSERT_TRUE(tool.waitForFinished(WAIT_MS));
  EXPECT_EQ(tool.exitCode(), 1);
  const std::string err = tool.readAllStandardError().toStdString();
  EXPECT_NE(err.find("not restored within the deadline"), std::string::npos) << err;
  // The last known state: pins 20 start with channel 1 on; the reset turned it off.
  EXPECT_EQ(tool.readAllStandardOutput().toStdString(), module + " channel 1: Power Off\n");
}

TEST_F(Twinlinkctl, TheDeadlineCountsFromTheEndOfTheWait) {
  // Two seconds at the reset level, half a second to restore: the restore still happens.
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const auto result = Run({"reset", Module(sim), "1", "--seconds", "2", "--deadline", "0.5"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const std::string lead = Module(sim) + " channel 1: Power On (at the reset level for ";
  ASSERT_EQ(result.Out.rfind(lead, 0), 0u) << result.Out;
  EXPECT_GE(std::stod(result.Out.substr(lead.size())), 2.0) << result.Out;
  const auto sent = Commands(sim.Bytes("in"));
  EXPECT_EQ(std::vector<uint8_t>(sent.end() - 2, sent.end()), (std::vector<uint8_t>{0x15, 0x20}));
}

// A reset run as its own process, to be sent real signals; `prefix` runs it through another
// command (nohup). Stderr is collected as it comes.
class TResetProcess {
 public:
  TResetProcess(const std::string& settings, const std::string& module,
                const QStringList& prefix = {}) {
    QStringList argv = prefix;
    argv << QStringLiteral(TWINLINK_BUILD_DIR "/twinlinkctl") << "--settings"
         << QString::fromStdString(settings) << "--verbose"
         << "reset" << QString::fromStdString(module) << "1"
         << "--seconds"
         << "60";
    // The stop signals as a terminal leaves them, whatever this test inherited (a shell's
    // background job ignores SIGINT).
    FProcess.setChildProcessModifier([] {
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    });
    FProcess.start(argv.takeFirst(), argv);
  }
  ~TResetProcess() {
    if (FProcess.state() != QProcess::NotRunning) {
      FProcess.kill();
      FProcess.waitForFinished(2000);
    }
  }
  bool Started() { return FProcess.waitForStarted(5000); }
  void Send(int signal) { kill(static_cast<pid_t>(FProcess.processId()), signal); }
  bool Running() const { return FProcess.state() == QProcess::Running; }
  const std::string& Err() {
    FErr += FProcess.readAllStandardError().toStdString();
    return FErr;
  }
  QProcess& Process() { return FProcess; }
  // The tool has taken every acknowledgement the module sent (its --verbose lines say so).
  bool TookEveryAcknowledge(const TSimProcess& sim) {
    size_t taken = 0;
    const std::string& err = Err();
    for (size_t at = err.find("State output pins acknowledge"); at != std::string::npos;
         at = err.find("State output pins acknowledge", at + 1))
      ++taken;
    return taken >= Acks(sim.Bytes("out"));
  }

 private:
  QProcess FProcess;
  std::string FErr;
};

TEST_F(Twinlinkctl, AStopSignalDuringTheWaitRestoresFirst) {
  // SIGHUP is a closed terminal or ssh session: a stop like the others.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TSimProcess sim({"--module", "code=E0"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    TResetProcess tool(FFolder.File("settings.ini"), Module(sim));
    ASSERT_TRUE(tool.Started());
    // The reset level (25) and its LED command acknowledged: the wait has begun.
    ASSERT_TRUE(WaitUntil([&] { return AllAcknowledgedAfter(sim, 0x25); }, WAIT_MS));
    ASSERT_TRUE(WaitUntil([&] { return tool.TookEveryAcknowledge(sim); })) << tool.Err();
    tool.Send(signal);
    ASSERT_TRUE(tool.Process().waitForFinished(WAIT_MS));
    EXPECT_EQ(tool.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.Process().exitCode(), 0) << tool.Err();
    EXPECT_NE(tool.Process().readAllStandardOutput().toStdString().find(
                  "Power On (interrupted; at the reset"),
              std::string::npos);
    const auto sent = Commands(sim.Bytes("in"));
    EXPECT_EQ(std::vector<uint8_t>(sent.end() - 2, sent.end()), (std::vector<uint8_t>{0x15, 0x20}));
  }
}

TEST_F(Twinlinkctl, AnInheritedIgnoredSighupStaysIgnored) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TResetProcess tool(FFolder.File("settings.ini"), Module(sim), {"nohup"});
  ASSERT_TRUE(tool.Started());
  ASSERT_TRUE(WaitUntil([&] { return AllAcknowledgedAfter(sim, 0x25); }, WAIT_MS));
  tool.Send(SIGHUP);
  ProcessEventsFor(300);
  EXPECT_TRUE(tool.Running());
  const auto sent = Commands(sim.Bytes("in"));
  // Still at the reset level: nothing restored channel 1 (15) after it went there (25).
  const auto atReset = std::find(sent.rbegin(), sent.rend(), 0x25);
  ASSERT_NE(atReset, sent.rend());
  EXPECT_EQ(std::find(sent.rbegin(), atReset, 0x15), atReset);
  tool.Send(SIGTERM);
  ASSERT_TRUE(tool.Process().waitForFinished(WAIT_MS));
  EXPECT_EQ(tool.Process().exitCode(), 0) << tool.Err();
}

TEST_F(Twinlinkctl, ASecondStopDuringTheRestoreGivesUpAndNamesTheChannel) {
  auto sim = std::make_unique<TSimProcess>(std::vector<std::string>{"--module", "code=E0"});
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  TResetProcess tool(FFolder.File("settings.ini"), Module(*sim));
  ASSERT_TRUE(tool.Started());
  // At the reset level, the module goes away: the restore can't finish.
  ASSERT_TRUE(WaitUntil([&] { return AllAcknowledgedAfter(*sim, 0x25); }, WAIT_MS));
  sim.reset();
  tool.Send(SIGHUP);
  ASSERT_TRUE(
      WaitUntil([&] { return tool.Err().find("Interrupted") != std::string::npos; }, WAIT_MS));
  // A second hangup is not a request to give up: a closing session may send it twice.
  tool.Send(SIGHUP);
  ProcessEventsFor(300);
  ASSERT_TRUE(tool.Running()) << tool.Err();
  QElapsedTimer clock;
  clock.start();
  tool.Send(SIGINT);
  ASSERT_TRUE(tool.Process().waitForFinished(WAIT_MS));
  EXPECT_LT(clock.elapsed(), 5000);  // at once: the restore's deadline is 300 s
  EXPECT_EQ(tool.Process().exitCode(), 1);
  EXPECT_NE(tool.Err().find("channel 1 was left at its reset level"), std::string::npos)
      << tool.Err();
}

TEST_F(Twinlinkctl, LogFileInUseIsRefusedAndVerboseWritesEventLines) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::string log = FFolder.File("events.log");
  const auto first = Run({"--verbose", "--log", log, "read", Module(sim), "1"});
  ASSERT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_NE(first.Err.find(": Output configure mode: Twinlink / B13"), std::string::npos);
  EXPECT_EQ(first.Err.rfind("(II) ", 0), 0u) << first.Err;
  EXPECT_NE(ReadFile(log).find("127.0.0.1: Read state of relay 1"), std::string::npos);

  // A log held by another program (as the window holds its own) is not taken.
  QProcess holder;
  holder.start("flock", {QString::fromStdString(log), "sleep", "10"});
  ASSERT_TRUE(holder.waitForStarted(5000));
  ASSERT_TRUE(WaitUntil([&] { return RunCommand({"flock", "-n", log, "true"}) != 0; }));
  const auto second = Run({"--log", log, "read", Module(sim), "1"});
  EXPECT_EQ(second.ExitCode, 2);
  EXPECT_NE(second.Err.find("Cannot open file " + log), std::string::npos) << second.Err;
  holder.kill();
  holder.waitForFinished(2000);
}

// Without a service the tool needs no HTTP client, TLS or Qt Network library, and loads none: the
// dynamic loader names every file it loads, at start or later (what they cost: scripts/bench-cli).
TEST_F(Twinlinkctl, WithoutAServiceLoadsNoHttpTlsOrNetworkLibrary) {
  TSimProcess sim({});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::vector<std::vector<std::string>> runs = {{"--version"}, {"on", Module(sim), "1"}};
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args.front());
    TCliRun run;
    // XDG_RUNTIME_DIR without a service in it: the tool looks for one and goes directly.
    run.Environment = {{"LD_DEBUG", "files"}, {"XDG_RUNTIME_DIR", FFolder.Path()}};
    std::vector<std::string> argv = {"--settings", FFolder.File("settings.ini")};
    argv.insert(argv.end(), args.begin(), args.end());
    const TCliResult result = RunCli(argv, run);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Err.find("file=libQt6Core.so"), std::string::npos) << "no loader report";
    for (const char* library : {"libcurl", "libssl", "libcrypto", "libgnutls", "libQt6Network"})
      EXPECT_EQ(result.Err.find(std::string("file=") + library), std::string::npos) << library;
  }
}

TEST_F(Twinlinkctl, HelpAndVersion) {
  const auto help = Run({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("twinlinkctl reset \"Rack 4 router\" 1"), std::string::npos);
  // The reset's range, in the command's line and in --seconds'.
  EXPECT_NE(help.Out.find("at the reset level, 1 to 86400 (default 30)\n"), std::string::npos)
      << help.Out;
  EXPECT_NE(help.Out.find("reset: 1 to 86400 s at the reset level (default 30).\n"),
            std::string::npos)
      << help.Out;
  const auto version = Run({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "twinlinkctl " TWINLINK_VERSION "\n");
}

}  // namespace
