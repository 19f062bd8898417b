// twinlinkctl through the service: the real binary against the real API on a Unix socket, served
// by this test's event loop from a scripted fleet, with twinlink-sim as the module to show what
// reached the module directly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <filesystem>

#include "http/Api.h"
#include "http/TokenRoute.h"
#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/FakeFleet.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

// Commands end at once with the result the test sets (on success the channel follows), or are
// held when Hold is set.
class TScriptedFleet : public TFakeFleet {
 public:
  // Every call is logged in Commands first. With Hold set, the done callback is parked in Pending
  // and not called, so the tool waits until the test drops it or stops the server.
  void Command(const std::string& id, const TChannelCommand& command, TDone done) override {
    Commands.push_back({id, command});
    if (Hold) {
      Pending = std::move(done);
      return;
    }
    // Only a crOk result changes the module's view, so a refusal leaves the status that later
    // commands read untouched.
    if (Result == TCommandResult::crOk)
      for (TModuleView& module : FModules)
        if (module.Id == id) {
          // Any action but caOff counts as on. A caReset therefore leaves the channel On with
          // "Power On", which is the state the reset test later expects the tool to print.
          const bool on = command.Action != TChannelAction::caOff;
          module.Channels[command.Channel].On = on;
          module.Channels[command.Channel].State = on ? "Power On" : "Power Off";
        }
    // Done is called on success and refusal alike, with the scripted Reason. Reason stays empty
    // unless a test sets it.
    done(Result, Reason);
  }
  // Read changes no state; it only logs the id and answers with the same scripted Result, which is
  // why the refusal rows also make `read` fail.
  void Read(const std::string& id, TDone done) override {
    Reads.push_back(id);
    done(Result, Reason);
  }
  TCommandResult Result = TCommandResult::crOk;
  std::string Reason;
  bool Hold = false;
};

// Text that is not a JSON object yields an empty QJsonObject, so a bad reply makes the comparisons
// fail rather than throw.
QJsonObject ObjectOf(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The ADDRESS:PORT form the tool accepts as a module and prints at the head of its lines.
std::string Module(const TSimProcess& sim) {
  return sim.ListenAddress() + ":" + std::to_string(sim.Port());
}

// Tests take this count after any deliberate direct run and compare it later, to prove that served
// commands never opened a connection to the module.
size_t Connects(const TSimProcess& sim) {
  const auto lines = sim.Transcript();
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [](const auto& line) { return line.Kind == "connect"; }));
}

// The service's view of the simulated module, as a direct status read it.
TModuleView ViewOf(const QJsonObject& direct) {
  // Id and MAC are fixed because the served output and the tests' expectations use these exact
  // values. The name "Boiler room" is what later commands address the module by.
  TModuleView view;
  view.Id = "02544C01A00A";
  view.Mac = "02:54:4C:01:A0:0A";
  view.Address = direct["address"].toString().toStdString();
  view.Port = direct["port"].toInt();
  view.Name = "Boiler room";
  view.Online = true;
  view.Configuration = direct["configuration"].toString().toStdString();
  view.Code = direct["code"].toString().toStdString();
  // Only the first two entries of the direct reply's channel array are read.
  for (int i = 0; i < 2; ++i) {
    const QJsonObject channel = direct["channels"].toArray().at(i).toObject();
    const std::string mode = channel["mode"].toString().toStdString();
    // Mode text maps PF to 1, NO to 2 and NC to 3; anything else, such as PO, becomes 0. A PO
    // channel thus has Mode 0, and the served reply prints it as "PO" again.
    view.Channels[i].Mode = mode == "PF" ? 1 : mode == "NO" ? 2 : mode == "NC" ? 3 : 0;
    view.Channels[i].State = channel["state"].toString().toStdString();
    view.Channels[i].On = channel["on"].toBool();
  }
  return view;
}

