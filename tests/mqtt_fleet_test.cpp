// The bridge's logic against a fake module, a recording broker, a fake search and a fake clock:
// what is published and when, the per-module command queue, power cycles across a lost
// connection, refused commands, everything published again when the broker returns or Home
// Assistant announces itself; modules known by MAC (learned, stored in a real settings file,
// followed to new addresses, confirmed after reconnects, looked for), adoption, and retained
// commands.
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <map>

#include "fleet/Fleet.h"
#include "fleet/StateFolder.h"
#include "mqtt/MqttFrontEnd.h"
#include "platform/IniFile.h"
#include "support/FakeBridgeParts.h"
#include "support/FakeTimers.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

const std::string MAC_A = "02:54:4C:01:A0:05", ID_A = "02544c01a005";
const std::string MAC_B = "02:54:4C:01:A0:06", ID_B = "02544c01a006";

std::string Topic(const std::string& id, const std::string& leaf) {
  return "twinlink/" + id + "/" + leaf;
}

constexpr int64_t TAKEOVER_MS = 10000;

class BridgeTest : public testing::Test {
 protected:
  BridgeTest() : Store(Folder.File("twinlink-control.ini")) { Make(); }

  // A bridge (again: a new run) with these adoption rules; one of several on the broker when
  // instance is named.
  void Make(TAdoptRules rules = {}, bool restoreAfterModuleRestart = true,
            const std::string& instance = "") {
    Mqtt.reset();
    Bridge.reset();
    State.reset();  // a new run reads what the last one wrote
    State = std::make_unique<TStateFolder>(Folder.File("state"));
    TFleet::TParts parts;
    parts.Search = &Search;
    parts.Store = &Store;
    parts.Modules = [this](const TModuleIdentity& identity) {
      Owned.push_back(std::make_unique<TFakeModule>());
      Fakes[identity.Id] = Owned.back().get();
      Made.push_back(identity.Id + " at " + identity.Address + ":" + std::to_string(identity.Port));
      return std::make_unique<TFakeModuleProxy>(Owned.back().get());
    };
    parts.Timers = Timers.Factory();
    parts.Now = [this] { return Now; };
    parts.Rules = rules;
    parts.WallNow = [this] { return Wall; };
    parts.State = State.get();
    parts.RestoreAfterModuleRestart = restoreAfterModuleRestart;
    parts.StandbyFirst = !instance.empty();
    Bridge = std::make_unique<TFleet>(std::move(parts));
    TInstanceFacts facts;
    facts.Timers = Timers.Factory();
    facts.TakeoverMs = TAKEOVER_MS;
    Mqtt = std::make_unique<TMqttFrontEnd>(
        *Bridge, Broker, TTopics("twinlink", "homeassistant", instance), std::move(facts));
  }

  // A configured module that never answers a search: published under ADDRESS_PORT.
  TFakeModule& AddUnanswered(int port = 5000) {
    Bridge->AddConfigured("10.0.0.5", port);
    Pass(TFleet::LEARN_MS);
    return *Fakes.at("10_0_0_5_" + std::to_string(port));
  }
  // A connected module (channel 1 on, 2 off) told over MQTT to power-cycle channel 1 for 2 s:
  // its first command sent, not acknowledged yet.
  TFakeModule& CycleStarted() {
    TFakeModule& module = AddUnanswered();
    module.GoUp(true, false);
    Broker.Connect();
    module.TakeCalls();
    Broker.Deliver("twinlink/10_0_0_5_5000/1/reset", "2");
    return module;
  }
  // A configured module that tells its MAC.
  TFakeModule& Learn(const std::string& mac, const std::string& address, int port = 5000) {
    Bridge->AddConfigured(address, port);
    Search.Reply(mac, address, port);
    return *Fakes.at(ModuleIdOf(mac, address, port));
  }
  // Time passes; the bridge ticks every half second.
  void Pass(int64_t ms) {
    for (int64_t end = Now + ms; Now < end;) {
      Now = std::min(end, Now + 500);
      Bridge->Tick();
    }
  }
  // The timers of the n-th module made in the test (in any run): a power cycle's wait (WAIT_TIMER +
  // channel) and its restore's deadline (DEADLINE_TIMER + channel), four per module.
  static constexpr unsigned WAIT_TIMER = 0;      // + channel
  static constexpr unsigned DEADLINE_TIMER = 2;  // + channel
  struct TModuleTimers {
    TFakeTimers* Timers;
    size_t First;
    TFakeTimer& Of(unsigned id) const {
      const bool wait = id < DEADLINE_TIMER;
      const unsigned channel = id - (wait ? WAIT_TIMER : DEADLINE_TIMER);
      return Timers->At(First + 2 * channel + (wait ? 0 : 1));
    }
    bool Running(unsigned id) const { return Of(id).Active(); }
    unsigned Period(unsigned id) const {
      return Running(id) ? static_cast<unsigned>(Of(id).Ms) : 0u;
    }
  };
  // The module's timer's time is up.
  void Tick(int module, unsigned id) { Window(module).Of(id).Fire(); }
  TModuleTimers Window(int module) {
    return {&Timers, TimerBase + 4 * static_cast<size_t>(module)};
  }
  std::vector<TPublished> Errors() {
    std::vector<TPublished> errors;
    for (const TPublished& sent : Broker.Sent)
      if (sent.Topic.size() > 6 && sent.Topic.ends_with("/error")) errors.push_back(sent);
    return errors;
  }

  TTempDir Folder;
  TModuleStore Store;
  TFakeBroker Broker;
  TFakeSearch Search;
  int64_t Now = 0;
  int64_t Wall = 1'800'000'000'000;                 // 2027-01-15T08:00:00Z
  std::vector<std::unique_ptr<TFakeModule>> Owned;  // every module the bridge was given
  std::map<std::string, TFakeModule*> Fakes;        // the newest module made for each ID
  std::vector<std::string> Made;
  TFakeTimers Timers;
  size_t TimerBase = 0;
  std::unique_ptr<TStateFolder> State;
  std::unique_ptr<TFleet> Bridge;
  std::unique_ptr<TMqttFrontEnd> Mqtt;
};

