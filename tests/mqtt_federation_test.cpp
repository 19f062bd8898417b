// Several services on one broker, as a user runs them (support/FederationTest.h): a real
// mosquitto and twinlink-sim in the test's private network namespace, build/twinlinkd with
// [mqtt] instance on hosts of their own that reach the broker over their veths. An instance
// speaks MQTT 5, keeps its own status (its last will) and info retained, and Home Assistant's
// availability follows its status. Every wait is bounded.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <memory>

#include "fleet/ModuleJson.h"
#include "support/EventLoop.h"
#include "support/FederationTest.h"
#include "support/SimProcess.h"

namespace {

class Federation : public TFederationTest {};

// Its status online and info retained, MQTT 5 on the wire, no shared bridge status; killed, the
// broker says offline for it (the last will).
TEST_F(Federation, InstanceStatusAndInfoAreRetainedAndTheWillSaysOffline) {
  auto service = StartInstance("rack-a", 18080);
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "online")) << Log("rack-a");
  ASSERT_TRUE(Watcher->WaitFor([](const std::vector<TMqttMessage>& messages) {
    for (const TMqttMessage& message : messages)
      if (message.Topic == "twinlink/instances/rack-a/info") return true;
    return false;
  })) << Log("rack-a");
  const QJsonObject info = Json(*Watcher->Last("twinlink/instances/rack-a/info"));
  // It owns its module but doesn't reach it (nothing listens there): not listed, lost.
  EXPECT_EQ(info["modules"], QJsonArray()) << Log("rack-a");
  EXPECT_EQ(info["api"].toString(), "http://127.0.0.1:18080/api/v1");
  EXPECT_FALSE(info["version"].toString().isEmpty());
  // From its own host, over the veth: not loopback.
  EXPECT_NE(Broker->Log().find("from " + Host("rack-a").BrokerSide() + ":"), std::string::npos)
      << Broker->Log();
  EXPECT_NE(Broker->Log().find("as rack-a-link (p5"), std::string::npos) << Broker->Log();
  EXPECT_FALSE(Watcher->Last("twinlink/bridge/status"));

  // Home Assistant's availability: the instance's status, not the shared bridge's.
  ASSERT_TRUE(Watcher->WaitFor([](const std::vector<TMqttMessage>& messages) {
    for (const TMqttMessage& message : messages)
      if (message.Topic == "homeassistant/switch/" + std::string(MODULE_ID) + "_1/config")
        return true;
    return false;
  }));
  const QJsonArray availability = Json(*Watcher->Last(
      "homeassistant/switch/" + std::string(MODULE_ID) + "_1/config"))["availability"]
                                      .toArray();
  ASSERT_FALSE(availability.isEmpty());
  EXPECT_EQ(availability[0].toObject()["topic"].toString(), "twinlink/instances/rack-a/status");

  // A fresh subscriber gets both retained.
  TMqttClient late(Broker->Port(), "late");
  late.Subscribe("twinlink/instances/#");
  EXPECT_TRUE(late.WaitFor([](const std::vector<TMqttMessage>& messages) {
    int retained = 0;
    for (const TMqttMessage& message : messages) retained += message.Retained;
    return retained == 2;
  }));

  const size_t from = Watcher->Count();
  EXPECT_EQ(service->Stop(SIGKILL), 128 + SIGKILL);
  EXPECT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "offline", from))
      << Broker->Log();
}

