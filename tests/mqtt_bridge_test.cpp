// The bridge's logic against a fake module and a recording broker: what is published and when,
// the per-module command queue, power cycles across a lost connection, refused commands, and
// everything published again when the broker returns or Home Assistant announces itself.
#include <gtest/gtest.h>

#include <map>

#include "mqtt/Bridge.h"
#include "support/FakeBridgeParts.h"
#include "support/FakeWindow.h"

namespace {

// Fixture that builds a real TBridge over a recording TFakeBroker. It passes factories so that
// each module and window the bridge creates is a fake the test can still reach afterwards.
class BridgeTest : public testing::Test {
 protected:
  // The module factory files each fake under its identity's Id. The window factory keeps the
  // dispatch function the bridge hands it, so a test can later feed that window's messages in by
  // hand. Members are initialised in declaration order, and FBridge is declared last, so Broker,
  // Fakes and Windows already exist when the bridge receives pointers and lambdas into them.
  BridgeTest()
      : FBridge(
            TTopics("twinlink"), &Broker,
            [this](const TModuleIdentity& identity) {
              auto module = std::make_unique<TFakeModule>();
              // The raw pointer stays valid only as long as the returned unique_ptr's owner keeps
              // the module alive.
              Fakes[identity.Id] = module.get();
              return module;
            },
            [this](std::function<void(TMessage&)> dispatch) {
              auto window = std::make_unique<TFakeWindow>();
              Windows.push_back({window.get(), std::move(dispatch)});
              return window;
            }) {}

  // Adds a module by address; returns its fake.
  TFakeModule& Add(const std::string& id = "m1", int port = 5000) {
    // Only the id and port vary between calls. Fakes.at throws std::out_of_range if the bridge
    // made no module for this id, so a refused address has to go through FBridge.Add directly.
    FBridge.Add({id, "", "10.0.0.5", port, std::nullopt});
    return *Fakes.at(id);
  }
  // The module's reset timer ticks.
  void Tick(int module, unsigned id) {
    // A timer message carrying the timer id, as the bridge's window would receive it.
    TMessage tick{WM_TIMER, id, 0};
    // Windows are numbered in creation order, so module 0 is the first module added. Calling at on
    // an index with no window throws.
    Windows.at(static_cast<size_t>(module)).Dispatch(tick);
  }
  TFakeWindow& Window(int module) { return *Windows.at(static_cast<size_t>(module)).Window; }
  std::vector<TPublished> Errors() {
    std::vector<TPublished> errors;
    for (const TPublished& sent : Broker.Sent)
      if (sent.Topic.size() > 6 && sent.Topic.ends_with("/error")) errors.push_back(sent);
    return errors;
  }