TEST_F(BridgeTest, PublishesRetainedValuesOnceTheBrokerIsThere) {
  TFakeModule& module = AddUnanswered();
  EXPECT_TRUE(Broker.Sent.empty());  // no broker yet: kept
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  module.GoUp(false, true);
  Broker.Connect();
  EXPECT_EQ(Broker.Filters, (std::vector<std::string>{"twinlink/+/+/set", "twinlink/+/+/reset",
                                                      "twinlink/+/read", "homeassistant/status"}));
  EXPECT_EQ(Broker.Sent.front(), (TPublished{"twinlink/bridge/status", "online", true}));
  std::map<std::string, std::string> sent;
  for (const TPublished& p : Broker.Sent) {
    EXPECT_TRUE(p.Retained) << p.Topic;
    sent[p.Topic] = p.Payload;
  }
  EXPECT_EQ(sent["twinlink/10_0_0_5_5000/status"], "online");
  EXPECT_EQ(sent["twinlink/10_0_0_5_5000/1/state"], "OFF");
  EXPECT_EQ(sent["twinlink/10_0_0_5_5000/2/state"], "ON");
  EXPECT_EQ(sent["twinlink/10_0_0_5_5000/1/mode"], "PO");
  EXPECT_EQ(sent["twinlink/10_0_0_5_5000/2/mode"], "NO");
  EXPECT_NE(sent["twinlink/10_0_0_5_5000/info"].find("\"configuration\":\"Twinlink / B13\""),
            std::string::npos);
  for (const char* config : {"homeassistant/switch/10_0_0_5_5000_1/config",
                             "homeassistant/switch/10_0_0_5_5000_2/config",
                             "homeassistant/button/10_0_0_5_5000_1_reset/config",
                             "homeassistant/button/10_0_0_5_5000_2_reset/config"})
    EXPECT_EQ(sent.count(config), 1u) << config;
}

TEST_F(BridgeTest, StateChangesOnlyWithTheAcknowledge) {
  TFakeModule& module = AddUnanswered();
  module.GoUp(false, false);
  Broker.Connect();
  module.TakeCalls();
  Broker.Take();
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 ON"});
  EXPECT_TRUE(Broker.Sent.empty());
  module.Acknowledge(0, true);
  module.End();
  // The state as Home Assistant reads it, then who switched it (the audit, not retained).
  EXPECT_EQ(Broker.Take(),
            (std::vector<TPublished>{
                {"twinlink/10_0_0_5_5000/1/state", "ON", true},
                {"twinlink/10_0_0_5_5000/audit",
                 R"({"action":"on","channel":1,"detail":"twinlink/10_0_0_5_5000/1/set",)"
                 R"("module":"10_0_0_5_5000","ok":true,"on":null,"result":"ok","seconds":null,)"
                 R"("time":"2027-01-15T08:00:00.000Z","via":"","who":"mqtt"})",
                 false}}));
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "TOGGLE");  // from the acknowledged state
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 OFF"});
}

TEST_F(BridgeTest, CommandsWaitTheirTurnAndSixteenMayWait) {
  TFakeModule& module = AddUnanswered();
  module.GoUp();
  Broker.Connect();
  module.TakeCalls();
  Broker.Deliver("twinlink/10_0_0_5_5000/read", "");  // runs
  for (int i = 0; i < 16; ++i) Broker.Deliver("twinlink/10_0_0_5_5000/2/set", i % 2 ? "OFF" : "ON");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Read"});
  EXPECT_TRUE(Errors().empty());
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");
  EXPECT_EQ(Errors(), (std::vector<TPublished>{{"twinlink/10_0_0_5_5000/error",
                                                "too many commands waiting (16)", false}}));
  module.End();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 ON"});
  module.End();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 OFF"});
  for (int i = 0; i < 14; ++i) module.End();
  EXPECT_EQ(module.TakeCalls().size(), 14u);
  module.End();
  EXPECT_TRUE(module.TakeCalls().empty());
}

TEST_F(BridgeTest, PowerCycleHoldsItsChannelAndFinishesAfterAReconnect) {
  TFakeModule& module = CycleStarted();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"StartReset 1"});
  module.Acknowledge(0, false);
  module.End();
  EXPECT_EQ(Window(0).Period(WAIT_TIMER), 2000u);
  // The channel refuses set and reset meanwhile; the other channel goes on.
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");
  Broker.Deliver("twinlink/10_0_0_5_5000/1/reset", "");
  Broker.Deliver("twinlink/10_0_0_5_5000/2/set", "ON");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 ON"});
  module.End();
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[0].Payload, "channel 1 is in a power cycle");
  // The connection drops during the wait; the wait ends while it is down.
  module.GoDown();
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/status"), "offline");
  Tick(0, WAIT_TIMER);
  EXPECT_FALSE(Window(0).Running(WAIT_TIMER));
  EXPECT_EQ(Window(0).Period(DEADLINE_TIMER), static_cast<unsigned>(RESTORE_DEADLINE_MS));
  EXPECT_TRUE(module.TakeCalls().empty());
  module.GoUp(false, true);
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/status"), "online");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"FinishReset 1"});
  module.Acknowledge(0, true);
  module.End();
  EXPECT_FALSE(Window(0).Running(DEADLINE_TIMER));
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/1/state"), "ON");
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "OFF");  // the channel is free again
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 OFF"});
}

// A module away past the deadline after the wait: the restore is given up and said so, and the
// module, once back, gets no restore that nobody expects any more.
TEST_F(BridgeTest, ARestoreIsGivenUpAtItsDeadline) {
  TFakeModule& module = CycleStarted();
  module.Acknowledge(0, false);
  module.End();
  module.GoDown();
  Tick(0, WAIT_TIMER);
  Tick(0, DEADLINE_TIMER);
  EXPECT_FALSE(Window(0).Running(DEADLINE_TIMER));
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().Payload,
            "not restored within the deadline: channel 1 was left at its reset level");
  module.TakeCalls();
  module.GoUp(false, false);
  EXPECT_TRUE(module.TakeCalls().empty());
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");  // the channel is free
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 ON"});
}

TEST_F(BridgeTest, EveryCommandThatEndsIsReportedWhicheverFrontEndSentIt) {
  std::vector<std::string> ends;  // id channel kind result(TCommandResult) seconds
  const auto following = Bridge->Events().Subscribe([&](const TFleetEvent& event) {
    if (event.Kind != TFleetEventKind::fkCommandEnded) return;
    const TCommandEnd& end = event.End;
    ends.push_back(event.Id + " " + std::to_string(end.Channel) + " " +
                   (end.Read         ? "read"
                    : end.PowerCycle ? "cycle"
                                     : "set") +
                   " " + std::to_string(static_cast<int>(end.Result)) + " " +
                   std::to_string(end.Seconds));
  });
  TFakeModule& module = AddUnanswered();
  module.GoUp(true, false);
  Broker.Connect();
  module.TakeCalls();
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "OFF");  // MQTT
  Now += 40;
  module.Acknowledge(0, false);
  module.End();
  // A power cycle from another front-end, and an MQTT set that its channel refuses meanwhile.
  Bridge->Member("10_0_0_5_5000")
      ->Submit({1, TChannelAction::caReset, 2}, [](TCommandResult, const std::string&) {});
  module.Acknowledge(1, true);
  module.End();
  Broker.Deliver("twinlink/10_0_0_5_5000/2/set", "ON");
  Now += 2000;
  Tick(0, WAIT_TIMER + 1);
  module.Acknowledge(1, false);
  module.End();
  // One running, one waiting: both go with the connection.
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");
  Broker.Deliver("twinlink/10_0_0_5_5000/read", "");
  module.GoDown();
  EXPECT_EQ(ends, (std::vector<std::string>{
                      "10_0_0_5_5000 0 set 0 0.040000", "10_0_0_5_5000 1 set 4 0.000000",
                      "10_0_0_5_5000 1 cycle 0 0.000000", "10_0_0_5_5000 0 set 7 0.000000",
                      "10_0_0_5_5000 0 read 7 0.000000"}));
}

