// Several services on one broker, as a user runs them, in the test's private network namespace:
// a real mosquitto on a free loopback port and build/twinlinkd with [mqtt] instance. An instance
// speaks MQTT 5, keeps its own status (its last will) and info retained, and Home Assistant's
// availability follows its status. Every wait is bounded.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "support/EventLoop.h"
#include "support/MqttBroker.h"
#include "support/PrivateNetwork.h"

namespace {

// The module that isn't there (nothing listens on port 1) has its MAC stored: its ID is known.
const char MODULE_ID[] = "02544c01a001";

QJsonObject Json(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class Federation : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
    Broker = std::make_unique<TMqttBroker>();
    ASSERT_TRUE(Broker->Ready()) << Broker->Error();
    Watcher = std::make_unique<TMqttClient>(Broker->Port(), "watcher");
    ASSERT_TRUE(Watcher->Connected()) << Broker->Log();
    Watcher->Subscribe("#");
  }

  // An instance named name with one module, its API on TCP when apiPort is set.
  std::unique_ptr<TChildProcess> StartInstance(const std::string& name, int apiPort = 0) {
    WriteFile(Folder.File(name + ".ini"), "[127.0.0.1]\r\nMAC=02:54:4C:01:A0:01\r\n");
    std::string config = "[mqtt]\nurl = " + Broker->Url() + "\ninstance = " + name +
                         "\nclient-id = " + name + "-link\n[modules]\naddresses = 127.0.0.1:1\n";
    if (apiPort) config += "[http]\nlisten = 127.0.0.1:" + std::to_string(apiPort) + "\n";
    WriteFile(Folder.File(name + "-twinlinkd.ini"), config);
    auto service = std::make_unique<TChildProcess>(
        std::vector<std::string>{
            TWINLINK_BUILD_DIR "/twinlinkd", "--config", Folder.File(name + "-twinlinkd.ini"),
            "--socket", Folder.File(name + ".sock"), "--settings", Folder.File(name + ".ini"),
            "--log", Folder.File(name + ".events")},
        Folder.File(name + ".log"));
    EXPECT_TRUE(service->Started());
    return service;
  }

  std::string Log(const std::string& name) const { return ReadFile(Folder.File(name + ".log")); }

  TTempDir Folder;
  std::unique_ptr<TMqttBroker> Broker;
  std::unique_ptr<TMqttClient> Watcher;
};

// Its status online and info retained, MQTT 5 on the wire, no shared bridge status; killed, the
// broker says offline for it (the last will).
TEST_F(Federation, InstanceStatusAndInfoAreRetainedAndTheWillSaysOffline) {
  auto service = StartInstance("rack-a", 18080);
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "online")) << Log("rack-a");
  ASSERT_TRUE(Watcher->WaitFor([](const std::vector<TMqttMessage>& messages) {
    for (const TMqttMessage& message : messages)
      if (message.Topic == "twinlink/instances/rack-a/info" &&
          Json(message.Payload)["modules"].toArray().contains(QString(MODULE_ID)))
        return true;
    return false;
  })) << Log("rack-a");
  const QJsonObject info = Json(*Watcher->Last("twinlink/instances/rack-a/info"));
  EXPECT_EQ(info["api"].toString(), "http://127.0.0.1:18080/api/v1");
  EXPECT_FALSE(info["version"].toString().isEmpty());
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

}  // namespace
