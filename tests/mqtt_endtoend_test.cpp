// The bridge as a user runs it, in the test's private network namespace: a real mosquitto on a
// free loopback port, twinlink-sim playing three modules (answering searches on loopback, so the
// bridge learns their MACs), build/twinlinkd between them, and a libmosquitto client that
// watches and commands. Two modules that trade addresses run in a peer namespace. Every wait is
// bounded.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "link/Frames.h"
#include "support/EventLoop.h"
#include "support/MqttBroker.h"
#include "support/NetNamespace.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"

namespace {

// E0: channel 1 PO, channel 2 NO; E5: NC, PF; EC: PO, PO. The simulator's MACs by index:
// 02:54:4C:01:A0:00, :01, :02.
const std::vector<std::string> CODES{"E0", "E5", "EC"};

// Pin command frames the simulator received for one module.
std::vector<uint8_t> PinCommands(const TSimProcess& sim, int module) {
  // Scans the bytes the simulator received for IAC SB COM_PORT_OPTION PIN_COMMAND and keeps the
  // byte after each match. A position is only examined when at least six more bytes follow it.
  std::vector<uint8_t> commands;
  const std::vector<uint8_t> in = sim.Bytes("in", module);
  for (size_t i = 0; i + 6 < in.size(); ++i)
    if (in[i] == IAC && in[i + 1] == SB && in[i + 2] == COM_PORT_OPTION && in[i + 3] == PIN_COMMAND)
      commands.push_back(in[i + 4]);
  return commands;
}

// Fixture that runs a broker, the simulator, the bridge binary and a watching client. SetUp blocks
// until the bridge reports every module online.
class MqttEndToEnd : public testing::Test {
 protected:
  // Skips the test, rather than failing it, when there is no private network or no mosquitto.
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
    TMqttBrokerOptions options;
    options.Persistent = Persistent;
    Broker = std::make_unique<TMqttBroker>(options);
    ASSERT_TRUE(Broker->Ready()) << Broker->Error();
    // Each simulated module gets port 0. The ports actually used are read back into Ports, so
    // StartSim(Ports) can bring modules back where the bridge's --module arguments still point.
    StartSim({0, 0, 0});
    for (size_t i = 0; i < CODES.size(); ++i) Ports.push_back(Sim->Port(i));
    // The window's settings file names the modules by MAC.
    std::string settings;
    // For i = 1 this writes "[Rack1]\r\nMAC=02:54:4c:01:a0:01\r\nName=Rack 5\r\n". The names run
    // from Rack 4 to Rack 6, which RetainedTopicsAfterStart checks in each module's info.
    for (size_t i = 0; i < CODES.size(); ++i)
      settings += "[Rack" + std::to_string(i) + "]\r\nMAC=02:54:4c:01:a0:0" + std::to_string(i) +
                  "\r\nName=Rack " + std::to_string(4 + i) + "\r\n";
    WriteFile(Logs.File("twinlink-control.ini"), settings);
    std::vector<std::string> args{TWINLINK_BUILD_DIR "/twinlinkd",
                                  "--socket",
                                  Logs.File("api.sock"),
                                  "--broker",
                                  Broker->Url(),
                                  "--settings",
                                  Logs.File("twinlink-control.ini"),
                                  "--log",
                                  Logs.File("events.log")};
    for (int port : Ports)
      args.insert(args.end(), {"--module", "127.0.0.1:" + std::to_string(port)});
    Bridge = std::make_unique<TChildProcess>(args, Logs.File("bridge.log"));
    ASSERT_TRUE(Bridge->Started());
    // The watcher subscribes before the wait below, so it records every status change from here
    // on.
    Client = Watch("watcher");
    for (size_t i = 0; i < CODES.size(); ++i)
      ASSERT_TRUE(Client->WaitForValue(Topic(i, "status"), "online")) << BridgeLog();
  }

  // Destroys any previous simulator before a new one starts with the given ports, where port 0
  // lets each module take a free port.
  void StartSim(const std::vector<int>& ports) {
    std::vector<std::string> args{"--udp", "127.0.0.1"};
    for (size_t i = 0; i < CODES.size(); ++i)
      args.insert(args.end(),
                  {"--module", "code=" + CODES[i] + ",port=" + std::to_string(ports[i])});
    Sim.reset();
    Sim = std::make_unique<TSimProcess>(args);
    ASSERT_TRUE(Sim->Ready()) << Sim->Error();
  }