class TwinlinkctlService : public ::testing::Test {
 protected:
  // Every test starts with a server on api.sock at mode 0600. A later Serve replaces it.
  TwinlinkctlService() { Serve(FSocket, 0600); }

  // route: the service's token route in front of the API, when given.
  void Serve(const std::string& path, mode_t mode, const TTokenRoute* route = nullptr) {
    // Assigning a new server destroys the previous one, so only one socket is served at a time.
    FServer = std::make_unique<THttpServer>(
        ListenLocal(path, mode),
        [this, route](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          // The token route, when given, gets the first look at a request. What neither it nor the
          // API handles gets a 404, which is what sends the tool on to the module directly.
          if (route && route->Handle(request, exchange)) return;
          if (!FApi.Handle(request, exchange)) exchange->Respond({404, "text/plain", "", {}});
        });
  }

  // Runs twinlinkctl while this thread serves the API; XDG_RUNTIME_DIR points into the test's
  // folder, so no service of the machine is found. `prefix` runs it through another command.
  TCliResult Run(std::vector<std::string> args, const std::vector<std::string>& prefix = {}) {
    // --settings goes first so each run uses the test's own settings.ini. Some tests check that
    // this file is never created.
    args.insert(args.begin(), {"--settings", FFolder.File("settings.ini")});
    TCliRun run;
    run.Prefix = prefix;
    // The runtime folder points into the temporary folder, so the tool's socket search finds only
    // what the test serves there.
    run.Environment = {{"XDG_RUNTIME_DIR", FFolder.File("run")}};
    // The API answers on this thread's event loop, so the run has to keep serving events while it
    // waits for the tool.
    run.ServeEvents = true;
    return RunCli(args, run);
  }
  TCliResult RunServed(std::vector<std::string> args) {
    // The fixture's socket is named explicitly instead of being found by the search.
    args.insert(args.begin(), {"--socket", FSocket});
    return Run(args);
  }
  // The simulated module, known to the service.
  void ServeSim(const TSimProcess& sim) {
    // This direct read connects to the simulator. Tests therefore take their Connects baseline
    // only after ServeSim.
    const auto direct = Run({"--direct", "--json", "status", Module(sim)});
    ASSERT_EQ(direct.ExitCode, 0) << direct.Err;
    FFleet.FModules = {ViewOf(ObjectOf(direct.Out))};
  }

  TTempDir FFolder;
  // Members are built in declaration order, so FFolder must come before FSocket, which names a
  // file in it. Likewise FFleet must come before FApi, which takes it. FServer, declared last, is
  // destroyed first, before the API its handler calls.
  std::string FSocket = FFolder.File("api.sock");
  TScriptedFleet FFleet;
  TApi FApi{FFleet};
  std::unique_ptr<THttpServer> FServer;
};