// Each instance claims the module it holds, counter 1 on a fresh broker; an instance that lists a
// module another live instance has claimed stays standby for it; a restarted owner finds its
// own claim and keeps it. Commands on modules an instance doesn't hold get no error from it.
TEST_F(Federation, EachModuleHasOneClaimAndOthersStaySilent) {
  auto rackA = StartInstance("rack-a");
  auto rackB = StartInstance("rack-b", 0, 2);
  const std::string owner = "twinlink/" + std::string(MODULE_ID) + "/owner";
  const std::string otherOwner = "twinlink/" + std::string(OTHER_ID) + "/owner";
  ASSERT_TRUE(Watcher->WaitForValue(owner, R"({"counter":1,"instance":"rack-a"})"))
      << Log("rack-a");
  ASSERT_TRUE(Watcher->WaitForValue(otherOwner, R"({"counter":1,"instance":"rack-b"})"))
      << Log("rack-b");

  // A module nobody holds, then a bad command to rack-a's: its error comes after any other.
  Watcher->Publish("twinlink/nobody/1/set", "ON");
  Watcher->Publish("twinlink/" + std::string(MODULE_ID) + "/1/set", "MAYBE");
  ASSERT_TRUE(Watcher->WaitFor([](const std::vector<TMqttMessage>& messages) {
    for (const TMqttMessage& message : messages)
      if (message.Topic == "twinlink/" + std::string(MODULE_ID) + "/error") return true;
    return false;
  })) << Log("rack-a");
  EXPECT_FALSE(Watcher->Last("twinlink/nobody/error"));

  // rack-c lists rack-a's module while rack-a is online: no claim of its own (nor after the
  // takeover wait for a module rack-a doesn't reach).
  auto rackC = StartInstance("rack-c", 0, 1, "takeover-after = 3600\n");
  ASSERT_TRUE(WaitUntil([&] {
    Watcher->Pump();
    return Log("rack-c").find(std::string(MODULE_ID) + ": standby for rack-a") != std::string::npos;
  })) << Log("rack-c");
  EXPECT_EQ(Watcher->Last(owner), R"({"counter":1,"instance":"rack-a"})");

  // rack-a back after kill -9 finds its own claim and keeps it.
  EXPECT_EQ(rackA->Stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "offline"));
  const size_t from = Watcher->Count();
  rackA = StartInstance("rack-a");
  ASSERT_TRUE(Watcher->WaitForValue(owner, R"({"counter":1,"instance":"rack-a"})", from))
      << Log("rack-a");
}

// Another instance's request on a module rack-a owns (twinlink-sim's): answered once it was
// acknowledged, with the module; the same correlation data again while it runs is dropped, and
// after its end gets the same answer, so the channel is switched once. A bad one is refused.
TEST_F(Federation, ARequestRunsOnceAndIsAnsweredWithTheModule) {
  TSimProcess sim(SimArgs());
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  auto rackA = StartInstance("rack-a", 0, sim.Port());
  const std::string id = SIM_ID;
  ASSERT_TRUE(
      Watcher->WaitForValue("twinlink/" + id + "/owner", R"({"counter":1,"instance":"rack-a"})"))
      << Log("rack-a");
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/" + id + "/1/state", "OFF")) << Log("rack-a");

  TMqttLogin login;
  login.Mqtt5 = true;
  TMqttClient asker(Broker->Port(), "rack-b-test", login);
  ASSERT_TRUE(asker.Connected());
  const std::string responses = "twinlink/instances/rack-b/response";
  asker.Subscribe(responses);
  const std::string request = R"({"asker":"rack-b","channel":1,"action":"toggle",)"
                              R"("origin":{"who":"alice","via":"api","detail":"curl/8"}})";
  const auto answers = [&](const std::string& correlation) {
    std::vector<std::string> found;
    for (const TMqttMessage& message : asker.Messages())
      if (message.Topic == responses && message.Correlation == correlation)
        found.push_back(message.Payload);
    return found;
  };
  asker.Request("twinlink/" + id + "/request", request, responses, "c-1");
  asker.Request("twinlink/" + id + "/request", request, responses, "c-1");
  ASSERT_TRUE(asker.WaitFor([&](const auto&) { return answers("c-1").size() == 1; }))
      << Log("rack-a");
  const QJsonObject answer = Json(answers("c-1")[0]);
  EXPECT_EQ(answer["result"].toString(), "ok") << answers("c-1")[0];
  EXPECT_EQ(answer["module"].toObject()["id"].toString().toStdString(), id);
  EXPECT_TRUE(Watcher->WaitForValue("twinlink/" + id + "/1/state", "ON"));

  asker.Request("twinlink/" + id + "/request", request, responses, "c-1");
  ASSERT_TRUE(asker.WaitFor([&](const auto&) { return answers("c-1").size() == 2; }));
  EXPECT_EQ(answers("c-1")[1], answers("c-1")[0]);

  asker.Request("twinlink/" + id + "/request", R"({"asker":"rack-b","channel":3})", responses,
                "c-2");
  ASSERT_TRUE(asker.WaitFor([&](const auto&) { return answers("c-2").size() == 1; }));
  EXPECT_EQ(Json(answers("c-2")[0])["result"].toString(), "bad-request");

  // One switch, audited with who asked and through which instance.
  ASSERT_TRUE(Watcher->WaitFor([&](const std::vector<TMqttMessage>& messages) {
    for (const TMqttMessage& message : messages)
      if (message.Topic == "twinlink/" + id + "/audit") return true;
    return false;
  }));
  EXPECT_EQ(Watcher->Last("twinlink/" + id + "/1/state"), "ON");
  int audits = 0;
  for (const TMqttMessage& message : Watcher->Messages())
    if (message.Topic == "twinlink/" + id + "/audit") {
      ++audits;
      EXPECT_NE(message.Payload.find("api through instance rack-b to rack-a"), std::string::npos)
          << message.Payload;
    }
  EXPECT_EQ(audits, 1);
}

