// The JSON API over a real Unix socket, asked by curl, against a fake fleet that records the
// calls and decides when and how each command ends.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "http/Api.h"
#include "support/EventLoop.h"
#include "support/FakeFleet.h"
#include "support/TempDir.h"

namespace {

// Holds what Finish takes from curl's output: the status printed by -w and the text before it.
// Body is that text parsed as a JSON object, or an empty object if it is not JSON or not an
// object.
struct TAnswer {
  int Status = 0;
  QJsonObject Body;
  std::string Text;
};

// Two watchdogs as values; the actions asked for are recorded.
class TFakeWatchdogs : public TWatchdogsApi {
 public:
  // Views[0] has Channel 1, yet the API lists it as "channel":2, so stored channels count from
  // zero and the API's count from one. Views[1] keeps the defaults except for its name, its
  // module, Enabled and State.
  TFakeWatchdogs() {
    Views.resize(2);
    Views[0].Name = "router";
    Views[0].Module = "02544C01A00A";
    Views[0].Channel = 1;
    Views[0].State = "failing";
    Views[0].Failures = 2;
    Views[0].FailuresNeeded = 5;
    Views[0].Cycles = 3;
    Views[0].LastCheck = 1765000000123;  // 2025-12-06T05:46:40.123Z
    Views[0].LastResult = "failed";
    Views[1].Name = "camera";
    Views[1].Module = "cam";
    Views[1].Enabled = false;
    Views[1].State = "disabled";
  }
  // Returns copies, so a test may change Views between requests.
  std::vector<TWatchdogView> Watchdogs() const override { return Views; }
  std::optional<TWatchdogView> Watchdog(const std::string& name) const override {
    for (const TWatchdogView& view : Views)
      if (view.Name == name) return view;
    return std::nullopt;
  }
  // Records the call even for an unknown name and returns whether that name exists. The watchdog
  // test expects no record for "nobody", "reboot" or a GET, so the API refuses those before
  // calling Act.
  bool Act(const std::string& name, TWatchdogAction action) override {
    Acts.emplace_back(name, action);
    return Watchdog(name).has_value();
  }
  std::vector<TWatchdogView> Views;
  std::vector<std::pair<std::string, TWatchdogAction>> Acts;
};

// Runs a real THttpServer on a Unix socket in a temporary folder, with TApi over the fake fleet
// and watchdogs behind it.
class ApiTest : public ::testing::Test {
 protected:
  ApiTest() {
    // ListenLocal opens the socket with mode 0600. The server is built in the body, after every
    // member it uses has been initialised.
    FServer = std::make_unique<THttpServer>(
        ListenLocal(FSocket, 0600),
        [this](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          // Handle returns false for paths it does not serve. The 404 with body "other" lets a
          // test see that a request was left to the next handler.
          if (!FApi.Handle(request, exchange)) exchange->Respond({404, "text/plain", "other", {}});
        });
  }