TEST_F(TwinlinkctlService, AServedModulePrintsAsADirectOneAndNothingGoesToIt) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // Both direct outputs are captured before the module is served; they are the reference the
  // served outputs must equal.
  const auto direct = Run({"--direct", "status", Module(sim)});
  const auto directJson = Run({"--direct", "--json", "status", Module(sim)});
  ASSERT_EQ(direct.ExitCode, 0) << direct.Err;
  ServeSim(sim);
  const size_t connects = Connects(sim);

  const auto status = RunServed({"status", Module(sim)});
  EXPECT_EQ(status.ExitCode, 0) << status.Err;
  EXPECT_EQ(status.Out, direct.Out);
  // A served status asks the fleet to read the module again rather than reusing the stored view.
  EXPECT_EQ(FFleet.Reads, std::vector<std::string>{"02544C01A00A"});  // read afresh
  QJsonObject expected = ObjectOf(directJson.Out);
  expected["mac"] = "02:54:4C:01:A0:0A";  // the service knows it
  // The direct reply lacks the MAC, so only that one field may differ.
  EXPECT_EQ(ObjectOf(RunServed({"--json", "status", Module(sim)}).Out), expected);

  // The service's name for the module, which the settings file does not know.
  const auto on = RunServed({"--json", "on", "Boiler room", "1"});
  EXPECT_EQ(on.ExitCode, 0) << on.Err;
  const QJsonObject json = ObjectOf(on.Out);
  // The served on answers with the same fields as a status. Its channel array holds only the
  // commanded channel, with Mode 0 shown as PO.
  EXPECT_EQ(json.keys(), expected.keys());
  EXPECT_EQ(json["channels"].toArray(),
            QJsonArray({QJsonObject{
                {"channel", 1}, {"mode", "PO"}, {"state", "Power On"}, {"on", true}}}));
  const auto off = RunServed({"off", "Boiler room", "1"});
  // Power Off is the state TScriptedFleet::Command wrote for caOff.
  EXPECT_EQ(off.Out, Module(sim) + " channel 1: Power Off\n");

  const auto reset = RunServed({"reset", Module(sim), "1", "--seconds", "5"});
  EXPECT_EQ(reset.ExitCode, 0) << reset.Err;
  // The fleet set "Power On" for caReset. The tool adds the duration from --seconds 5, printed as
  // 5.0 s.
  EXPECT_EQ(reset.Out, Module(sim) + " channel 1: Power On (at the reset level for 5.0 s)\n");
  // Three commands: on, off and reset. Neither status nor name adds one.
  ASSERT_EQ(FFleet.Commands.size(), 3u);
  EXPECT_EQ(FFleet.Commands[2].second.Action, TChannelAction::caReset);
  EXPECT_EQ(FFleet.Commands[2].second.Seconds, 5);

  // The name goes to the service's settings, not to the file.
  const auto named = RunServed({"name", Module(sim), "Rack 4"});
  EXPECT_EQ(named.ExitCode, 0) << named.Err;
  EXPECT_EQ(named.Out, Module(sim) + " (02:54:4C:01:A0:0A) is \"Rack 4\"\n");
  EXPECT_EQ(FFleet.FModules[0].Name, "Rack 4");
  // Naming went to the fleet, so the settings file was never written.
  EXPECT_FALSE(std::filesystem::exists(FFolder.File("settings.ini")));
  EXPECT_EQ(Connects(sim), connects);
}

TEST_F(TwinlinkctlService, OnlyAModuleTheServiceDoesNotServeIsReachedDirectly) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // Not served (the fake fleet's own two modules): 404, then directly.
  const auto fallback = RunServed({"on", Module(sim), "1"});
  EXPECT_EQ(fallback.ExitCode, 0) << fallback.Err;
  EXPECT_EQ(fallback.Out, Module(sim) + " channel 1: Power On\n");
  EXPECT_EQ(Connects(sim), 1u);
  // Served, but --direct: directly all the same.
  ServeSim(sim);
  const size_t connects = Connects(sim);
  // --direct skips the service even for a served module: one more connect, and no fleet command.
  const auto direct = Run({"--direct", "off", Module(sim), "1"});
  EXPECT_EQ(direct.ExitCode, 0) << direct.Err;
  EXPECT_EQ(Connects(sim), connects + 1);
  EXPECT_TRUE(FFleet.Commands.empty());
}

struct TRefusalRow {
  const char* Name;
  TCommandResult Result;
  const char* Reason;
  int ExitCode;
  const char* ErrorText;  // part of stderr
};

// The two refusals (crLent, crCycling) exit 3 and say that nothing was sent. A full queue or a
// missing acknowledge exits 1, like the direct failure.
const std::vector<TRefusalRow> REFUSAL_ROWS = {
    {"Lent", TCommandResult::crLent, "the module is lent to the window", 3,
     "the service refused: the module is lent to the window; nothing was sent"},
    {"PowerCycleRuns", TCommandResult::crCycling, "a power cycle runs on channel 1", 3,
     "the service refused: a power cycle runs on channel 1; nothing was sent"},
    {"QueueFull", TCommandResult::crQueueFull, "too many commands waiting", 1,
     "the service's queue for the module is full: too many commands waiting"},
    {"NotAcknowledged", TCommandResult::crNotAcknowledged, "not acknowledged in time", 1,
     "no acknowledge within the timeout"},
};