// rack-a's API lists rack-b's module (twinlink-sim's) beside its own, with their owners, and
// switches it through rack-b with the same answers as a local one; lending it is refused, and
// once rack-b is gone it is an offline module (504).
TEST_F(Federation, OneInstanceSwitchesAnothersModule) {
  TSimProcess sim(SimArgs());
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  auto rackB = StartInstance("rack-b", 0, sim.Port());
  auto rackA = StartInstance("rack-a");
  const std::string id = SIM_ID;
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/" + id + "/1/state", "OFF")) << Log("rack-b");
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/" + std::string(MODULE_ID) + "/owner",
                                    R"({"counter":1,"instance":"rack-a"})"))
      << Log("rack-a");
  const auto api = [&](const std::string& path, const std::vector<std::string>& args = {}) {
    return Api("rack-a", path, args);
  };
  const auto listed = [&](const std::string& which) { return Listed("rack-a", which); };
  ASSERT_TRUE(WaitUntil([&] { return listed(id)["online"].toBool(); }))
      << api("modules").Body << Log("rack-a");
  EXPECT_EQ(listed(id)["owner"].toString(), "rack-b");
  EXPECT_FALSE(listed(id)["local"].toBool(true));
  // Its channels as its owner shows them: modes and state texts from the owner's topics.
  const QJsonObject atOwner = Json(HttpCall("http://localhost/api/v1/modules/" + id,
                                            {"--unix-socket", Folder.File("rack-b.sock")})
                                       .Body);
  ASSERT_TRUE(WaitUntil([&] { return listed(id)["channels"] == atOwner["channels"]; }))
      << QJsonDocument(listed(id)).toJson().toStdString()
      << QJsonDocument(atOwner).toJson().toStdString();
  EXPECT_EQ(listed(MODULE_ID)["owner"].toString(), "rack-a");
  EXPECT_TRUE(listed(MODULE_ID)["local"].toBool(false));
  // Metrics stay local: nothing is scraped twice.
  const std::string metrics =
      HttpCall("http://localhost/metrics", {"--unix-socket", Socket("rack-a")}).Body;
  EXPECT_NE(metrics.find(MODULE_ID), std::string::npos) << metrics;
  EXPECT_EQ(metrics.find(id), std::string::npos) << metrics;

  const std::vector<std::string> on{
      "-X", "POST", "-H", "Content-Type: application/json", "--data", R"({"action":"on"})"};
  const THttpCall switched = api("modules/" + id + "/channels/1", on);
  EXPECT_EQ(switched.Status, 200) << switched.Body << Log("rack-a") << Log("rack-b");
  EXPECT_NE(switched.Body.find(R"("on":true)"), std::string::npos) << switched.Body;
  EXPECT_TRUE(Watcher->WaitForValue("twinlink/" + id + "/1/state", "ON"));
  // Both instances' audits name the switch with both instances: the owner's that ran it, and the
  // asker's own record.
  const auto audited = [&](const std::string& instance) {
    const std::vector<std::string> socket{"--unix-socket", Folder.File(instance + ".sock")};
    const QJsonArray entries =
        Json(HttpCall("http://localhost/api/v1/audit", socket).Body)["entries"].toArray();
    for (const QJsonValue& entry : entries)
      if (entry.toObject()["module"].toString().toStdString() == id)
        return entry.toObject()["via"].toString().toStdString();
    return std::string("none");
  };
  EXPECT_TRUE(WaitUntil([&] { return audited("rack-b") != "none"; })) << Log("rack-b");
  EXPECT_EQ(audited("rack-b"), "curl through instance rack-a to rack-b");
  EXPECT_EQ(audited("rack-a"), "curl through instance rack-a to rack-b");

  const THttpCall lend =
      api("modules/" + id + "/lend",
          {"-X", "POST", "-H", "Content-Type: application/json", "--data", "{}"});
  EXPECT_EQ(lend.Status, 409) << lend.Body;
  EXPECT_NE(lend.Body.find("held by instance rack-b: lend it there"), std::string::npos)
      << lend.Body;
  const THttpCall rename =
      api("modules/" + id + "/name",
          {"-X", "PUT", "-H", "Content-Type: application/json", "--data", R"({"name":"pump"})"});
  EXPECT_EQ(rename.Status, 409) << rename.Body;

  EXPECT_EQ(rackB->Stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-b/status", "offline"));
  ASSERT_TRUE(WaitUntil([&] { return !listed(id)["online"].toBool(true); }));
  const THttpCall offline = api("modules/" + id + "/channels/1", on);
  EXPECT_EQ(offline.Status, 504) << offline.Body;
}