  // Starts curl without waiting, so the test can act while the request stays open: a command
  // waiting for its acknowledgement, an event stream, a loan. -N turns off curl's output
  // buffering, --max-time 10 bounds a request that hangs, and -w adds a newline and the status
  // code.
  std::unique_ptr<QProcess> Start(const std::string& method, const std::string& path,
                                  const std::string& body = "") {
    auto curl = std::make_unique<QProcess>();
    QStringList args{"-s",
                     "-N",
                     "--max-time",
                     "10",
                     "-w",
                     "\n%{http_code}",
                     "--unix-socket",
                     QString::fromStdString(FSocket),
                     "-X",
                     QString::fromStdString(method)};
    // Content-Type is sent only along with a body. A bodiless POST such as /read goes without it.
    if (!body.empty())
      args << "-H"
           << "Content-Type: application/json"
           << "--data-binary" << QString::fromStdString(body);
    // The path is passed as written, so escapes such as %2F reach the server still encoded.
    curl->start("curl", args << QString::fromStdString("http://localhost" + path));
    return curl;
  }
  // Waits for curl to exit, then splits its output at the last newline. For example,
  // `{"id":"x"}\n200` gives Status 200 and Text `{"id":"x"}`. If nothing came, rfind gives npos,
  // npos + 1 wraps to 0, and Status and Text become 0 and empty.
  TAnswer Finish(QProcess& curl) {
    EXPECT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }));
    const std::string out = curl.readAllStandardOutput().toStdString();
    const size_t split = out.rfind('\n');
    TAnswer answer{std::atoi(out.c_str() + split + 1), {}, out.substr(0, split)};
    answer.Body = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Text)).object();
    return answer;
  }
  TAnswer Ask(const std::string& method, const std::string& path, const std::string& body = "") {
    return Finish(*Start(method, path, body));
  }
  // Waits until the events stream has sent something (its first heartbeat at the latest): the
  // server follows changes for it from then on. What came is added to `seen`.
  bool Following(QProcess& curl, std::string& seen) {
    return WaitUntil([&] {
      // Appends rather than replaces: each read empties curl's buffer, so earlier bytes live only
      // in seen.
      seen += curl.readAllStandardOutput().toStdString();
      return !seen.empty();
    });
  }
  // Waits until `seen` holds `text` (read from the stream as it comes).
  bool StreamHas(QProcess& curl, std::string& seen, const std::string& text) {
    return WaitUntil([&] {
      seen += curl.readAllStandardOutput().toStdString();
      return seen.find(text) != std::string::npos;
    });
  }

  // Declaration order matters. FSocket needs FFolder, and FApi needs FFleet and FWatchdogs.
  // FServer comes last, so it is destroyed first and no request reaches an API already gone.
  TTempDir FFolder;
  std::string FSocket = FFolder.File("api.sock");
  TFakeFleet FFleet;
  TFakeWatchdogs FWatchdogs;
  TApi FApi{FFleet, &FWatchdogs};
  std::unique_ptr<THttpServer> FServer;
};