TEST_F(TwinlinkctlService, TheServicesRefusalsHaveTheExitCodesOfADirectFailure) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  ServeSim(sim);
  const size_t connects = Connects(sim);
  for (const TRefusalRow& row : REFUSAL_ROWS) {
    SCOPED_TRACE(row.Name);
    // Result and Reason stay set after a row ends; each row overwrites them.
    FFleet.Result = row.Result;
    FFleet.Reason = row.Reason;
    const auto result = RunServed({"on", Module(sim), "1"});
    EXPECT_EQ(result.ExitCode, row.ExitCode);
    EXPECT_NE(result.Err.find(Module(sim) + ": " + row.ErrorText), std::string::npos) << result.Err;
    // Only the exit-3 rows require empty stdout.
    if (row.ExitCode == 3) {
      EXPECT_EQ(result.Out, "");
    }
    // The read goes through TScriptedFleet::Read, which answers with the same Result. The JSON
    // error must therefore carry the row's Reason.
    const auto json = RunServed({"--json", "read", Module(sim)});
    EXPECT_EQ(json.ExitCode, row.ExitCode);
    EXPECT_TRUE(ObjectOf(json.Out)["error"].toString().contains(row.Reason)) << json.Out;
  }
  EXPECT_EQ(Connects(sim), connects);
}

TEST_F(TwinlinkctlService, AServiceGoneOrAStopMidResetIsAFailureAndNoDirectConnection) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  ServeSim(sim);
  const size_t connects = Connects(sim);
  // Held commands never complete, so the reset stays in flight while the test stops the service or
  // the tool.
  FFleet.Hold = true;
  for (const bool serviceGone : {false, true}) {
    SCOPED_TRACE(serviceGone ? "service gone" : "SIGTERM");
    // Cleared each round so the wait below sees this round's command, not the last one.
    FFleet.Commands.clear();
    QProcess tool;
    // Started as a QProcess rather than through Run, so the test can act while the tool is still
    // waiting.
    tool.start(
        QStringLiteral(TWINLINK_BUILD_DIR "/twinlinkctl"),
        {"--settings", QString::fromStdString(FFolder.File("settings.ini")), "--socket",
         QString::fromStdString(FSocket), "reset", QString::fromStdString(Module(sim)), "1"});
    ASSERT_TRUE(WaitUntil([&] { return !FFleet.Commands.empty(); }, WAIT_MS));
    if (serviceGone) {
      // Destroying the server ends the service side. The parked callback is dropped after it so it
      // is never called.
      FServer.reset();
      FFleet.Pending = nullptr;
    } else {
      ::kill(static_cast<pid_t>(tool.processId()), SIGTERM);
    }
    ASSERT_TRUE(WaitUntil([&] { return tool.state() == QProcess::NotRunning; }, WAIT_MS));
    // NormalExit with code 1 shows the tool caught SIGTERM and exited by itself rather than being
    // killed by the signal.
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 1);
    const std::string err = tool.readAllStandardError().toStdString();
    EXPECT_NE(err.find(serviceGone ? "the service did not answer"
                                   : "stopped; the service finishes the power cycle and "
                                     "restores channel 1 by itself"),
              std::string::npos)
        << err;
  }
  EXPECT_EQ(Connects(sim), connects);
}