// rack-a and rack-b list the same module (twinlink-sim's): rack-a holds it, rack-b stands by and
// shows and switches it as rack-a's.
// rack-a killed during a power cycle, rack-b takes over after takeover-after, claims it and
// restores the channel at the cycle's due time; rack-a back again stays standby.
TEST_F(Federation, AStandbyTakesOverAndFinishesThePowerCycle) {
  TSimProcess sim(SimArgs());
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::unique_ptr<TChildProcess> rackA, rackB;
  ASSERT_TRUE(StartOwnerAndStandby(sim.Port(), "takeover-after = 1\n", rackA, rackB));
  const std::string id = SIM_ID, owner = "twinlink/" + id + "/owner";

  // Through the standby, the module is its owner's: listed as such and switched there.
  ASSERT_TRUE(
      WaitUntil([&] { return Json(Api("rack-b", "modules/" + id).Body)["online"].toBool(); }));
  const QJsonObject listed = Json(Api("rack-b", "modules/" + id).Body);
  EXPECT_EQ(listed["owner"].toString(), "rack-a");
  EXPECT_FALSE(listed["local"].toBool(true));
  const std::vector<std::string> on{
      "-X", "POST", "-H", "Content-Type: application/json", "--data", R"({"action":"on"})"};
  EXPECT_EQ(Api("rack-b", "modules/" + id + "/channels/1", on).Status, 200) << Log("rack-b");

  Watcher->Publish("twinlink/" + id + "/1/reset", "3");
  ASSERT_TRUE(Watcher->WaitFor([&](const std::vector<TMqttMessage>& messages) {
    for (const TMqttMessage& message : messages)
      if (message.Topic == "twinlink/" + id + "/1/cycle" && !message.Payload.empty()) return true;
    return false;
  })) << Log("rack-a");
  const std::string restore =
      Json(*Watcher->Last("twinlink/" + id + "/1/cycle"))["restore"].toString() == "on" ? "ON"
                                                                                        : "OFF";
  EXPECT_EQ(rackA->Stop(SIGKILL), 128 + SIGKILL);
  EXPECT_NE(ReadFile(Folder.File("rack-a-state") + "/power-cycles.json").find(id),
            std::string::npos);  // written before its first command
  const size_t from = Watcher->Count();
  ASSERT_TRUE(Watcher->WaitForValue(owner, R"({"counter":2,"instance":"rack-b"})", from))
      << Log("rack-b");
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/" + id + "/1/state", restore, from)) << Log("rack-b");
  EXPECT_TRUE(Watcher->WaitForValue("twinlink/" + id + "/1/cycle", "", from)) << Log("rack-b");

  const size_t back = Watcher->Count();
  rackA = StartInstance("rack-a", 0, sim.Port(), "takeover-after = 1\n");
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "online", back));
  ASSERT_TRUE(WaitUntil([&] {
    Watcher->Pump();
    return Log("rack-a").find(id + ": standby for rack-b") != std::string::npos;
  })) << Log("rack-a");
  EXPECT_EQ(Watcher->Last(owner), R"({"counter":2,"instance":"rack-b"})");
  // The cycle it wrote before it was killed is rack-b's now: forgotten here.
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(Folder.File("rack-a-state") + "/power-cycles.json").find(id) ==
           std::string::npos;
  })) << ReadFile(Folder.File("rack-a-state") + "/power-cycles.json");
}