  struct TWindowEntry {
    TFakeWindow* Window;
    std::function<void(TMessage&)> Dispatch;
  };
  TFakeBroker Broker;
  std::map<std::string, TFakeModule*> Fakes;
  std::vector<TWindowEntry> Windows;
  // Declared after the fakes, so it is built after them and destroyed before them.
  TBridge FBridge;
};

TEST_F(BridgeTest, PublishesRetainedValuesOnceTheBrokerIsThere) {
  TFakeModule& module = Add();
  // Before Connect nothing reaches the broker, and the only call made on the module is Start.
  EXPECT_TRUE(Broker.Sent.empty());  // no broker yet: kept
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  module.GoUp(false, true);
  // Connect subscribes to the set, reset and read topics for any module and channel, plus Home
  // Assistant's status. The bridge's own online status is sent first.
  Broker.Connect();
  EXPECT_EQ(Broker.Filters, (std::vector<std::string>{"twinlink/+/+/set", "twinlink/+/+/reset",
                                                      "twinlink/+/read", "homeassistant/status"}));
  EXPECT_EQ(Broker.Sent.front(), (TPublished{"twinlink/bridge/status", "online", true}));
  std::map<std::string, std::string> sent;
  for (const TPublished& p : Broker.Sent) {
    EXPECT_TRUE(p.Retained) << p.Topic;
    sent[p.Topic] = p.Payload;
  }
  EXPECT_EQ(sent["twinlink/m1/status"], "online");
  // GoUp(false, true) leaves channel 1 OFF and channel 2 ON.
  EXPECT_EQ(sent["twinlink/m1/1/state"], "OFF");
  EXPECT_EQ(sent["twinlink/m1/2/state"], "ON");
  EXPECT_EQ(sent["twinlink/m1/1/mode"], "PO");
  EXPECT_EQ(sent["twinlink/m1/2/mode"], "NO");
  EXPECT_NE(sent["twinlink/m1/info"].find("\"configuration\":\"Twinlink / B13\""),
            std::string::npos);
  for (const char* config :
       {"homeassistant/switch/m1_1/config", "homeassistant/switch/m1_2/config",
        "homeassistant/button/m1_1_reset/config", "homeassistant/button/m1_2_reset/config"})
    EXPECT_EQ(sent.count(config), 1u) << config;
}

TEST_F(BridgeTest, StateChangesOnlyWithTheAcknowledge) {
  TFakeModule& module = Add();
  module.GoUp(false, false);
  Broker.Connect();
  // Clears start-up calls and publications, so the next expectations see only this command's
  // effect.
  module.TakeCalls();
  Broker.Take();
  Broker.Deliver("twinlink/m1/1/set", "ON");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 ON"});
  // The command alone publishes nothing. The state topic waits for the module's acknowledge and
  // the end of the command.
  EXPECT_TRUE(Broker.Sent.empty());
  module.Acknowledge(0, true);
  module.End();
  EXPECT_EQ(Broker.Take(), (std::vector<TPublished>{{"twinlink/m1/1/state", "ON", true}}));
  Broker.Deliver("twinlink/m1/1/set", "TOGGLE");  // from the acknowledged state
  // TOGGLE is resolved against the acknowledged ON, so it drives OFF.
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 OFF"});
}

TEST_F(BridgeTest, CommandsWaitTheirTurnAndSixteenMayWait) {
  TFakeModule& module = Add();
  module.GoUp();
  Broker.Connect();
  module.TakeCalls();
  Broker.Deliver("twinlink/m1/read", "");  // runs
  // The read is still running, so all sixteen sets wait in the module's queue and none reaches the
  // module yet.
  for (int i = 0; i < 16; ++i) Broker.Deliver("twinlink/m1/2/set", i % 2 ? "OFF" : "ON");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Read"});
  EXPECT_TRUE(Errors().empty());
  // A seventeenth waiting command is refused with a non-retained error that names the limit of 16.
  Broker.Deliver("twinlink/m1/1/set", "ON");
  EXPECT_EQ(
      Errors(),
      (std::vector<TPublished>{{"twinlink/m1/error", "too many commands waiting (16)", false}}));
  // Each End finishes the running command and starts the oldest waiting one: the read first, then
  // ON, OFF, ON and so on for channel 2.
  module.End();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 ON"});
  module.End();
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 OFF"});
  for (int i = 0; i < 14; ++i) module.End();
  EXPECT_EQ(module.TakeCalls().size(), 14u);
  // All sixteen drives have run and the queue is empty; the refused channel 1 command never
  // reached the module.
  module.End();
  EXPECT_TRUE(module.TakeCalls().empty());
}

TEST_F(BridgeTest, PowerCycleHoldsItsChannelAndFinishesAfterAReconnect) {
  TFakeModule& module = Add();
  module.GoUp(true, false);
  Broker.Connect();
  module.TakeCalls();
  // The payload is in seconds. After the acknowledge, the window's reset timer runs with a 2 ×
  // 1000 = 2000 ms period.
  Broker.Deliver("twinlink/m1/1/reset", "2");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"StartReset 1"});
  module.Acknowledge(0, false);
  module.End();
  EXPECT_EQ(Window(0).Period(RESET_TIMER), 2000u);
  // The channel refuses set and reset meanwhile; the other channel goes on.
  Broker.Deliver("twinlink/m1/1/set", "ON");
  Broker.Deliver("twinlink/m1/1/reset", "");
  Broker.Deliver("twinlink/m1/2/set", "ON");
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 2 ON"});
  module.End();
  // There are two errors, one for the set and one for the reset on channel 1; the channel 2 set
  // ran normally.
  EXPECT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[0].Payload, "channel 1 is in a power cycle");
  // The connection drops during the wait; the wait ends while it is down.
  module.GoDown();
  EXPECT_EQ(Broker.Last("twinlink/m1/status"), "offline");
  // The timer fires while the module is offline. The timer stops, but no call is made until the
  // connection returns.
  Tick(0, RESET_TIMER);
  EXPECT_FALSE(Window(0).Running(RESET_TIMER));
  EXPECT_TRUE(module.TakeCalls().empty());
  module.GoUp(false, true);
  EXPECT_EQ(Broker.Last("twinlink/m1/status"), "online");
  // On return the pending power cycle is finished first, with FinishReset for channel 1.
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"FinishReset 1"});
  module.Acknowledge(0, true);
  module.End();
  EXPECT_EQ(Broker.Last("twinlink/m1/1/state"), "ON");
  Broker.Deliver("twinlink/m1/1/set", "OFF");  // the channel is free again
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Drive 1 OFF"});
}