  // Both prefixes are watched, so the client's history covers the bridge's own topics and the
  // discovery configs.
  std::unique_ptr<TMqttClient> Watch(const std::string& id) {
    auto client = std::make_unique<TMqttClient>(Broker->Port(), id);
    EXPECT_TRUE(client->Connected());
    client->Subscribe("twinlink/#");
    client->Subscribe("homeassistant/#");
    return client;
  }

  // The MAC without colons, in lowercase. For example, module 2 gives 02544c01a002; this only
  // holds for single-digit indices.
  std::string Id(size_t module) const { return "02544c01a00" + std::to_string(module); }
  std::string Topic(size_t module, const std::string& leaf) const {
    return "twinlink/" + Id(module) + "/" + leaf;
  }
  std::string BridgeLog() const { return "bridge log:\n" + ReadFile(Logs.File("bridge.log")); }
  // Forwards to the free function with this fixture's current simulator, so it reads the restarted
  // simulator after StartSim.
  std::vector<uint8_t> PinCommands(int module) const { return ::PinCommands(*Sim, module); }

  // Read by SetUp, so a derived fixture must set it in its constructor.
  bool Persistent = false;  // the broker keeps retained values across a restart
  TTempDir Logs;
  std::unique_ptr<TMqttBroker> Broker;
  std::unique_ptr<TSimProcess> Sim;
  std::vector<int> Ports;
  std::unique_ptr<TChildProcess> Bridge;
  std::unique_ptr<TMqttClient> Client;
};

TEST_F(MqttEndToEnd, RetainedTopicsAfterStart) {
  auto late = Watch("late");  // subscribes after everything was published: retained values only
  // That is 1 + 3 × 10 = 31 messages: the bridge status plus ten per module (status, info, and two
  // each of mode, state, switch config and button config).
  ASSERT_TRUE(late->WaitFor([](const auto& messages) { return messages.size() >= 1 + 3 * 10; }));
  EXPECT_EQ(late->Last("twinlink/bridge/status"), "online");
  const char* modes[3][2] = {{"PO", "NO"}, {"NC", "PF"}, {"PO", "PO"}};
  const char* configurations[3] = {"Twinlink / B13", "Twinlink / B42", "Twinlink / B11"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(Id(i));
    EXPECT_EQ(late->Last(Topic(i, "status")), "online");
    const std::string info = late->Last(Topic(i, "info")).value_or("");
    EXPECT_NE(info.find("\"code\":\"" + CODES[i] + "\""), std::string::npos) << info;
    EXPECT_NE(info.find(configurations[i]), std::string::npos) << info;
    EXPECT_NE(info.find("\"name\":\"Rack " + std::to_string(4 + i) + "\""), std::string::npos)
        << info;
    EXPECT_NE(info.find("\"port\":" + std::to_string(Ports[i])), std::string::npos) << info;
    for (int channel = 0; channel < 2; ++channel) {
      const std::string number = std::to_string(channel + 1);
      EXPECT_EQ(late->Last(Topic(i, number + "/mode")), modes[i][channel]);
      const auto state = late->Last(Topic(i, number + "/state"));
      EXPECT_TRUE(state == "ON" || state == "OFF") << number;
      const auto config = late->Last("homeassistant/switch/" + Id(i) + "_" + number + "/config");
      ASSERT_TRUE(config.has_value());
      EXPECT_NE(config->find("\"model\":\"" + std::string(configurations[i]) + "\""),
                std::string::npos);
      EXPECT_TRUE(late->Last("homeassistant/button/" + Id(i) + "_" + number + "_reset/config"));
    }
  }
  // A client that subscribes late receives only retained messages, so every one it saw must carry
  // the flag.
  for (const TMqttMessage& message : late->Messages())
    EXPECT_TRUE(message.Retained) << message.Topic;
}