// A broker that restarts and forgets every retained value changes no owner: rack-a claims its
// module again, and rack-b stays standby through a power cycle that outlasts its takeover wait.
TEST_F(Federation, ABrokerRestartChangesNoOwner) {
  TSimProcess sim(SimArgs());
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::unique_ptr<TChildProcess> rackA, rackB;
  ASSERT_TRUE(StartOwnerAndStandby(sim.Port(), "takeover-after = 1\n", rackA, rackB));
  const std::string id = SIM_ID, owner = "twinlink/" + id + "/owner";

  Broker->Stop();
  ASSERT_TRUE(Broker->Start());
  TMqttClient watcher(Broker->Port(), "after-restart");
  ASSERT_TRUE(watcher.Connected());
  watcher.Subscribe("#");
  ASSERT_TRUE(watcher.WaitForValue(owner, R"({"counter":1,"instance":"rack-a"})")) << Log("rack-a");
  ASSERT_TRUE(watcher.WaitForValue("twinlink/instances/rack-b/status", "online"));

  // Two seconds of power cycle: longer than rack-b's takeover wait.
  watcher.Publish("twinlink/" + id + "/1/reset", "2");
  ASSERT_TRUE(watcher.WaitFor([&](const std::vector<TMqttMessage>& messages) {
    for (const TMqttMessage& message : messages)
      if (message.Topic == "twinlink/" + id + "/1/cycle" && !message.Payload.empty()) return true;
    return false;
  })) << Log("rack-a");
  const size_t from = watcher.Count();
  ASSERT_TRUE(watcher.WaitForValue("twinlink/" + id + "/1/cycle", "", from)) << Log("rack-a");
  EXPECT_EQ(watcher.Last(owner), R"({"counter":1,"instance":"rack-a"})");
  EXPECT_EQ(Log("rack-b").find(id + ": claimed, held here"), std::string::npos) << Log("rack-b");
}

// The connections twinlink-sim's module has open now.
int OpenConnections(const TSimProcess& sim) {
  int open = 0;
  for (const TTranscriptLine& line : sim.Transcript())
    open += line.Kind == "connect" ? 1 : line.Kind == "close" ? -1 : 0;
  return open;
}