TEST_F(TwinlinkctlService, StatusWithoutAModuleListsWhatTheServiceServes) {
  // Found where a service started by the user serves: $XDG_RUNTIME_DIR/twinlinkd/api.sock.
  ::mkdir(FFolder.File("run").c_str(), 0700);
  ::mkdir(FFolder.File("run/twinlinkd").c_str(), 0700);
  // This socket replaces the fixture's and sits where the search under XDG_RUNTIME_DIR looks, so
  // the runs below pass no --socket.
  Serve(FFolder.File("run/twinlinkd/api.sock"), 0600);
  const auto listed = Run({"status"});
  EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
  // The fleet's two default modules; channels with no known state print "unknown".
  EXPECT_EQ(listed.Out,
            "10.0.0.50:5000 Twinlink / B40 (E0): 1 PF Power Off, 2 NO unknown\n"
            "10.0.0.51:5000 Unknown Twinlink configuration: 1 PO unknown, 2 PO unknown\n");
  const auto json = Run({"--json", "status"});
  const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out)).array();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list.at(0).toObject()["mac"].toString(), "02:54:4C:01:A0:0A");

  // With the server gone the tool finds no service. The check that follows is skipped where a
  // system socket would be found instead.
  FServer.reset();
  if (std::filesystem::exists("/run/twinlinkd/api.sock"))
    GTEST_SKIP() << "a system service runs here";
  // No service: as before, status needs a module.
  const auto none = Run({"status"});
  // Without a service, a bare status is a usage error (exit 2).
  EXPECT_EQ(none.ExitCode, 2);
  EXPECT_NE(none.Err.find("wrong number of arguments for 'status'"), std::string::npos) << none.Err;
}

TEST_F(TwinlinkctlService, ANamedSocketWithNoServiceIsNoReasonToGoDirectly) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // A socket named with --socket and not served fails with exit 3. The tool does not fall back to
  // a direct connection.
  const auto result = Run({"--socket", FFolder.File("none.sock"), "on", Module(sim), "1"});
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_NE(result.Err.find("no service answers at " + FFolder.File("none.sock")),
            std::string::npos)
      << result.Err;
  EXPECT_EQ(Connects(sim), 0u);
}

TEST_F(TwinlinkctlService, ANameWithASlashIsServedByTheServiceToo) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  ServeSim(sim);
  // The settings file names the module too: the service's answer comes first all the same.
  WriteFile(FFolder.File("settings.ini"),
            "[127.0.0.1]\r\nName=Boiler room/2\r\nPort=" + std::to_string(sim.Port()) + "\r\n");
  FFleet.FModules[0].Name = "Boiler room/2";
  const auto result = RunServed({"on", "Boiler room/2", "1"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  ASSERT_EQ(FFleet.Commands.size(), 1u);
  // The command reached the fleet under the served module's id, and no second connect happened.
  EXPECT_EQ(FFleet.Commands[0].first, FFleet.FModules[0].Id);
  EXPECT_EQ(Connects(sim), 1u);  // ServeSim's own
}

// Through the service: a name in use answers 409 (exit 3), a name that two modules carry names
// neither (exit 3, both named) and never leads to the module that the settings file gives that
// name, and the tool refuses a bad name before asking.
TEST_F(TwinlinkctlService, NamesAreUniqueAndANameOfTwoModulesIsNeverADirectConnection) {
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // "Router" already belongs to the fleet's default module 02544C01A00A, so the service refuses
  // with exit 3.
  const auto taken = RunServed({"name", "10.0.0.51:5000", "Router"});
  EXPECT_EQ(taken.ExitCode, 3);
  EXPECT_NE(taken.Err.find("the service refused: the name 'Router' is in use by 02544C01A00A; "
                           "nothing was sent"),
            std::string::npos)
      << taken.Err;
  // A line break in the name is refused as a usage error before the service is asked, so the
  // second module keeps no name.
  const auto control = RunServed({"name", "10.0.0.51:5000", "Rack\n4"});
  EXPECT_EQ(control.ExitCode, 2);
  EXPECT_TRUE(FFleet.FModules[1].Name == std::nullopt);

  WriteFile(FFolder.File("settings.ini"),
            "[127.0.0.1]\r\nName=Router\r\nPort=" + std::to_string(sim.Port()) + "\r\n");
  // Now two served modules carry "Router". The error lists only these two, not the settings file's
  // section.
  FFleet.FModules[1].Name = "Router";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"on", "Router", "1"},
                                               {"status", "Router"},
                                               {"reset", "Router", "1"},
                                               {"name", "Router", "Rack 4"}}) {
    SCOPED_TRACE(args.front());
    const auto result = RunServed(args);
    EXPECT_EQ(result.ExitCode, 3);
    EXPECT_NE(result.Err.find("'Router' names more than one module: 02544C01A00A "
                              "(10.0.0.50:5000), 10_0_0_51_5000 (10.0.0.51:5000)"),
              std::string::npos)
        << result.Err;
  }
  // None of the four commands reached the fleet or the module.
  EXPECT_TRUE(FFleet.Commands.empty());
  EXPECT_TRUE(FFleet.Reads.empty());
  EXPECT_EQ(Connects(sim), 0u);
}