TEST_F(BridgeTest, BadCommandsChangeNothingAndSayWhy) {
  TFakeModule& module = AddUnanswered();
  module.GoUp();
  Broker.Connect();
  module.TakeCalls();
  struct TRow {
    const char* Topic;
    const char* Payload;
    const char* ErrorTopic;
    const char* Reason;
  };
  const TRow rows[] = {
      {"twinlink/10_0_0_5_5000/1/set", "MAYBE", "twinlink/10_0_0_5_5000/error",
       "set: unknown payload 'MAYBE' (ON, OFF or TOGGLE)"},
      {"twinlink/10_0_0_5_5000/1/set", "", "twinlink/10_0_0_5_5000/error",
       "set: unknown payload '' (ON, OFF or TOGGLE)"},
      {"twinlink/10_0_0_5_5000/2/reset", "0", "twinlink/10_0_0_5_5000/error",
       "reset: '0': seconds must be a whole number from 1 to 86400"},
      {"twinlink/10_0_0_5_5000/2/reset", "86401", "twinlink/10_0_0_5_5000/error",
       "reset: '86401': seconds must be a whole number from 1 to 86400"},
      {"twinlink/10_0_0_5_5000/2/reset", "ten", "twinlink/10_0_0_5_5000/error",
       "reset: 'ten': seconds must be a whole number from 1 to 86400"},
      {"twinlink/10_0_0_5_5000/3/set", "ON", "twinlink/10_0_0_5_5000/error",
       "unknown channel '3' (1 or 2)"},
      {"twinlink/nosuch/1/set", "ON", "twinlink/nosuch/error", "unknown module 'nosuch'"},
      {"twinlink/nosuch/read", "", "twinlink/nosuch/error", "unknown module 'nosuch'"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Topic) + " " + row.Payload);
    Broker.Take();
    Broker.Deliver(row.Topic, row.Payload);
    EXPECT_EQ(Broker.Take(), (std::vector<TPublished>{{row.ErrorTopic, row.Reason, false}}));
    EXPECT_TRUE(module.TakeCalls().empty());
  }
  // Offline modules refuse too, rather than surprise later.
  module.GoDown();
  Broker.Take();
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");
  EXPECT_EQ(Broker.Take(),
            (std::vector<TPublished>{
                {"twinlink/10_0_0_5_5000/audit",
                 R"({"action":"on","channel":1,"detail":"twinlink/10_0_0_5_5000/1/set",)"
                 R"("module":"10_0_0_5_5000","ok":false,"on":null,"result":"module is offline",)"
                 R"("seconds":null,"time":"2027-01-15T08:00:00.000Z","via":"","who":"mqtt"})",
                 false},
                {"twinlink/10_0_0_5_5000/error", "module is offline", false}}));
  EXPECT_TRUE(module.TakeCalls().empty());
}

TEST_F(BridgeTest, RepublishesOnBrokerReturnAndHomeAssistantBirth) {
  TFakeModule& module = AddUnanswered();
  module.GoUp(false, false);
  Broker.Connect();
  Broker.Deliver("twinlink/10_0_0_5_5000/2/set", "ON");
  Broker.Drop();
  // Acknowledged while the broker is away: nothing can be sent, the value is kept.
  module.Acknowledge(1, true);
  module.End();
  module.GoDown();
  module.GoUp(false, true);
  Broker.Take();
  Broker.Connect();
  const std::vector<TPublished> back = Broker.Take();
  EXPECT_EQ(back.front(), (TPublished{"twinlink/bridge/status", "online", true}));
  EXPECT_EQ(back.size(), Mqtt->Retained().size());
  for (const auto& [topic, payload] : Mqtt->Retained())
    EXPECT_NE(std::find(back.begin(), back.end(), TPublished{topic, payload, true}), back.end())
        << topic;
  EXPECT_EQ(Mqtt->Retained().at("twinlink/10_0_0_5_5000/2/state"), "ON");
  Broker.Deliver("homeassistant/status", "offline");
  EXPECT_TRUE(Broker.Take().empty());
  Broker.Deliver("homeassistant/status", "online");
  EXPECT_EQ(Broker.Take(), back);
}

TEST_F(BridgeTest, ShutdownPublishesEveryoneOffline) {
  TFakeModule& first = AddUnanswered(5000);
  TFakeModule& second = AddUnanswered(5001);
  Bridge->AddConfigured("10.0.0.5", 5001);  // once only
  Pass(TFleet::LEARN_MS);
  EXPECT_EQ(Bridge->ModuleCount(), 2u);
  first.GoUp();
  second.GoUp();
  Broker.Connect();
  Broker.Take();
  Bridge->Shutdown();
  Mqtt->Shutdown();
  EXPECT_EQ(Broker.Take(),
            (std::vector<TPublished>{{"twinlink/10_0_0_5_5000/status", "offline", true},
                                     {"twinlink/10_0_0_5_5001/status", "offline", true},
                                     {"twinlink/bridge/status", "offline", true}}));
  EXPECT_EQ(first.Calls.back(), "Stop");
}