// rack-a's link to the broker cut, the broker up: rack-a keeps its module; the broker publishes
// rack-a's will and rack-b takes over, but the simulated module serves one client at a time, so
// rack-b's connection waits. Healed, rack-a finds rack-b's later claim and hands the module over
// at once, and both log that they held it: in the end rack-b alone holds a connection, and the
// claim stays rack-b's.
TEST_F(Federation, ASplitBrokerLinkEndsWithOneHolder) {
  TSimProcess sim(SimArgs());
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // A short keepalive: the broker misses rack-a after 7.5 s, rack-a misses the broker after 10.
  std::unique_ptr<TChildProcess> rackA, rackB;
  ASSERT_TRUE(
      StartOwnerAndStandby(sim.Port(), "takeover-after = 1\nkeepalive = 5\n", rackA, rackB));
  const std::string id = SIM_ID, owner = "twinlink/" + id + "/owner";
  EXPECT_EQ(OpenConnections(sim), 1);

  ASSERT_TRUE(Host("rack-a").CutBroker()) << Host("rack-a").Error();
  const size_t from = Watcher->Count();
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "offline", from))
      << Broker->Log();
  ASSERT_TRUE(Watcher->WaitForValue(owner, R"({"counter":2,"instance":"rack-b"})", from))
      << Log("rack-b");
  ASSERT_TRUE(WaitUntil([&] { return Logged("rack-a", "connection lost"); })) << Log("rack-a");
  EXPECT_TRUE(Logged("rack-a", "connection lost: no answer from the broker within the keep-alive"))
      << Log("rack-a");
  // rack-a can't know better: the module is still its own, and still connected.
  const QJsonObject kept = Listed("rack-a", id);
  EXPECT_TRUE(kept["local"].toBool(false)) << JsonText(kept);
  EXPECT_TRUE(kept["online"].toBool(false)) << JsonText(kept);
  EXPECT_TRUE(Logged("rack-b", id + ": claimed, held here")) << Log("rack-b");
  // The module protects itself: rack-a's connection is the one it serves.
  EXPECT_EQ(OpenConnections(sim), 1);
  EXPECT_FALSE(Listed("rack-b", id)["online"].toBool(true)) << Api("rack-b", "modules").Body;

  const size_t healed = Watcher->Count();
  ASSERT_TRUE(Host("rack-a").HealBroker()) << Host("rack-a").Error();
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "online", healed, 40000))
      << Log("rack-a");
  ASSERT_TRUE(WaitUntil([&] { return Logged("rack-a", id + ": standby for rack-b"); }))
      << Log("rack-a");
  // rack-b hears it from rack-a's info, republished on its return.
  EXPECT_TRUE(WaitUntil([&] {
    return Logged("rack-b", id + ": held here and by rack-a, whose info lists it too");
  })) << Log("rack-b");
  ASSERT_TRUE(WaitUntil([&] {
    const QJsonObject held = Listed("rack-b", id);
    return held["local"].toBool(false) && held["online"].toBool(false);
  })) << Api("rack-b", "modules").Body
      << Log("rack-b");
  const QJsonObject standby = Listed("rack-a", id);
  EXPECT_EQ(standby["owner"].toString(), "rack-b") << JsonText(standby);
  EXPECT_FALSE(standby["local"].toBool(true)) << JsonText(standby);
  EXPECT_TRUE(WaitUntil([&] { return OpenConnections(sim) == 1; }));
  Watcher->Pump();
  EXPECT_EQ(Watcher->Last(owner), R"({"counter":2,"instance":"rack-b"})");
  // Handed over once, and said so.
  const std::string log = Log("rack-a");
  const auto count = [&](const std::string& line) {
    size_t found = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(id + ": held here and by rack-b, whose claim wins; handing it over"), 1u) << log;
  EXPECT_EQ(count(id + ": standby for rack-b"), 1u) << log;
}

}  // namespace