TEST_F(BridgeTest, BadCommandsChangeNothingAndSayWhy) {
  TFakeModule& module = Add();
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
      {"twinlink/m1/1/set", "MAYBE", "twinlink/m1/error",
       "set: unknown payload 'MAYBE' (ON, OFF or TOGGLE)"},
      {"twinlink/m1/1/set", "", "twinlink/m1/error", "set: unknown payload '' (ON, OFF or TOGGLE)"},
      {"twinlink/m1/2/reset", "0", "twinlink/m1/error",
       "reset: '0' is not a number of seconds from 1 to 3600"},
      {"twinlink/m1/2/reset", "3601", "twinlink/m1/error",
       "reset: '3601' is not a number of seconds from 1 to 3600"},
      {"twinlink/m1/2/reset", "ten", "twinlink/m1/error",
       "reset: 'ten' is not a number of seconds from 1 to 3600"},
      {"twinlink/m1/3/set", "ON", "twinlink/m1/error", "unknown channel '3' (1 or 2)"},
      {"twinlink/nosuch/1/set", "ON", "twinlink/nosuch/error", "unknown module 'nosuch'"},
      {"twinlink/nosuch/read", "", "twinlink/nosuch/error", "unknown module 'nosuch'"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Topic) + " " + row.Payload);
    // Publications are cleared before each row, so exactly one error is expected for each refused
    // command.
    Broker.Take();
    Broker.Deliver(row.Topic, row.Payload);
    EXPECT_EQ(Broker.Take(), (std::vector<TPublished>{{row.ErrorTopic, row.Reason, false}}));
    EXPECT_TRUE(module.TakeCalls().empty());
  }
  // Offline modules refuse too, rather than surprise later.
  module.GoDown();
  Broker.Take();
  Broker.Deliver("twinlink/m1/1/set", "ON");
  EXPECT_EQ(Broker.Take(),
            (std::vector<TPublished>{{"twinlink/m1/error", "module is offline", false}}));
  EXPECT_TRUE(module.TakeCalls().empty());
}

TEST_F(BridgeTest, RepublishesOnBrokerReturnAndHomeAssistantBirth) {
  TFakeModule& module = Add();
  module.GoUp(false, false);
  Broker.Connect();
  Broker.Deliver("twinlink/m1/2/set", "ON");
  // The broker goes away while channel 2's ON is still waiting for its acknowledge.
  Broker.Drop();
  // Acknowledged while the broker is away: nothing can be sent, the value is kept.
  module.Acknowledge(1, true);
  module.End();
  module.GoDown();
  module.GoUp(false, true);
  // Discards anything sent before the reconnect, so back holds only what the return produced.
  Broker.Take();
  Broker.Connect();
  const std::vector<TPublished> back = Broker.Take();
  EXPECT_EQ(back.front(), (TPublished{"twinlink/bridge/status", "online", true}));
  // The republish is exactly the bridge's retained map, each topic with its payload and the
  // retained flag.
  EXPECT_EQ(back.size(), FBridge.Retained().size());
  for (const auto& [topic, payload] : FBridge.Retained())
    EXPECT_NE(std::find(back.begin(), back.end(), TPublished{topic, payload, true}), back.end())
        << topic;
  EXPECT_EQ(FBridge.Retained().at("twinlink/m1/2/state"), "ON");
  Broker.Deliver("homeassistant/status", "offline");
  // An "offline" from Home Assistant triggers nothing. An "online" resends the same sequence that
  // the broker's return produced.
  EXPECT_TRUE(Broker.Take().empty());
  Broker.Deliver("homeassistant/status", "online");
  EXPECT_EQ(Broker.Take(), back);
}

TEST_F(BridgeTest, ShutdownPublishesEveryoneOffline) {
  TFakeModule& first = Add("m1", 5000);
  TFakeModule& second = Add("m2", 5001);
  // m3 has the same address and port as m2, so Add returns nullptr and no module is made.
  EXPECT_EQ(FBridge.Add({"m3", "", "10.0.0.5", 5001, std::nullopt}), nullptr);  // same address
  first.GoUp();
  second.GoUp();
  Broker.Connect();
  Broker.Take();
  FBridge.Shutdown();
  // Each module's offline status goes out in the order the modules were added, and the bridge's
  // own status comes last.
  EXPECT_EQ(Broker.Take(), (std::vector<TPublished>{{"twinlink/m1/status", "offline", true},
                                                    {"twinlink/m2/status", "offline", true},
                                                    {"twinlink/bridge/status", "offline", true}}));
  // Stop is the last call made on the module.
  EXPECT_EQ(first.Calls.back(), "Stop");
}

}  // namespace