TEST_F(ApiTest, ListsModulesAndFindsOneByEachOfItsNames) {
  const TAnswer list = Ask("GET", "/api/v1/modules");
  ASSERT_EQ(list.Status, 200);
  const QJsonArray modules = list.Body["modules"].toArray();
  ASSERT_EQ(modules.size(), 2);
  // QJsonObject keeps its keys sorted, so the compact text is stable enough to compare whole.
  // Channel 1 is "Power Off" with no wait, and channel 2 has 12 seconds of a wait left.
  EXPECT_EQ(
      QJsonDocument(modules[0].toObject()).toJson(QJsonDocument::Compact).toStdString(),
      R"({"address":"10.0.0.50","channels":[{"channel":1,"mode":"PF","on":false,)"
      R"("reset_seconds_left":null,"state":"Power Off"},{"channel":2,"mode":"NO",)"
      R"("on":false,"reset_seconds_left":12,"state":null}],"code":"E0",)"
      R"("configuration":"Twinlink / B40","conflicts":[],"id":"02544C01A00A","identifying":false,)"
      R"("lent":false,)"
      R"("mac":"02:54:4C:01:A0:0A","name":"Router","online":true,"port":5000})");
  // The second module has no name and no code yet: both are present as null, not left out.
  EXPECT_TRUE(modules[1].toObject()["name"].isNull());
  EXPECT_TRUE(modules[1].toObject()["code"].isNull());

  // Each of the four forms resolves to the same module: its ID, its MAC with colons, its name, and
  // its address with port.
  for (const char* name : {"02544C01A00A", "02:54:4C:01:A0:0A", "Router", "10.0.0.50:5000"})
    EXPECT_EQ(Ask("GET", std::string("/api/v1/modules/") + name).Body["id"], "02544C01A00A")
        << name;
  EXPECT_EQ(Ask("GET", "/api/v1/modules/Kitchen").Status, 404);
  // A name may hold any character: one with a slash, sent as %2F, names its module in every
  // route, also when it starts with one or ends like a route.
  const std::string second = modules[1].toObject()["id"].toString().toStdString();
  struct TName {
    const char* Name;
    const char* Path;  // as a client sends it
  };
  // One name holds a slash, one starts with a slash, and one ends like the channels route. Each,
  // sent percent-encoded, must still resolve to the module and never be read as a route.
  for (const TName& row :
       {TName{"Rack 2/read", "Rack%202%2Fread"}, TName{"/Rack: 3", "%2FRack%3A%203"},
        TName{"Boiler/channels/1", "Boiler%2Fchannels%2F1"}}) {
    // Each rename replaces the previous one, so only the current name resolves afterwards.
    ASSERT_EQ(Ask("PUT", "/api/v1/modules/" + second + "/name",
                  std::string(R"({"name": ")") + row.Name + "\"}")
                  .Status,
              200);
    const std::string path = std::string("/api/v1/modules/") + row.Path;
    EXPECT_EQ(Ask("GET", path).Body["id"].toString().toStdString(), second) << row.Name;
    EXPECT_EQ(Ask("POST", path + "/read").Status, 200) << row.Name;
  }
  // All three POST reads reached the fleet, each with the second module's ID.
  EXPECT_EQ(FFleet.Reads, std::vector<std::string>(3, second));
  EXPECT_EQ(Ask("PUT", "/api/v1/modules/Boiler%2Fchannels%2F1/name", R"({"name": "Rack 2"})")
                .Body["name"],
            "Rack 2");
  // A known path with a method it does not take answers 405. An unknown path under /api/v1 answers
  // 404 from the API itself, while a path elsewhere is left to the next handler.
  const TAnswer wrong = Ask("DELETE", "/api/v1/modules");
  EXPECT_EQ(wrong.Status, 405);
  EXPECT_EQ(Ask("GET", "/api/v1/nothing").Status, 404);
  EXPECT_EQ(Ask("GET", "/elsewhere").Text, "other");  // left to the next handler
}

TEST_F(ApiTest, ACommandAnswersWhenTheModuleHasAcknowledgedAndMapsEachResult) {
  auto curl =
      Start("POST", "/api/v1/modules/Router/channels/2", R"({"action":"reset","seconds":5})");
  // Pending holds the completion callback the fake fleet keeps until the test calls it. Its being
  // set means the command has reached the fleet.
  ASSERT_TRUE(WaitUntil([&] { return FFleet.Pending != nullptr; }));
  ASSERT_EQ(FFleet.Commands.size(), 1u);
  EXPECT_EQ(FFleet.Commands[0].first, "02544C01A00A");
  // Channel 2 in the URL arrives as Channel 1.
  EXPECT_EQ(FFleet.Commands[0].second.Channel, 1);
  EXPECT_EQ(FFleet.Commands[0].second.Action, TChannelAction::caReset);
  EXPECT_EQ(FFleet.Commands[0].second.Seconds, 5);
  // After 100 ms of event processing curl is still running: the answer waits for the result, not
  // for a timer.
  ProcessEventsFor(100);
  EXPECT_EQ(curl->state(), QProcess::Running);  // no answer before the acknowledgement
  // std::exchange clears Pending before calling it, so the next WaitUntil sees only the next
  // command's callback.
  std::exchange(FFleet.Pending, nullptr)(TCommandResult::crOk, "");
  const TAnswer done = Finish(*curl);
  EXPECT_EQ(done.Status, 200);
  EXPECT_EQ(done.Body["mac"], "02:54:4C:01:A0:0A");

  // Each failing result maps to a status, and the text given with the result comes back as
  // "error".
  const std::pair<TCommandResult, int> rows[] = {{TCommandResult::crLent, 409},
                                                 {TCommandResult::crCycling, 409},
                                                 {TCommandResult::crQueueFull, 503},
                                                 {TCommandResult::crNotAcknowledged, 504},
                                                 {TCommandResult::crBadRequest, 400}};
  for (const auto& [result, status] : rows) {
    auto ask = Start("POST", "/api/v1/modules/Router/channels/1", R"({"action":"toggle"})");
    ASSERT_TRUE(WaitUntil([&] { return FFleet.Pending != nullptr; }));
    std::exchange(FFleet.Pending, nullptr)(result, "why it failed");
    const TAnswer answer = Finish(*ask);
    EXPECT_EQ(answer.Status, status);
    EXPECT_EQ(answer.Body["error"], "why it failed");
  }
  // A toggle sends no seconds, yet the command still carries DEFAULT_RESET_SECONDS.
  EXPECT_EQ(FFleet.Commands.back().second.Seconds, DEFAULT_RESET_SECONDS);

  // A power cycle's seconds at both ends of the range.
  for (const int seconds : {1, 86400}) {
    auto reset = Start("POST", "/api/v1/modules/Router/channels/1",
                       R"({"action":"reset","seconds":)" + std::to_string(seconds) + "}");
    ASSERT_TRUE(WaitUntil([&] { return FFleet.Pending != nullptr; }));
    EXPECT_EQ(FFleet.Commands.back().second.Seconds, seconds);
    std::exchange(FFleet.Pending, nullptr)(TCommandResult::crOk, "");
    EXPECT_EQ(Finish(*reset).Status, 200);
  }
}