TEST_F(MqttEndToEnd, SetSwitchesTheModuleAndTheStateFollows) {
  const std::string state = Topic(0, "1/state");
  // If no state was seen yet, Last is empty and compares unequal to "ON", so the test drives ON.
  const bool wasOn = Client->Last(state) == "ON";
  const size_t before = PinCommands(0).size();
  // WaitForValue only considers messages after from, so an earlier identical value cannot satisfy
  // the wait.
  size_t from = Client->Count();
  Client->Publish(Topic(0, "1/set"), wasOn ? "OFF" : "ON");
  ASSERT_TRUE(Client->WaitForValue(state, wasOn ? "OFF" : "ON", from)) << BridgeLog();
  // Channel 1's relay command (25 or 15), then its LED.
  ASSERT_TRUE(
      Sim->WaitForTranscript([&](const auto&) { return PinCommands(0).size() >= before + 2; }));
  const std::vector<uint8_t> commands = PinCommands(0);
  EXPECT_EQ(commands[before], wasOn ? 0x25 : 0x15);  // PO: on is the relay pin Lo
  // The event log names the module and says what was sent, as the window's log does.
  EXPECT_NE(ReadFile(Logs.File("events.log"))
                .find("127.0.0.1:" + std::to_string(Ports[0]) + ": Channel 1 set POWER from " +
                      (wasOn ? "ON to OFF" : "OFF to ON")),
            std::string::npos)
      << ReadFile(Logs.File("events.log"));
  from = Client->Count();
  Client->Publish(Topic(0, "1/set"), "TOGGLE");
  // TOGGLE starts from the state just reached, so it returns channel 1 to wasOn.
  EXPECT_TRUE(Client->WaitForValue(state, wasOn ? "ON" : "OFF", from)) << BridgeLog();
}

TEST_F(MqttEndToEnd, PowerCycleOfOneSecond) {
  const std::string state = Topic(1, "2/state");  // E5 channel 2: PF
  const std::string start = Client->Last(state).value_or("?");
  const std::string other = start == "ON" ? "OFF" : "ON";
  const size_t before = PinCommands(1).size();
  const size_t from = Client->Count();
  Client->Publish(Topic(1, "2/reset"), "1");
  // The first wait sees the channel leave its start value. The second, counted from reached, sees
  // it come back after the one-second cycle.
  ASSERT_TRUE(Client->WaitForValue(state, other, from, WAIT_MS)) << BridgeLog();
  const size_t reached = Client->Count();
  ASSERT_TRUE(Client->WaitForValue(state, start, reached, WAIT_MS)) << BridgeLog();
  const std::vector<uint8_t> commands = PinCommands(1);
  std::vector<uint8_t> relay;
  // Counts only channel 2's relay commands sent since the reset. Exactly two are expected, per the
  // comment below.
  for (size_t i = before; i < commands.size(); ++i)
    if (commands[i] == 0x26 || commands[i] == 0x16) relay.push_back(commands[i]);
  EXPECT_EQ(relay.size(), 2u);  // to the reset level and back
}

TEST_F(MqttEndToEnd, PowerCycleFinishesOnceTheDroppedConnectionReturns) {
  const std::string state = Topic(1, "2/state");  // E5 channel 2: PF, restored by 26
  const std::string start = Client->Last(state).value_or("?");
  size_t from = Client->Count();
  Client->Publish(Topic(1, "2/reset"), "2");
  ASSERT_TRUE(Client->WaitForValue(state, start == "ON" ? "OFF" : "ON", from)) << BridgeLog();
  from = Client->Count();
  // Stopping the simulator while the two-second wait is running takes every module offline.
  Sim->Stop();  // during the wait
  ASSERT_TRUE(Client->WaitForValue(Topic(1, "status"), "offline", from)) << BridgeLog();
  // Reusing Ports lets the bridge reconnect to the addresses it was started with.
  StartSim(Ports);  // a fresh module, its pins at their start
  ASSERT_TRUE(Client->WaitForValue(Topic(1, "status"), "online", from, WAIT_MS)) << BridgeLog();
  // The new simulator's transcript starts empty, so any 0x26 found there was sent after the
  // reconnect.
  ASSERT_TRUE(Sim->WaitForTranscript([&](const auto&) {
    const std::vector<uint8_t> commands = PinCommands(1);
    return std::find(commands.begin(), commands.end(), 0x26) != commands.end();
  })) << BridgeLog();
  EXPECT_TRUE(Client->WaitForValue(state, start, from)) << BridgeLog();
}