TEST_F(BridgeTest, AnAddressIsPublishedOnceItsMacIsKnownAndKeepsThatIdNextRun) {
  Broker.Connect();
  Bridge->AddConfigured("10.0.0.5", 5000);
  EXPECT_EQ(Search.TakeAsked(), std::vector<std::string>{"10.0.0.5"});
  Pass(TFleet::LEARN_MS - 500);
  EXPECT_EQ(Bridge->ModuleCount(), 0u);      // no ID published while the answer may come
  EXPECT_EQ(Search.TakeAsked().size(), 4u);  // asked again every two seconds
  Search.Reply("02:54:4c:01:a0:05", "10.0.0.5");
  EXPECT_EQ(Made, std::vector<std::string>{ID_A + " at 10.0.0.5:5000"});
  EXPECT_EQ(TIniFile(Folder.File("twinlink-control.ini")).ReadString("10.0.0.5", "MAC", ""), MAC_A);
  Fakes.at(ID_A)->GoUp();
  EXPECT_EQ(Broker.Last(Topic(ID_A, "status")), "online");

  // The next run: the stored MAC's ID at once, driven once the address has confirmed it.
  Made.clear();
  Make();
  Search.TakeAsked();
  Broker.Take();
  Bridge->AddConfigured("10.0.0.5", 5000);
  EXPECT_EQ(Made, std::vector<std::string>{ID_A + " at 10.0.0.5:5000"});
  TFakeModule& module = *Fakes.at(ID_A);
  module.GoUp(false, true);
  EXPECT_EQ(Search.TakeAsked(), std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(Broker.Last(Topic(ID_A, "status")), "offline");
  EXPECT_FALSE(Broker.Last(Topic(ID_A, "2/state")));  // perhaps another module's
  Broker.Deliver(Topic(ID_A, "1/set"), "ON");
  EXPECT_EQ(Broker.Last(Topic(ID_A, "error")),
            "not confirmed yet: waiting for 10.0.0.5 to answer as " + MAC_A);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  Search.Reply(MAC_A, "10.0.0.5");
  EXPECT_EQ(Broker.Last(Topic(ID_A, "status")), "online");
  EXPECT_EQ(Broker.Last(Topic(ID_A, "2/state")), "ON");
  Broker.Deliver(Topic(ID_A, "1/set"), "ON");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 ON"});
}

TEST_F(BridgeTest, WithoutAnAnswerTheAddressIdServesUntilALaterAnswerReplacesIt) {
  Broker.Connect();
  TFakeModule& module = AddUnanswered();
  module.GoUp();
  std::vector<std::string> old;
  for (const auto& [topic, payload] : Mqtt->Retained())
    if (topic.find("10_0_0_5_5000") != std::string::npos) old.push_back(topic);
  ASSERT_EQ(old.size(), 10u);  // info, status, two modes, two states, four discovery configs
  Broker.Take();
  Search.Reply(MAC_A, "10.0.0.5");
  const std::vector<TPublished> sent = Broker.Take();
  for (const std::string& topic : old)
    EXPECT_NE(std::find(sent.begin(), sent.end(), TPublished{topic, "", true}), sent.end())
        << topic;
  EXPECT_EQ(Mqtt->Retained().at(Topic(ID_A, "status")), "online");
  EXPECT_EQ(Made.size(), 1u);  // the same connection
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  EXPECT_EQ(TIniFile(Folder.File("twinlink-control.ini")).ReadString("10.0.0.5", "MAC", ""), MAC_A);
  Broker.Deliver(Topic(ID_A, "2/set"), "OFF");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 OFF"});
  Broker.Deliver(Topic("10_0_0_5_5000", "2/set"), "OFF");
  EXPECT_EQ(Broker.Last(Topic("10_0_0_5_5000", "error")), "unknown module '10_0_0_5_5000'");
}

TEST_F(BridgeTest, ModulesThatTradeAddressesAreFollowedByTheirMacs) {
  Broker.Connect();
  TFakeModule& a = Learn(MAC_A, "10.0.0.5");
  TFakeModule& b = Learn(MAC_B, "10.0.0.6");
  a.GoUp(true, false);
  b.GoUp();
  // A's power cycle waits for its second half when both modules go away.
  Broker.Deliver(Topic(ID_A, "1/reset"), "2");
  a.End();
  a.GoDown();
  b.GoDown();
  Tick(0, WAIT_TIMER);
  a.TakeCalls();
  b.TakeCalls();
  Search.TakeAsked();
  // DHCP has traded their addresses: each old connection now reaches the other module.
  a.GoUp();
  b.GoUp();
  EXPECT_EQ(Search.TakeAsked(), (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  EXPECT_TRUE(a.TakeCalls().empty());  // no second half before the address is confirmed
  Search.Reply(MAC_B, "10.0.0.5");
  EXPECT_EQ(a.TakeCalls(), std::vector<std::string>{"Stop"});
  EXPECT_EQ(Search.TakeAsked(), std::vector<std::string>{"*"});  // where is A now?
  Broker.Deliver(Topic(ID_A, "2/set"), "ON");
  EXPECT_EQ(Broker.Last(Topic(ID_A, "error")), "10.0.0.5 now answers as " + MAC_B + ", not as " +
                                                   MAC_A +
                                                   ": nothing is sent there for this module");
  // B's address answers as A: B is not there either, and A is asked for there itself before it
  // goes there; B likewise.
  Search.Reply(MAC_A, "10.0.0.6");
  EXPECT_EQ(b.TakeCalls(), std::vector<std::string>{"Stop"});
  EXPECT_EQ(Search.TakeAsked(), std::vector<std::string>{"10.0.0.6"});
  EXPECT_EQ(Made.size(), 2u);
  Search.Answer(MAC_A, "10.0.0.6");
  Search.Reply(MAC_B, "10.0.0.5");
  EXPECT_EQ(Search.TakeAsked(), std::vector<std::string>{"10.0.0.5"});
  Search.Answer(MAC_B, "10.0.0.5");
  EXPECT_EQ(Made,
            (std::vector<std::string>{ID_A + " at 10.0.0.5:5000", ID_B + " at 10.0.0.6:5000",
                                      ID_A + " at 10.0.0.6:5000", ID_B + " at 10.0.0.5:5000"}));
  TFakeModule& movedA = *Fakes.at(ID_A);
  TFakeModule& movedB = *Fakes.at(ID_B);
  EXPECT_NE(Broker.Last(Topic(ID_A, "info"))->find("\"address\":\"10.0.0.6\""), std::string::npos);
  EXPECT_NE(Broker.Last(Topic(ID_B, "info"))->find("\"address\":\"10.0.0.5\""), std::string::npos);
  movedA.GoUp(false, false);
  movedB.GoUp();
  EXPECT_EQ(movedA.TakeCalls(), (std::vector<std::string>{"Start", "FinishReset 1"}));
  Broker.Deliver(Topic(ID_B, "1/set"), "ON");
  EXPECT_EQ(movedB.TakeCalls(), (std::vector<std::string>{"Start", "Drive 1 ON"}));
  EXPECT_TRUE(a.TakeCalls().empty());
  EXPECT_TRUE(b.TakeCalls().empty());
}

TEST_F(BridgeTest, AModuleThatStaysAwayIsLookedForAtMostOnceAMinute) {
  Learn(MAC_A, "10.0.0.5");  // never connects
  const auto lookups = [this] {
    const std::vector<std::string> asked = Search.TakeAsked();
    return std::count(asked.begin(), asked.end(), "*");
  };
  lookups();
  Pass(TFleet::LOOKUP_AFTER_MS - 500);
  EXPECT_EQ(lookups(), 0);
  Pass(1000);
  EXPECT_EQ(lookups(), 1);
  Pass(TFleet::LOOKUP_EVERY_MS - 1000);
  EXPECT_EQ(lookups(), 0);
  Pass(1000);
  EXPECT_EQ(lookups(), 1);
  Search.Reply(MAC_A, "10.0.0.9");  // the broadcast's word: that address is asked itself
  EXPECT_EQ(Search.TakeAsked(), std::vector<std::string>{"10.0.0.9"});
  EXPECT_EQ(Made.size(), 1u);
  Search.Answer(MAC_A, "10.0.0.9");
  EXPECT_EQ(Made.back(), ID_A + " at 10.0.0.9:5000");
}

TEST_F(BridgeTest, RetainedCommandsAreNeverActedOn) {
  TLogCapture log;
  TFakeModule& module = Learn(MAC_A, "10.0.0.5");
  module.GoUp();
  Broker.Connect();
  module.TakeCalls();
  for (const std::string leaf : {"1/set", "2/reset", "read"}) {
    SCOPED_TRACE(leaf);
    Broker.Take();
    Broker.Deliver(Topic(ID_A, leaf), "ON", true);
    const std::string reason = "retained command on " + Topic(ID_A, leaf) +
                               " ignored: publish commands without the retain flag";
    EXPECT_EQ(Broker.Take(), (std::vector<TPublished>{{Topic(ID_A, "error"), reason, false}}));
    EXPECT_EQ(log.Count(reason), 1u);
  }
  EXPECT_TRUE(module.TakeCalls().empty());
  Broker.Deliver(Topic(ID_A, "1/set"), "ON");  // sent now
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 ON"});
}

TEST_F(BridgeTest, SearchesAdoptOnlyKnownModulesUnlessToldToUpToTheCap) {
  struct TRow {
    TAdopt Adopt;
    size_t Modules;  // after the replies of four modules that nobody configured
    size_t CapLines;
  };
  for (const TRow row : {TRow{TAdopt::adKnown, 1, 0}, TRow{TAdopt::adAll, 3, 1}}) {
    SCOPED_TRACE(row.Adopt == TAdopt::adAll ? "all" : "known");
    TLogCapture log;
    Make({row.Adopt, 3});
    Learn(MAC_A, "10.0.0.5");
    for (int i = 0; i < 4; ++i)
      for (int twice = 0; twice < 2; ++twice)
        Search.Reply("02:54:4C:01:A1:0" + std::to_string(i), "10.0.1." + std::to_string(i), 6000);
    EXPECT_EQ(Bridge->ModuleCount(), row.Modules);
    EXPECT_EQ(log.Count("max-modules = 3 reached"), row.CapLines);
  }
}

}  // namespace

namespace {

// How front-end commands ended, in order.
struct TResults {
  std::vector<std::pair<TCommandResult, std::string>> Ended;
  TCommandDone Done() {
    return [this](TCommandResult result, const std::string& error) {
      Ended.emplace_back(result, error);
    };
  }
};

TEST_F(BridgeTest, FrontEndCommandsShareTheQueueAndAreAnsweredOnTheAcknowledge) {
  TFakeModule& module = AddUnanswered();
  module.GoUp(false, false);
  Broker.Connect();
  module.TakeCalls();
  TFleetModule& entry = *Bridge->Member("10_0_0_5_5000");
  std::vector<std::string> changes;
  const auto following = Bridge->Events().Subscribe([&](const TFleetEvent& event) {
    if (event.Kind == TFleetEventKind::fkChanged) changes.push_back(event.Id);
  });
  TResults results;

  entry.Submit({0, TChannelAction::caOn, 30}, results.Done());
  Broker.Deliver("twinlink/10_0_0_5_5000/2/set", "ON");  // waits behind it
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 ON"});
  EXPECT_TRUE(results.Ended.empty());
  module.Acknowledge(0, true);
  module.End();
  ASSERT_EQ(results.Ended.size(), 1u);
  EXPECT_EQ(results.Ended[0].first, TCommandResult::crOk);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 ON"});
  module.End();
  EXPECT_FALSE(changes.empty());

  // A power cycle is answered once its restore is acknowledged; its seconds count down.
  entry.Submit({1, TChannelAction::caReset, 3}, results.Done());
  EXPECT_EQ(entry.ResetSecondsLeft(1), 3);
  module.End();
  Pass(1000);
  EXPECT_EQ(entry.ResetSecondsLeft(1), 2);
  entry.Submit({1, TChannelAction::caOff, 30}, results.Done());
  Tick(0, WAIT_TIMER + 1);
  module.End();
  EXPECT_EQ(module.TakeCalls(), (std::vector<std::string>{"StartReset 2", "FinishReset 2"}));
  ASSERT_EQ(results.Ended.size(), 3u);
  EXPECT_EQ(results.Ended[1], (std::pair<TCommandResult, std::string>{
                                  TCommandResult::crCycling, "channel 2 is in a power cycle"}));
  EXPECT_EQ(results.Ended[2].first, TCommandResult::crOk);
  EXPECT_EQ(entry.ResetSecondsLeft(1), std::nullopt);

  // Refused at once: a full queue, an unknown state to toggle, an unacknowledged command.
  results.Ended.clear();
  for (size_t i = 0; i <= TFleetModule::MAX_WAITING + 1; ++i)
    entry.Submit({0, TChannelAction::caOff, 30}, results.Done());
  ASSERT_EQ(results.Ended.size(), 1u);
  EXPECT_EQ(results.Ended[0].first, TCommandResult::crQueueFull);
  module.End(false, "no acknowledge within the timeout");
  EXPECT_EQ(results.Ended.back(),
            (std::pair<TCommandResult, std::string>{TCommandResult::crNotAcknowledged,
                                                    "no acknowledge within the timeout"}));
  // The connection goes: what waits is answered, never left hanging.
  module.GoDown();
  EXPECT_EQ(results.Ended.size(), 2u + TFleetModule::MAX_WAITING);
  EXPECT_EQ(results.Ended.back().first, TCommandResult::crNotAcknowledged);
  entry.SubmitRead(results.Done());
  EXPECT_EQ(results.Ended.back(), (std::pair<TCommandResult, std::string>{
                                      TCommandResult::crNotAcknowledged, "module is offline"}));
}

TEST_F(BridgeTest, ALentModuleIsLetGoShownLentAndTakenBackOnReturn) {
  TFakeModule& module = AddUnanswered();
  module.GoUp(false, false);
  Broker.Connect();
  module.TakeCalls();
  TFleetModule& entry = *Bridge->Member("10_0_0_5_5000");
  TResults results;

  EXPECT_EQ(entry.Lend(), TCommandResult::crOk);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Stop"});
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/status"), "offline");
  EXPECT_NE(Broker.Last("twinlink/10_0_0_5_5000/info").value_or("").find(R"("lent":true)"),
            std::string::npos);
  EXPECT_EQ(entry.Lend(), TCommandResult::crLent);
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");
  EXPECT_EQ(Errors().back().Payload, "module is lent to the window");
  entry.Submit({0, TChannelAction::caOn, 30}, results.Done());
  EXPECT_EQ(results.Ended.back().first, TCommandResult::crLent);
  EXPECT_TRUE(module.TakeCalls().empty());

  entry.Return();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  EXPECT_NE(Broker.Last("twinlink/10_0_0_5_5000/info").value_or("").find(R"("lent":false)"),
            std::string::npos);
  module.GoUp(false, false);
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/status"), "online");

  // Not while a power cycle runs on the module.
  entry.Submit({0, TChannelAction::caReset, 5}, results.Done());
  module.End();
  EXPECT_EQ(entry.Lend(), TCommandResult::crCycling);
}

// A power cycle is written down before its first command, with its due time counted again from
// the acknowledgement, shown retained on its MQTT topic, and forgotten once restored.
TEST_F(BridgeTest, APowerCycleIsWrittenDownBeforeItsFirstCommandAndForgottenOnItsRestore) {
  TFakeModule& module = CycleStarted();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"StartReset 1"});
  EXPECT_EQ(State->Cycles("10_0_0_5_5000"),
            (std::vector<TRecordedCycle>{{0, true, 2, Wall + 2000}}));
  Wall += 300;
  module.Acknowledge(0, false);
  module.End();
  EXPECT_EQ(State->Cycles("10_0_0_5_5000"),
            (std::vector<TRecordedCycle>{{0, true, 2, Wall + 2000}}));
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/1/cycle"),
            R"({"due":"2027-01-15T08:00:02.300Z","restore":"on","seconds":2})");
  Tick(0, WAIT_TIMER);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"FinishReset 1"});
  module.Acknowledge(0, true);
  module.End();
  EXPECT_TRUE(State->Cycles("10_0_0_5_5000").empty());
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/1/cycle"), "");
  EXPECT_EQ(State->Desired("10_0_0_5_5000", 0), true);
}