TEST_F(ApiTest, RefusesBadRequestsWithoutCallingTheFleet) {
  const char* const action = R"(the body must be {"action": "on"|"off"|"toggle"|"reset"})";
  const char* const seconds = "seconds must be a whole number from 1 to 86400";
  // A body that is no JSON object, or that names an unknown action, gives the action message.
  // Seconds that are zero, over 86400, fractional, a string or null give the seconds message.
  const std::pair<const char*, const char*> rows[] = {
      {"on", action},
      {"[]", action},
      {R"({"action":"blink"})", action},
      {R"({"action":"reset","seconds":0})", seconds},
      {R"({"action":"reset","seconds":86401})", seconds},
      {R"({"action":"reset","seconds":1.5})", seconds},
      {R"({"action":"reset","seconds":"30"})", seconds},
      {R"({"action":"reset","seconds":null})", seconds},
  };
  for (const auto& [body, error] : rows) {
    const TAnswer answer = Ask("POST", "/api/v1/modules/Router/channels/1", body);
    EXPECT_EQ(answer.Status, 400) << body;
    EXPECT_EQ(answer.Body["error"].toString().toStdString(), error) << body;
  }
  // Channel 3 of a module with two channels is 404, as is an unknown module.
  EXPECT_EQ(Ask("POST", "/api/v1/modules/Router/channels/3", R"({"action":"on"})").Status, 404);
  EXPECT_EQ(Ask("POST", "/api/v1/modules/Nobody/channels/1", R"({"action":"on"})").Status, 404);
  EXPECT_EQ(Ask("GET", "/api/v1/modules/Router/channels/1").Status, 405);
  EXPECT_EQ(Ask("PUT", "/api/v1/modules/Router/name", R"({"name":5})").Status, 400);
  // None of the requests above reached the fleet.
  EXPECT_TRUE(FFleet.Commands.empty());

  EXPECT_EQ(Ask("PUT", "/api/v1/modules/Router/name", R"({"name":"Gateway"})").Body["name"],
            "Gateway");
  // After the rename, the new name finds the module and its read reaches the fleet under the
  // module's ID.
  EXPECT_EQ(Ask("POST", "/api/v1/modules/Gateway/read").Status, 200);
  EXPECT_EQ(FFleet.Reads, std::vector<std::string>{"02544C01A00A"});
}