TEST_F(MqttEndToEnd, ModuleConnectionsDropAndReturnWithFreshStates) {
  Sim->Stop();
  for (size_t i = 0; i < 3; ++i)
    ASSERT_TRUE(Client->WaitForValue(Topic(i, "status"), "offline", 0, WAIT_MS)) << BridgeLog();
  const size_t from = Client->Count();
  StartSim(Ports);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(Client->WaitForValue(Topic(i, "status"), "online", from, WAIT_MS)) << BridgeLog();
    // Read again: both states published after the return.
    EXPECT_TRUE(Client->WaitFor([&](const auto& messages) {
      std::set<std::string> states;
      for (size_t m = from; m < messages.size(); ++m)
        if (messages[m].Topic == Topic(i, "1/state") || messages[m].Topic == Topic(i, "2/state"))
          states.insert(messages[m].Topic);
      return states.size() == 2;
    }));
  }
  // And they work again.
  const size_t again = Client->Count();
  // Drives channel 2 of the third module to the opposite of its last state, and any new state
  // message counts as an answer.
  Client->Publish(Topic(2, "2/set"), Client->Last(Topic(2, "2/state")) == "ON" ? "OFF" : "ON");
  EXPECT_TRUE(Client->WaitFor([&](const auto& messages) {
    for (size_t m = again; m < messages.size(); ++m)
      if (messages[m].Topic == Topic(2, "2/state")) return true;
    return false;
  })) << BridgeLog();
}

TEST_F(MqttEndToEnd, BrokerRestartGetsEverythingRepublished) {
  // The watcher is closed before the broker stops, and a new one is made after the restart.
  Client.reset();
  Broker->Stop();  // no persistence: every retained value is gone with it
  ASSERT_TRUE(Broker->Start()) << Broker->Error();
  auto fresh = Watch("after-restart");
  // The same 31-message threshold as after start-up. The bridge has to reconnect and republish
  // before a new subscriber can receive the retained values.
  ASSERT_TRUE(
      fresh->WaitFor([](const auto& messages) { return messages.size() >= 1 + 3 * 10; }, WAIT_MS))
      << BridgeLog();
  EXPECT_EQ(fresh->Last("twinlink/bridge/status"), "online");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fresh->Last(Topic(i, "status")), "online");
    EXPECT_TRUE(fresh->Last(Topic(i, "1/state")));
    EXPECT_TRUE(fresh->Last(Topic(i, "2/state")));
    EXPECT_TRUE(fresh->Last("homeassistant/switch/" + Id(i) + "_1/config"));
  }
  // Subscriptions are back too.
  const size_t from = fresh->Count();
  // An invalid payload only draws an error if the bridge received it, which shows it subscribed
  // again after the restart.
  fresh->Publish(Topic(0, "2/set"), "MAYBE");
  EXPECT_TRUE(fresh->WaitFor([&](const auto& messages) {
    // The newest message must be the error, not merely any message after from.
    return messages.size() > from && messages.back().Topic == Topic(0, "error");
  }));
}