// The control token the service made, printed for a member of group twinlink; a service that
// hands out none says why (exit 3), and so does a tool that finds no service.
TEST_F(TwinlinkctlService, TokenPrintsTheServicesControlToken) {
  TTokenRoute route;
  // A name and a token make the route hand them out. The next Set gives neither, only the reason,
  // which the tool prints verbatim with exit 3.
  route.Set("control", "0123abcd", "");
  Serve(FSocket, 0600, &route);
  const auto printed = RunServed({"token"});
  EXPECT_EQ(printed.ExitCode, 0) << printed.Err;
  EXPECT_EQ(printed.Out, "0123abcd\n");
  EXPECT_EQ(ObjectOf(RunServed({"--json", "token"}).Out),
            (QJsonObject{{"name", "control"}, {"token", "0123abcd"}}));
  route.Set("", "", "this service asks for no token ([http] allow-anonymous = true)");
  const auto none = RunServed({"token"});
  EXPECT_EQ(none.ExitCode, 3);
  EXPECT_EQ(none.Out, "");
  EXPECT_EQ(none.Err,
            "twinlinkctl: this service asks for no token ([http] allow-anonymous = true)\n");
  // With the server gone, an explicit socket gives exit 3. With --direct, the token command is a
  // usage error (exit 2).
  FServer.reset();
  const auto gone = Run({"--socket", FSocket, "token"});
  EXPECT_EQ(gone.ExitCode, 3);
  EXPECT_EQ(Run({"--direct", "token"}).ExitCode, 2);
}

TEST_F(TwinlinkctlService, AUserOutsideTheGroupIsToldToJoinItAndNothingIsSent) {
  // Running the tool as user nobody through setpriv needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run twinlinkctl as user nobody";
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  ::chmod(FFolder.Path().c_str(), 0755);
  const std::string socket = FFolder.File("root.sock");
  // A mode-0660 socket made by root refuses nobody, whose groups are cleared. The tool must report
  // it and send nothing directly.
  Serve(socket, 0660);  // root's, group root
  const auto result = Run({"--socket", socket, "on", Module(sim), "1"},
                          {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(result.ExitCode, 3) << result.Err;
  EXPECT_NE(result.Err.find("join group twinlink"), std::string::npos) << result.Err;
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(Connects(sim), 0u);
  // Found by the search as well: the system's socket is not looked for past a denied one.
  ::mkdir(FFolder.File("run").c_str(), 0755);
  ::mkdir(FFolder.File("run/twinlinkd").c_str(), 0755);
  // The same refusal when the socket is found by the search: the denied runtime socket ends the
  // search, with no direct connection.
  Serve(FFolder.File("run/twinlinkd/api.sock"), 0660);
  const auto searched = Run({"on", Module(sim), "1"},
                            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  EXPECT_EQ(searched.ExitCode, 3) << searched.Err;
  EXPECT_NE(searched.Err.find("join group twinlink"), std::string::npos) << searched.Err;
  EXPECT_EQ(Connects(sim), 0u);
}

}  // namespace