// A name names one module: a rename to a name in use answers 409, a name too long or with a
// control character 400, and a name two modules carry (from settings written before) is
// refused with 409 naming both, before anything reaches the fleet.
TEST_F(ApiTest, NamesAreUniqueAndANameOfTwoModulesNamesBoth) {
  // The second module's ID, which holds no name at first.
  const std::string second = "/api/v1/modules/10_0_0_51_5000";
  const TAnswer taken = Ask("PUT", second + "/name", R"({"name":"Router"})");
  EXPECT_EQ(taken.Status, 409);
  EXPECT_EQ(taken.Body["error"], "the name 'Router' is in use by 02544C01A00A");
  // The limit is counted in characters, not bytes. These 64 two-byte characters pass further down,
  // while 65 are refused with both counts in the message.
  const std::string longest = QString(64, QChar(0xe9)).toStdString();  // 64 characters, 128 bytes
  const std::string control = "a name may hold no control characters (line breaks, tabs, escapes)";
  // The JSON escapes decode to a tab, a line break, ESC and U+0085, so both the C0 and the C1
  // control ranges are refused.
  const std::pair<std::string, std::string> rows[] = {
      {R"({"name":")" + longest + R"(e"})", "a name has at most 64 characters, not 65"},
      {R"({"name":"Rack\t2"})", control},
      {R"({"name":"Rack\n2"})", control},
      {R"({"name":"Rack\u001b[31m"})", control},
      {R"({"name":"Rack\u0085"})", control},
  };
  for (const auto& [body, error] : rows) {
    const TAnswer answer = Ask("PUT", second + "/name", body);
    EXPECT_EQ(answer.Status, 400) << body;
    EXPECT_EQ(answer.Body["error"].toString().toStdString(), error) << body;
  }
  // None of the refused renames stored anything.
  EXPECT_TRUE(FFleet.FModules[1].Name == std::nullopt);
  EXPECT_EQ(Ask("PUT", second + "/name", R"({"name":")" + longest + R"("})").Status, 200);
  // An empty name is stored as an empty string, not as nullopt.
  EXPECT_EQ(Ask("PUT", second + "/name", R"({"name":""})").Status, 200);  // removed, as before
  EXPECT_EQ(FFleet.FModules[1].Name, "");

  // Written to the fleet directly, past the API's uniqueness check, so two modules carry the same
  // name.
  FFleet.FModules[1].Name = "Router";
  const TAnswer both = Ask("GET", "/api/v1/modules/Router");
  EXPECT_EQ(both.Status, 409);
  EXPECT_EQ(both.Body["error"],
            "'Router' names more than one module: 02544C01A00A (10.0.0.50:5000), 10_0_0_51_5000 "
            "(10.0.0.51:5000); use an ID or give each a name of its own");
  // An ambiguous name also refuses commands and reads, and neither reaches the fleet.
  EXPECT_EQ(Ask("POST", "/api/v1/modules/Router/channels/1", R"({"action":"off"})").Status, 409);
  EXPECT_EQ(Ask("POST", "/api/v1/modules/Router/read").Status, 409);
  EXPECT_TRUE(FFleet.Commands.empty());
  EXPECT_TRUE(FFleet.Reads.empty());
  // The MAC still names exactly one module, so it resolves.
  EXPECT_EQ(Ask("GET", "/api/v1/modules/02:54:4C:01:A0:0A").Status, 200);  // by MAC, still one
}

TEST_F(ApiTest, EventsFollowChangesAndALoanLastsAsLongAsItsConnection) {
  auto events = Start("GET", "/api/v1/events");
  std::string seen;
  // The stream follows changes only once it has sent something, so publishing earlier could be
  // lost. The clear drops that first output.
  ASSERT_TRUE(Following(*events, seen));
  seen.clear();
  // The state is changed on the fleet and the event carries only the ID, so the event text must be
  // built from the module's current state.
  FFleet.FModules[0].Channels[0].State = "Power On";
  TFleetEvent changed;
  changed.Id = "02544C01A00A";
  FFleet.Events().Publish(changed);
  ASSERT_TRUE(StreamHas(*events, seen, "event: module\ndata: {"));
  const size_t start = seen.find("event: module\ndata: {");
  // An event ends at its blank line. The wait goes on until that line has come.
  ASSERT_TRUE(WaitUntil([&] {  // the whole event, to its blank line
    seen += events->readAllStandardOutput().toStdString();
    return seen.find("\n\n", start) != std::string::npos;
  })) << seen;
  // Before the event only heartbeats, which a quiet stream sends.
  std::string before = seen.substr(0, start);
  // Each heartbeat, ": keep-alive\n\n", is 14 bytes. Anything left once all of them are removed
  // would be output other than heartbeats.
  for (size_t at; (at = before.find(": keep-alive\n\n")) != std::string::npos;)
    before.erase(at, 14);
  EXPECT_EQ(before, "") << seen;
  const std::string event = seen.substr(start, seen.find("\n\n", start) + 2 - start);
  EXPECT_NE(event.find(R"("state":"Power On")"), std::string::npos);
  EXPECT_EQ(event.substr(event.size() - 2), "\n\n");

  // A loan keeps its request open; the module stays lent while the connection lives.
  auto loan = Start("POST", "/api/v1/modules/10.0.0.51:5000/lend");
  ASSERT_TRUE(WaitUntil([&] { return !FFleet.Lends.empty(); }));
  // Three heartbeat periods pass and the loan still holds, so time alone does not end it.
  ProcessEventsFor(3 * THttpServer::HEARTBEAT_MS);
  EXPECT_EQ(loan->state(), QProcess::Running);
  EXPECT_TRUE(FFleet.Returns.empty());
  // Killing curl closes the connection. The server notices and returns the module.
  loan->kill();  // a borrower that dies returns the module too
  EXPECT_TRUE(WaitUntil([&] { return !FFleet.Returns.empty(); }));
  // Returned under its ID, though it was lent by address and port.
  EXPECT_EQ(FFleet.Returns, std::vector<std::string>{"10_0_0_51_5000"});

  // The next lend ends with crCycling, which answers 409 with the message below.
  FFleet.LendResult = TCommandResult::crCycling;
  const TAnswer refused = Ask("POST", "/api/v1/modules/Router/lend");
  EXPECT_EQ(refused.Status, 409);
  EXPECT_EQ(refused.Body["error"], "a power cycle runs on this module");
  // Stops the streams and waits for them, so no curl outlives the fixture and its socket.
  events->kill();
  events->waitForFinished(2000);
  loan->waitForFinished(2000);
}

// A module whose MAC answers at another address too: listed with it, and told on the stream.
TEST_F(ApiTest, AConflictIsShownWithTheModuleAndToldOnTheStream) {
  auto events = Start("GET", "/api/v1/events");
  std::string seen;
  ASSERT_TRUE(Following(*events, seen));
  // Set on the module before the event, so the list shows it too.
  FFleet.FModules[0].Conflicts = {"10.0.0.9:5000"};
  TFleetEvent conflict;
  conflict.Kind = TFleetEventKind::fkConflict;
  conflict.Id = "02544C01A00A";
  conflict.Text = "10.0.0.9:5000";
  conflict.On = true;
  FFleet.Events().Publish(conflict);
  // "connected" is the module's own address, "other" comes from the event's Text, and "active"
  // from On.
  EXPECT_TRUE(StreamHas(*events, seen,
                        "event: conflict\ndata: "
                        R"({"active":true,"connected":"10.0.0.50:5000","mac":"02:54:4C:01:A0:0A",)"
                        R"("module":"02544C01A00A","other":"10.0.0.9:5000"})"
                        "\n\n"))
      << seen;
  EXPECT_EQ(Ask("GET", "/api/v1/modules/Router").Body["conflicts"], QJsonArray({"10.0.0.9:5000"}));
  events->kill();
  events->waitForFinished(2000);
}

}  // namespace