TEST_F(MqttEndToEnd, BadCommandsSayWhyAndADayLongPowerCycleIsTaken) {
  struct TRow {
    std::string Topic;
    const char* Payload;
    std::string ErrorTopic;
    const char* Reason;
  };
  const std::vector<TRow> rows{
      {Topic(0, "1/set"), "MAYBE", Topic(0, "error"),
       "set: unknown payload 'MAYBE' (ON, OFF or TOGGLE)"},
      {Topic(1, "2/reset"), "0", Topic(1, "error"),
       "reset: '0': seconds must be a whole number from 1 to 86400"},
      {Topic(1, "1/reset"), "86401", Topic(1, "error"),
       "reset: '86401': seconds must be a whole number from 1 to 86400"},
      {Topic(2, "3/set"), "ON", Topic(2, "error"), "unknown channel '3' (1 or 2)"},
      {"twinlink/nosuchmodule/1/set", "ON", "twinlink/nosuchmodule/error",
       "unknown module 'nosuchmodule'"},
  };
  std::vector<size_t> commands;
  // Pin command counts before the rows, so the check after them shows no refused command reached
  // any module.
  for (int i = 0; i < 3; ++i) commands.push_back(PinCommands(i).size());
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Topic + " " + row.Payload);
    const size_t from = Client->Count();
    Client->Publish(row.Topic, row.Payload);
    ASSERT_TRUE(Client->WaitFor([&](const auto& messages) {
      for (size_t m = from; m < messages.size(); ++m)
        if (messages[m].Topic == row.ErrorTopic) return true;
      return false;
    }));
    for (size_t m = from; m < Client->Count(); ++m) {
      const TMqttMessage& message = Client->Messages()[m];
      if (message.Topic != row.ErrorTopic) continue;
      EXPECT_EQ(message.Payload, row.Reason);
      EXPECT_FALSE(message.Retained);
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PinCommands(i).size(), commands[i]) << i;
  const std::string log = ReadFile(Logs.File("bridge.log"));
  size_t warnings = 0;
  // Counts occurrences of "warning" in the bridge log. The test expects exactly one per row, so
  // any other warning in the run fails it.
  for (size_t at = log.find("warning"); at != std::string::npos; at = log.find("warning", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, rows.size()) << log;

  // The longest power cycle is taken: it starts, and its retained cycle names its seconds.
  const size_t from = Client->Count();
  // 86400 is the top of the range named in the rows above, so it must be accepted rather than
  // refused.
  Client->Publish(Topic(2, "1/reset"), "86400");
  ASSERT_TRUE(Client->WaitFor([&](const auto& messages) {
    for (size_t m = from; m < messages.size(); ++m)
      if (messages[m].Topic == Topic(2, "1/cycle") &&
          messages[m].Payload.find(R"("seconds":86400)") != std::string::npos)
        return true;
    return false;
  })) << BridgeLog();
  // Nothing after the long reset may be an error for that module.
  for (size_t m = from; m < Client->Count(); ++m)
    EXPECT_NE(Client->Messages()[m].Topic, Topic(2, "error")) << Client->Messages()[m].Payload;
}

TEST_F(MqttEndToEnd, HomeAssistantBirthGetsDiscoveryAgain) {
  const auto configs = [](const std::vector<TMqttMessage>& messages, size_t from) {
    size_t count = 0;
    for (size_t m = from; m < messages.size(); ++m)
      if (messages[m].Topic.rfind("homeassistant/", 0) == 0 &&
          messages[m].Topic.ends_with("/config"))
        ++count;
    return count;
  };
  const size_t from = Client->Count();
  Client->Publish("homeassistant/status", "online");
  // That is 3 modules × 2 channels × (switch + reset button) = 12 configs, published again after
  // the birth message.
  EXPECT_TRUE(Client->WaitFor([&](const auto& messages) { return configs(messages, from) >= 12; }));
  EXPECT_EQ(Client->Last("twinlink/bridge/status"), "online");
}

TEST_F(MqttEndToEnd, StopAndCrashBothLeaveOffline) {
  const size_t from = Client->Count();
  // A SIGTERM stop must exit with 0 and leave the bridge and every module offline.
  EXPECT_EQ(Bridge->Stop(SIGTERM), 0) << BridgeLog();
  EXPECT_TRUE(Client->WaitForValue("twinlink/bridge/status", "offline", from));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Client->Last(Topic(i, "status")), "offline");

  // A bridge that dies unannounced leaves its will.
  std::vector<std::string> args{TWINLINK_BUILD_DIR "/twinlinkd",
                                "--socket",
                                Logs.File("api2.sock"),
                                "--broker",
                                Broker->Url(),
                                "--log",
                                Logs.File("events2.log"),
                                "--settings",
                                Logs.File("twinlink-control.ini"),
                                "--module",
                                "127.0.0.1:" + std::to_string(Ports[0])};
  // The new bridge writes to the same bridge.log, so BridgeLog shows both runs.
  Bridge = std::make_unique<TChildProcess>(args, Logs.File("bridge.log"));
  const size_t started = Client->Count();
  ASSERT_TRUE(Client->WaitForValue(Topic(0, "status"), "online", started)) << BridgeLog();
  const size_t killed = Client->Count();
  // A SIGKILL leaves the bridge no chance to publish, so the offline comes from the broker's will.
  Bridge->Stop(SIGKILL);
  EXPECT_TRUE(Client->WaitForValue("twinlink/bridge/status", "offline", killed, WAIT_MS));
}