// The next run finishes the cycles of the last one: at the due time written down, or, when that
// has passed, as soon as the module is connected, said late, under a deadline from now.
TEST_F(BridgeTest, ANewRunFinishesThePowerCyclesOfTheLastOne) {
  Broker.Connect();
  TFakeModule& before = AddUnanswered();
  before.GoUp(true, true);
  before.TakeCalls();
  Bridge->Member("10_0_0_5_5000")->Submit({0, TChannelAction::caReset, 10}, nullptr);
  Bridge->Member("10_0_0_5_5000")->Submit({1, TChannelAction::caReset, 1}, nullptr);
  before.End();  // channel 1's first half acknowledged; channel 2's sent, not acknowledged

  Make();  // the process died; the module is still at its reset level
  Wall += 4000;
  TLogCapture log;
  TFakeModule& module = AddUnanswered();
  TFleetModule& served = *Bridge->Member("10_0_0_5_5000");
  EXPECT_EQ(Window(1).Period(WAIT_TIMER), 6000u);
  EXPECT_EQ(Window(1).Period(WAIT_TIMER + 1), 0u);  // due 3 s ago
  EXPECT_EQ(log.Count("is late by"), 1u);
  EXPECT_EQ(served.ResetSecondsLeft(0), 6);
  module.GoUp(false, false);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");  // the channel is still in its cycle
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back().Payload, "channel 1 is in a power cycle");
  Tick(1, WAIT_TIMER + 1);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"FinishReset 2"});
  EXPECT_EQ(Window(1).Period(DEADLINE_TIMER + 1), static_cast<unsigned>(RESTORE_DEADLINE_MS));
  module.Acknowledge(1, false);  // a contact: its cycle ends open
  module.End();
  Tick(1, WAIT_TIMER);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"FinishReset 1"});
  module.Acknowledge(0, true);
  module.End();
  EXPECT_TRUE(State->Cycles("10_0_0_5_5000").empty());
  EXPECT_FALSE(served.PowerCycleRunning());
  EXPECT_EQ(State->Desired("10_0_0_5_5000", 1), false);
  // Nothing more was driven: the restored channels are where they are wanted.
  EXPECT_TRUE(module.TakeCalls().empty());
}