TEST_F(ApiTest, WatchdogsAreListedActedOnAndFollowed) {
  const TAnswer list = Ask("GET", "/api/v1/watchdogs");
  ASSERT_EQ(list.Status, 200);
  const QJsonArray all = list.Body["watchdogs"].toArray();
  ASSERT_EQ(all.size(), 2);
  // The stored channel 1 shows as 2. last_check is written as UTC with milliseconds, and a cycle
  // that never happened is null.
  EXPECT_EQ(QJsonDocument(all[0].toObject()).toJson(QJsonDocument::Compact).toStdString(),
            R"({"channel":2,"cycles":3,"enabled":true,"failures":2,"failures_needed":5,)"
            R"("last_check":"2025-12-06T05:46:40.123Z","last_cycle":null,"last_result":"failed",)"
            R"("module":"02544C01A00A","name":"router","state":"failing"})");

  auto events = Start("GET", "/api/v1/events");
  std::string seen;
  ASSERT_TRUE(Following(*events, seen));
  // The answer carries the watchdog's view, and exactly one action was recorded.
  const TAnswer enabled = Ask("POST", "/api/v1/watchdogs/camera", R"({"action":"enable"})");
  EXPECT_EQ(enabled.Status, 200);
  EXPECT_EQ(enabled.Body["name"], "camera");
  ASSERT_EQ(FWatchdogs.Acts.size(), 1u);
  EXPECT_EQ(FWatchdogs.Acts[0].second, TWatchdogAction::waEnable);
  // An unknown name gives 404, an unknown action 400, and a GET 405. Each is refused without
  // reaching Act.
  EXPECT_EQ(Ask("POST", "/api/v1/watchdogs/nobody", R"({"action":"clear"})").Status, 404);
  EXPECT_EQ(Ask("POST", "/api/v1/watchdogs/router", R"({"action":"reboot"})").Status, 400);
  EXPECT_EQ(Ask("GET", "/api/v1/watchdogs/router").Status, 405);
  EXPECT_EQ(FWatchdogs.Acts.size(), 1u);

  // The stream writes the changed watchdog in the same form as the list, starting with
  // "channel":2.
  FWatchdogs.OnWatchdogChanged("router");
  EXPECT_TRUE(StreamHas(*events, seen, "event: watchdog\ndata: {\"channel\":2,")) << seen;
  events->kill();
  events->waitForFinished(2000);
}