class MqttEndToEndPersistent : public MqttEndToEnd {
 protected:
  // Set in the constructor because SetUp reads it when it creates the broker.
  MqttEndToEndPersistent() { Persistent = true; }
};

TEST_F(MqttEndToEndPersistent, ARetainedCommandIsNotRunAgainWhenTheBrokerReturns) {
  const std::string state = Topic(0, "1/state");
  const bool wasOn = Client->Last(state) == "ON";
  const size_t before = PinCommands(0).size();
  // Published retained, but sent now: it runs, once.
  size_t from = Client->Count();
  // The last argument publishes this command retained.
  Client->Publish(Topic(0, "1/set"), wasOn ? "OFF" : "ON", true);
  ASSERT_TRUE(Client->WaitForValue(state, wasOn ? "OFF" : "ON", from)) << BridgeLog();
  from = Client->Count();
  // Sent without retain, so the broker still holds the first, retained payload on the set topic.
  Client->Publish(Topic(0, "1/set"), wasOn ? "ON" : "OFF");
  ASSERT_TRUE(Client->WaitForValue(state, wasOn ? "ON" : "OFF", from)) << BridgeLog();
  ASSERT_TRUE(Sim->WaitForTranscript([&](const auto&) {
    // Relay and LED for each of the two sets, so commands counts both.
    return PinCommands(0).size() >= before + 4;  // relay and LED, twice
  }));
  const size_t commands = PinCommands(0).size();

  Client.reset();
  Broker->Stop();  // the broker keeps the retained command and hands it over again
  ASSERT_TRUE(Broker->Start()) << Broker->Error();
  auto watcher = Watch("after-restart");
  const std::string reason = "retained command on " + Topic(0, "1/set") +
                             " ignored: publish commands without the "
                             "retain flag";
  // Counts from 0 because this watcher is new. The error text names the set topic and the retain
  // flag.
  ASSERT_TRUE(watcher->WaitForValue(Topic(0, "error"), reason, 0, WAIT_MS)) << BridgeLog();
  EXPECT_TRUE(WaitUntil(
      [&] { return ReadFile(Logs.File("bridge.log")).find(reason) != std::string::npos; }));
  bool kept = false;
  for (const TMqttMessage& message : watcher->Messages())
    kept = kept || (message.Topic == Topic(0, "1/set") && message.Retained);
  EXPECT_TRUE(kept);  // the broker did keep it
  // No pin command was sent after the restart, so the channel still holds the second command's
  // value.
  EXPECT_EQ(PinCommands(0).size(), commands);
  EXPECT_EQ(watcher->Last(state), wasOn ? "ON" : "OFF");
}