// A module back from its own restart with channels elsewhere than last driven: driven back, said
// and counted; adopted instead after a loan (the window's changes stand), when it is new, or
// when told to leave it.
TEST_F(BridgeTest, AModuleBackFromItsRestartIsDrivenBackToWhatWasLastDriven) {
  TFakeModule& module = AddUnanswered();
  module.GoUp(true, false);  // first connection: adopted as it is
  Broker.Connect();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  Broker.Deliver("twinlink/10_0_0_5_5000/2/set", "ON");
  module.Acknowledge(1, true);
  module.End();
  module.TakeCalls();

  TLogCapture log;
  module.GoDown();
  module.GoUp(false, false);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 ON"});
  module.Acknowledge(0, true);
  module.End();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 ON"});
  module.Acknowledge(1, true);
  module.End();
  EXPECT_EQ(log.Count("10_0_0_5_5000: came back with channel 1 at Power Off; restored Power On"),
            1u);
  EXPECT_EQ(log.Count("came back with channel 2 at Opened Contact; restored Closed Contact"), 1u);
  TFleetModule& served = *Bridge->Member("10_0_0_5_5000");
  EXPECT_EQ(served.Restores(0), 1u);
  EXPECT_EQ(served.Restores(1), 1u);

  // The window switched it meanwhile: adopted.
  EXPECT_EQ(served.Lend(), TCommandResult::crOk);
  served.Return();
  module.GoUp(false, true);
  EXPECT_EQ(module.TakeCalls(), (std::vector<std::string>{"Stop", "Start"}));
  EXPECT_EQ(State->Desired("10_0_0_5_5000", 0), false);
  module.GoDown();
  module.GoUp(false, true);
  EXPECT_TRUE(module.TakeCalls().empty());

  // Told to leave it: the state it came back with is adopted, and said.
  Make({}, false);
  TFakeModule& next = AddUnanswered();
  next.GoUp(true, true);
  EXPECT_TRUE(next.TakeCalls() == std::vector<std::string>{"Start"});
  EXPECT_EQ(log.Count("came back with channel 1 at Power On; left there"), 1u);
  EXPECT_EQ(State->Desired("10_0_0_5_5000", 0), true);
}

// A switch lost with its connection may have been carried out: the module's word is taken, and
// nobody's command is sent on its behalf.
TEST_F(BridgeTest, ASwitchNeverAcknowledgedIsAdoptedNotDrivenBack) {
  TFakeModule& module = AddUnanswered();
  module.GoUp(true, false);
  Broker.Connect();
  module.TakeCalls();
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "OFF");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 OFF"});
  module.GoDown();
  module.GoUp(false, false);
  EXPECT_TRUE(module.TakeCalls().empty());
  EXPECT_EQ(State->Desired("10_0_0_5_5000", 0), false);
}

}  // namespace