namespace {

// The list keeps each steady module's text until the fleet tells of it again; a module whose
// power cycle waits is written anew every time (its seconds change untold).
TEST_F(ApiTest, TheListShowsWhatTheFleetToldAndAWaitsSecondsAsTheyAre) {
  // Changed before the first list, with no event, so the first list already carries it.
  FFleet.FModules[1].Online = true;  // steady: kept
  const auto channelState = [&](int module) {
    const QJsonArray modules = Ask("GET", "/api/v1/modules").Body["modules"].toArray();
    return modules[module].toObject()["channels"].toArray()[0].toObject()["state"].toString();
  };
  const auto waitLeft = [&] {
    const QJsonArray modules = Ask("GET", "/api/v1/modules").Body["modules"].toArray();
    return modules[0].toObject()["channels"].toArray()[1].toObject()["reset_seconds_left"].toInt();
  };
  // toString of a null value is the empty string.
  EXPECT_EQ(channelState(1), "");  // null: not read yet
  EXPECT_EQ(waitLeft(), 12);

  // The second module is steady, so this change stays out of the list until the event published
  // below.
  FFleet.FModules[1].Channels[0].State = "Power On";
  // Only the wait's seconds change, with no event, and the very next list shows 11.
  FFleet.FModules[0].Channels[1].ResetSecondsLeft = 11;  // no event: a wait's second passing
  EXPECT_EQ(waitLeft(), 11);
  TFleetEvent told;
  told.Id = FFleet.FModules[1].Id;
  FFleet.Events().Publish(told);
  EXPECT_EQ(channelState(1), "Power On");
}

}  // namespace