// Two modules on a network of their own trade addresses between two searches, as DHCP may make
// them do: each ID follows its MAC, and every command reaches the module with that MAC.
TEST(MqttEndToEndNetwork, ModulesThatTradeAddressesAreDrivenByMac) {
  if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
  // One peer namespace. PeerAddress(0) and PeerAddress(1) give the two module addresses.
  TNetNamespace net(1);
  REQUIRE_NET_NAMESPACE(net);
  TTempDir folder;
  TMqttBroker broker;
  ASSERT_TRUE(broker.Ready()) << broker.Error();
  const std::string first = net.PeerAddress(0), second = net.PeerAddress(1);
  const std::string macA = "02:54:4C:01:A0:0A", idA = "02544c01a00a";
  const std::string macB = "02:54:4C:01:A0:0B", idB = "02544c01a00b";
  // The simulator's module 0 is A, module 1 is B.
  const auto modulesAt = [&](const std::string& addressA, const std::string& addressB) {
    std::vector<std::string> args{"--udp"};
    for (const auto& [mac, address] : {std::pair{macA, addressA}, std::pair{macB, addressB}})
      args.insert(args.end(), {"--module", "code=E0,mac=" + mac + ",ip=" + address +
                                               ",listen=" + address + ",port=5000"});
    return std::make_unique<TSimProcess>(args, net.InPeer({}));
  };
  auto modules = modulesAt(first, second);
  ASSERT_TRUE(modules->Ready()) << modules->Error();
  // The bridge is configured by the two addresses only; with a two-second discovery interval it
  // learns which MAC answers at each.
  TChildProcess bridge({TWINLINK_BUILD_DIR "/twinlinkd", "--socket", folder.File("api.sock"),
                        "--broker", broker.Url(), "--settings", folder.File("twinlink-control.ini"),
                        "--log", folder.File("events.log"), "--module", first + ":5000", "--module",
                        second + ":5000", "--discovery-interval", "2"},
                       folder.File("bridge.log"));
  ASSERT_TRUE(bridge.Started());
  const auto log = [&] { return "bridge log:\n" + ReadFile(folder.File("bridge.log")); };
  TMqttClient client(broker.Port(), "watcher");
  client.Subscribe("twinlink/#");
  const auto topic = [](const std::string& id, const std::string& leaf) {
    return "twinlink/" + id + "/" + leaf;
  };
  // The module's info names the address, and it is online there (after message `from`).
  const auto onlineAt = [&](const std::string& id, const std::string& address, size_t from) {
    return client.WaitFor(
        [&](const std::vector<TMqttMessage>& messages) {
          bool there = false, online = false;
          for (size_t m = from; m < messages.size(); ++m) {
            if (messages[m].Topic == topic(id, "info"))
              there =
                  messages[m].Payload.find("\"address\":\"" + address + "\"") != std::string::npos;
            if (messages[m].Topic == topic(id, "status")) online = messages[m].Payload == "online";
          }
          return there && online;
        },
        15000);
  };
  // A set of channel 1 through the ID: the module with its MAC switches, the other gets nothing.
  const auto switches = [&](const std::string& id, int module) {
    const std::vector<size_t> before{PinCommands(*modules, 0).size(),
                                     PinCommands(*modules, 1).size()};
    const std::string to = client.Last(topic(id, "1/state")) == "ON" ? "OFF" : "ON";
    const size_t from = client.Count();
    client.Publish(topic(id, "1/set"), to);
    if (!client.WaitForValue(topic(id, "1/state"), to, from)) return false;
    if (!modules->WaitForTranscript([&](const auto&) {
          return PinCommands(*modules, module).size() >= before[module] + 2;
        }))
      return false;
    return PinCommands(*modules, 1 - module).size() == before[1 - module];
  };
  ASSERT_TRUE(onlineAt(idA, first, 0)) << log();
  ASSERT_TRUE(onlineAt(idB, second, 0)) << log();
  EXPECT_TRUE(switches(idA, 0)) << log();
  EXPECT_TRUE(switches(idB, 1)) << log();

  const size_t swapped = client.Count();
  modules->Stop();
  // The same MACs, with their addresses swapped.
  modules = modulesAt(second, first);
  ASSERT_TRUE(modules->Ready()) << modules->Error();
  ASSERT_TRUE(onlineAt(idA, second, swapped)) << log();
  ASSERT_TRUE(onlineAt(idB, first, swapped)) << log();
  // The new simulators are modules after their own restart: channel 1 at its start level, driven
  // back to ON, where each was switched last.
  for (const std::string& id : {idA, idB}) {
    // Each restarted module reports channel 1 at Power Off, and the bridge logs restoring it to
    // Power On.
    EXPECT_TRUE(WaitUntil([&] {
      return log().find(id + ": came back with channel 1 at Power Off; restored Power On") !=
             std::string::npos;
    })) << log();
    EXPECT_TRUE(client.WaitForValue(topic(id, "1/state"), "ON", swapped)) << log();
  }
  // After the swap, commands addressed by each ID must still reach the simulator module with that
  // MAC.
  EXPECT_TRUE(switches(idA, 0)) << log();
  EXPECT_TRUE(switches(idB, 1)) << log();
  EXPECT_TRUE(switches(idA, 0)) << log();
  // The log has to record at least one module as moved.
  EXPECT_NE(log().find("moved from"), std::string::npos) << log();
}