// A configured address is listed from the start, as identifying, until it tells its MAC: the
// front-ends show it, find it by its address, and are told when it is listed under its MAC.
TEST_F(BridgeTest, AConfiguredAddressIsListedAsIdentifyingUntilItsMacIsKnown) {
  std::vector<std::string> told;
  const auto following = Bridge->Events().Subscribe([&](const TFleetEvent& event) {
    if (event.Kind == TFleetEventKind::fkIdentified) told.push_back("identified " + event.Id);
  });
  Bridge->AddConfigured("10.0.0.5", 5000);
  const std::vector<TModuleView> listed = Bridge->Modules();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Id, "10_0_0_5_5000");
  EXPECT_TRUE(listed[0].Identifying);
  EXPECT_FALSE(listed[0].Online);
  EXPECT_EQ(Bridge->Find("10.0.0.5:5000"), "10_0_0_5_5000");
  ASSERT_TRUE(Bridge->Module("10_0_0_5_5000"));
  std::string refusal;
  Bridge->Command("10_0_0_5_5000", {0, TChannelAction::caOn, 30},
                  [&](TCommandResult, const std::string& error) { refusal = error; });
  EXPECT_EQ(refusal, "identifying: waiting for 10.0.0.5:5000 to tell its MAC");
  EXPECT_TRUE(Made.empty());  // nothing connected yet
  EXPECT_EQ(Bridge->Rename("10_0_0_5_5000", "rack 2 pdu"), TCommandResult::crOk);
  EXPECT_EQ(Bridge->Modules()[0].Name, "rack 2 pdu");

  Search.Reply("02:54:4C:01:A0:00", "10.0.0.5");
  EXPECT_EQ(told, std::vector<std::string>{"identified 10_0_0_5_5000"});
  const std::vector<TModuleView> after = Bridge->Modules();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Id, "02544c01a000");
  EXPECT_FALSE(after[0].Identifying);
}

// A name names one module: a rename to another module's name is refused, and a name two modules
// carry in settings written before (by the window) names neither, so no front-end picks one.
TEST_F(BridgeTest, NamesAreUniqueAndATwiceStoredNameNamesNeither) {
  Learn("02:54:4C:01:A0:00", "10.0.0.5");
  Learn("02:54:4C:01:A0:01", "10.0.0.6");
  EXPECT_EQ(Bridge->Rename("02544c01a000", "bench"), TCommandResult::crOk);
  EXPECT_EQ(Bridge->Rename("02544c01a001", "bench"), TCommandResult::crNameInUse);
  EXPECT_EQ(Bridge->Rename("02544c01a000", "bench"), TCommandResult::crOk);  // its own name
  EXPECT_EQ(Bridge->Rename("02544c01a001", std::string(65, 'x')), TCommandResult::crBadRequest);
  EXPECT_EQ(Bridge->Rename("02544c01a001", "bench\n2"), TCommandResult::crBadRequest);
  EXPECT_EQ(Bridge->Find("bench"), "02544c01a000");
  EXPECT_TRUE(Bridge->Ambiguous("bench").empty());

  {
    TIniFile settings(Folder.File("twinlink-control.ini"));
    settings.WriteString(settings.ReadSections().back(), "Name", "bench");
  }
  Make();
  Learn("02:54:4C:01:A0:00", "10.0.0.5");
  Learn("02:54:4C:01:A0:01", "10.0.0.6");
  EXPECT_EQ(Bridge->Find("bench"), std::nullopt);
  std::vector<std::string> both;
  for (const TModuleView& module : Bridge->Ambiguous("bench")) both.push_back(module.Id);
  EXPECT_EQ(both, (std::vector<std::string>{"02544c01a000", "02544c01a001"}));
  EXPECT_EQ(Bridge->Rename("02544c01a001", "bench 2"), TCommandResult::crOk);
  EXPECT_EQ(Bridge->Find("bench"), "02544c01a000");
}

// Every switch ends in one audit entry that says who asked for it, whichever front-end or part
// of the fleet that was, and how it ended; MQTT publishes each on ID/audit, not retained, and
// leaves the state payloads as they were.
TEST_F(BridgeTest, EverySwitchIsAuditedWithWhoAskedForItAndHowItEnded) {
  std::vector<std::string> audit;
  const auto following = Bridge->Events().Subscribe([&](const TFleetEvent& event) {
    if (event.Kind == TFleetEventKind::fkAudit)
      audit.push_back(event.Audit.Module + " " + AuditText(event.Audit));
  });
  TFakeModule& module = AddUnanswered();
  module.GoUp(true, false);
  Broker.Connect();
  module.TakeCalls();
  TFleetModule& served = *Bridge->Member("10_0_0_5_5000");
  TResults results;

  // An API client's toggle; a read is no switch.
  served.Submit({0, TChannelAction::caToggle, 30, {"alice", "twinlinkctl", "socket"}},
                results.Done());
  module.Acknowledge(0, false);
  module.End();
  served.SubmitRead(results.Done());
  module.End();
  // MQTT's power cycle: one entry, at its restore; a set its channel refuses meanwhile.
  Broker.Deliver("twinlink/10_0_0_5_5000/2/reset", "2");
  module.Acknowledge(1, true);
  module.End();
  Broker.Deliver("twinlink/10_0_0_5_5000/2/set", "ON");
  Tick(0, WAIT_TIMER + 1);
  module.Acknowledge(1, false);
  module.End();
  // The module back from its own restart elsewhere: driven back by the restore.
  module.GoDown();
  module.GoUp(true, false);
  module.Acknowledge(0, false);
  module.End();
  // A set lost with the connection.
  Broker.Deliver("twinlink/10_0_0_5_5000/1/set", "ON");
  module.GoDown();
  // The window switched it while lent: adopted on its return, and said to be the loan's.
  module.GoUp(false, false);
  ASSERT_EQ(served.Lend(), TCommandResult::crOk);
  served.Return();
  module.GoUp(true, false);

  const std::string id = "10_0_0_5_5000 ";
  const std::string set = "(twinlink/10_0_0_5_5000/2/set)";
  EXPECT_EQ(audit, (std::vector<std::string>{
                       id + "ch1 toggle to off by alice (twinlinkctl, socket): ok",
                       id + "ch2 on by mqtt " + set + ": channel 2 is in a power cycle",
                       id + "ch2 reset 2 s by mqtt (twinlink/10_0_0_5_5000/2/reset): ok",
                       id + "ch1 off by restore (came back at Power On): ok",
                       id + "ch1 on by mqtt (twinlink/10_0_0_5_5000/1/set): connection lost "
                            "before the command was acknowledged",
                       id + "ch1 on by loan (switched while lent to the window): ok"}));
  std::vector<TPublished> published;
  for (const TPublished& sent : Broker.Sent)
    if (sent.Topic == "twinlink/10_0_0_5_5000/audit") published.push_back(sent);
  ASSERT_EQ(published.size(), audit.size());
  for (const TPublished& sent : published) EXPECT_FALSE(sent.Retained);
  EXPECT_EQ(published[0].Payload,
            R"({"action":"toggle","channel":1,"detail":"socket","module":"10_0_0_5_5000",)"
            R"("ok":true,"on":false,"result":"ok","seconds":null,)"
            R"("time":"2027-01-15T08:00:00.000Z","via":"twinlinkctl","who":"alice"})");
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/1/state"), "ON");
  EXPECT_EQ(Broker.Last("twinlink/10_0_0_5_5000/2/state"), "OFF");
}