// Modules that nobody configured, answering a search: taken on only with adopt = all, and then
// only up to max-modules (said once in the log, however many searches follow).
TEST(MqttEndToEndNetwork, SearchesAdoptUnknownModulesOnlyWhenToldAndUpToTheCap) {
  if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
  // These peer addresses are separate from the other namespace test's.
  TNetNamespace net(2);
  REQUIRE_NET_NAMESPACE(net);
  TMqttBroker broker;
  ASSERT_TRUE(broker.Ready()) << broker.Error();
  std::vector<std::string> args{"--udp"};
  for (int i = 0; i < 3; ++i)
    args.insert(args.end(), {"--module", "code=E0,ip=" + net.PeerAddress(i) +
                                             ",listen=" + net.PeerAddress(i) + ",port=5000"});
  TSimProcess modules(args, net.InPeer({}));
  ASSERT_TRUE(modules.Ready()) << modules.Error();
  // Set before the bridge starts so the child process inherits it; it is unset after both rows.
  setenv("QT_LOGGING_RULES", "twinlink.fleet.debug=true", 1);  // the fleet's searches, logged
  struct TRow {
    const char* Adopt;
    size_t Online;
    const char* Line;  // logged once
  };
  // With known, only the configured module comes online. With all, a second one is adopted and the
  // cap of 2 stops the third.
  for (const TRow& row : {TRow{"known", 1, "not adopted: [discovery] adopt = known"},
                          TRow{"all", 2, "[discovery] max-modules = 2 reached"}}) {
    SCOPED_TRACE(row.Adopt);
    TTempDir folder;
    // Only PeerAddress(0) is configured. The search interval is 1 second, the adopt value comes
    // from the row, and max-modules is 2.
    WriteFile(folder.File("bridge.ini"),
              "[broker]\nurl = " + broker.Url() + "\n[modules]\naddresses = " + net.PeerAddress(0) +
                  ":5000\n[discovery]\ninterval = 1\nadopt = " + row.Adopt + "\nmax-modules = 2\n");
    TMqttClient client(broker.Port(), std::string("watcher-") + row.Adopt);
    client.Subscribe("twinlink/+/status");
    TChildProcess bridge({TWINLINK_BUILD_DIR "/twinlinkd", "--socket", folder.File("api.sock"),
                          "--config", folder.File("bridge.ini"), "--settings",
                          folder.File("twinlink-control.ini"), "--log", folder.File("events.log")},
                         folder.File("bridge.log"));
    const auto log = [&] { return ReadFile(folder.File("bridge.log")); };
    const auto count = [&](const std::string& part) {
      const std::string text = log();
      size_t found = 0;
      for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
      return found;
    };
    // Three searches, each answered by all three modules.
    ASSERT_TRUE(WaitUntil([&] { return count("searching for modules") >= 3; }, WAIT_MS)) << log();
    ASSERT_TRUE(WaitUntil([&] { return count(row.Line) >= 1; })) << log();
    ASSERT_TRUE(client.WaitFor([&](const std::vector<TMqttMessage>& messages) {
      std::set<std::string> online;
      for (const TMqttMessage& message : messages)
        if (message.Payload == "online" && message.Topic != "twinlink/bridge/status")
          online.insert(message.Topic);
      // Exactly the expected number of module status topics are online, and one of them is the
      // configured module's MAC id.
      return online.size() == row.Online && online.count("twinlink/02544c01a000/status");
    })) << log();
    // After pumping, every module status topic ever seen, with any payload, must be an online one.
    // This shows that no other module was ever published.
    client.Pump();
    std::set<std::string> seen;
    for (const TMqttMessage& message : client.Messages())
      if (message.Topic != "twinlink/bridge/status") seen.insert(message.Topic);
    EXPECT_EQ(seen.size(), row.Online) << log();
    if (std::string(row.Adopt) == "all") {
      // With three searches answered, the cap line still appears only once.
      EXPECT_EQ(count(row.Line), 1u) << log();
    }
  }
  // Removes the setting so later tests in the same process do not inherit it.
  unsetenv("QT_LOGGING_RULES");
}

}  // namespace