// One of several instances: the modules its info lists are those it owns and reaches, or has
// lent. A standby takes over a module its owner's info stops listing, after the takeover wait and
// not when the owner lists it again meanwhile; an instance that lost a module doesn't take it back
// from the next owner that loses it too, until the module was reached somewhere.
TEST_F(BridgeTest, AModuleItsOwnerLostIsTakenOverButNeverGoesRound) {
  const size_t infoTimer = Timers.Count();  // the first the front-end makes
  Make({}, true, "rack-b");
  // rack-b's info as the broker has it once its wait (at most one a second) is over.
  const auto ownInfo = [&] {
    if (Timers.At(infoTimer).Active()) Timers.At(infoTimer).Fire();
    return Broker.Last("twinlink/instances/rack-b/info").value_or("");
  };
  TFakeModule& module = AddUnanswered();
  const std::string id = "10_0_0_5_5000";
  const auto info = [](const std::string& modules) { return R"({"modules":[)" + modules + "]}"; };
  const auto waiting = [this] {
    for (size_t n = 0; n < Timers.Count(); ++n)
      if (Timers.At(n).Active() && Timers.At(n).Ms == TAKEOVER_MS) return &Timers.At(n);
    return static_cast<TFakeTimer*>(nullptr);
  };
  Broker.Connect();
  Broker.Deliver("twinlink/instances/rack-a/status", "online", true);
  Broker.Deliver(Topic(id, "owner"), R"({"instance":"rack-a","counter":1})", true);
  Broker.Deliver("twinlink/instances/rack-a/info", info(R"(")" + id + R"(")"), true);
  Broker.Deliver("twinlink/instances/rack-b/sync", "");
  EXPECT_TRUE(module.TakeCalls().empty());  // standby: no connection
  EXPECT_FALSE(waiting());

  // rack-a lost it, then has it again within the wait: nothing taken.
  Broker.Deliver("twinlink/instances/rack-a/info", info(""), true);
  ASSERT_TRUE(waiting());
  Broker.Deliver("twinlink/instances/rack-a/info", info(R"(")" + id + R"(")"), true);
  EXPECT_FALSE(waiting());

  // Lost again: taken over at the end of the wait, but not listed until reached.
  Broker.Deliver("twinlink/instances/rack-a/info", info(""), true);
  waiting()->Fire();
  EXPECT_EQ(Broker.Last(Topic(id, "owner")), R"({"counter":2,"instance":"rack-b"})");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  EXPECT_EQ(ownInfo().find(id), std::string::npos);

  // Down here too; rack-c takes it, and loses it as well: rack-b doesn't take it back.
  Broker.Deliver("twinlink/instances/rack-c/status", "online", true);
  Broker.Deliver(Topic(id, "owner"), R"({"instance":"rack-c","counter":3})", true);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Stop"});
  Broker.Deliver("twinlink/instances/rack-c/info", info(""), true);
  EXPECT_FALSE(waiting());
  // Once rack-c reached it, its next loss is one rack-b may take over.
  Broker.Deliver("twinlink/instances/rack-c/info", info(R"(")" + id + R"(")"), true);
  Broker.Deliver("twinlink/instances/rack-c/info", info(""), true);
  ASSERT_TRUE(waiting());
  waiting()->Fire();
  EXPECT_EQ(Broker.Last(Topic(id, "owner")), R"({"counter":4,"instance":"rack-b"})");

  // Reached: listed; lent: still listed; back, listed once reached again; down: not listed.
  module.GoUp(false, false);
  EXPECT_NE(ownInfo().find(id), std::string::npos);
  EXPECT_EQ(Bridge->Member(id)->Lend(), TCommandResult::crOk);
  EXPECT_NE(ownInfo().find(id), std::string::npos);
  Bridge->Member(id)->Return();
  module.GoUp(false, false);
  EXPECT_NE(ownInfo().find(id), std::string::npos);
  module.GoDown();
  EXPECT_EQ(ownInfo().find(id), std::string::npos);
}

// One of several instances back on the broker after a split: nothing of a module goes out before
// the sync says whose it is, and one another instance claimed meanwhile is never published again
// from here (not at the sync, nor at Home Assistant's birth): no stale copy over its owner's.
TEST_F(BridgeTest, AModuleClaimedElsewhereDuringASplitIsNotRepublishedFromHere) {
  Make({}, true, "rack-b");
  TFakeModule& module = AddUnanswered();
  const std::string id = "10_0_0_5_5000";
  Broker.Connect();
  Broker.Deliver("twinlink/instances/rack-b/sync", "");
  module.GoUp(true, false);
  ASSERT_EQ(Broker.Last(Topic(id, "1/state")), "ON");
  const auto published = [&] {
    std::vector<std::string> topics;
    for (const TPublished& sent : Broker.Take())
      if (sent.Topic.find(id) != std::string::npos) topics.push_back(sent.Topic);
    return topics;
  };

  Broker.Drop();
  Broker.Take();
  Broker.Connect();
  EXPECT_EQ(published(), std::vector<std::string>{}) << "before the sync";
  Broker.Deliver("twinlink/instances/rack-c/status", "online", true);
  Broker.Deliver(Topic(id, "owner"), R"({"instance":"rack-c","counter":2})", true);
  Broker.Deliver("twinlink/instances/rack-b/sync", "");
  EXPECT_EQ(published(), std::vector<std::string>{}) << "at the sync";
  EXPECT_EQ(module.TakeCalls().back(), "Stop");
  Broker.Deliver("homeassistant/status", "online");
  EXPECT_EQ(published(), std::vector<std::string>{}) << "at Home Assistant's birth";

  // Held here again: everything of it is published.
  Broker.Deliver("twinlink/instances/rack-c/status", "offline", true);
  ASSERT_TRUE(Timers.At(Timers.Count() - 1).Active());
  Timers.At(Timers.Count() - 1).Fire();
  module.GoUp(true, false);
  const std::vector<std::string> again = published();
  EXPECT_NE(std::find(again.begin(), again.end(), Topic(id, "1/state")), again.end());
}
