/*
 * Fixture for several services sharing one broker. SetUp runs its checks in order: the private
 * network, mosquitto, then the hub addresses, which must exist before the broker binds
 * HUB_BROKER_ADDRESS. Once the broker is up, a watcher subscribes to every topic. StartInstance
 * writes an instance's settings and config into the temp folder and runs twinlinkd inside its
 * host's namespace. Api reaches an instance over its Unix socket through curl.
 * StartOwnerAndStandby waits at each step, so rack-b starts only once rack-a owns the module.
 */
#include "support/FederationTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "support/PrivateNetwork.h"

// Text that is not a JSON object gives an empty object.
QJsonObject Json(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

void TFederationTest::SetUp() {
  REQUIRE_PRIVATE_NETWORK();
  if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
  const std::string hub = MakeHub();
  if (!hub.empty()) GTEST_SKIP() << "cannot make the hub's addresses (needs root and ip): " << hub;
  TMqttBrokerOptions options;
  options.HubAddress = HUB_BROKER_ADDRESS;
  Broker = std::make_unique<TMqttBroker>(options);
  ASSERT_TRUE(Broker->Ready()) << Broker->Error();
  Watcher = std::make_unique<TMqttClient>(Broker->Port(), "watcher");
  ASSERT_TRUE(Watcher->Connected()) << Broker->Log();
  Watcher->Subscribe("#");
}

std::vector<std::string> TFederationTest::SimArgs() {
  return {"--udp", HUB_MODULES_ADDRESS, "--module",
          "code=E0,port=0,listen=" + std::string(HUB_MODULES_ADDRESS)};
}

THost& TFederationTest::Host(const std::string& name) {
  auto& host = Hosts[name];
  // operator[] inserts a null pointer the first time, so each name gets one host, kept across
  // restarts along with its routes and any cut.
  if (!host) host = std::make_unique<THost>();
  return *host;
}

std::unique_ptr<TChildProcess> TFederationTest::StartInstance(const std::string& name, int apiPort,
                                                              int module, const std::string& mqtt) {
  const THost& host = Host(name);
  // EXPECT rather than ASSERT, because this function returns a value; the process is started even
  // when the host failed.
  EXPECT_TRUE(host.Ready()) << host.Error();
  const bool simulated = module > 2;
  const std::string address = simulated ? HUB_MODULES_ADDRESS : "127.0.0.1";
  WriteFile(Folder.File(name + ".ini"), "[" + address + "]\r\nMAC=02:54:4C:01:A0:0" +
                                            std::to_string(simulated ? 0 : module) + "\r\n");
  // The mqtt text goes between the [mqtt] keys and [modules], so its settings stay in [mqtt]; it
  // must end in a newline.
  std::string config = "[mqtt]\nurl = mqtt://" + std::string(HUB_BROKER_ADDRESS) + ":" +
                       std::to_string(Broker->Port()) + "\ninstance = " + name +
                       "\nclient-id = " + name + "-link\n" + mqtt +
                       "[modules]\naddresses = " + address + ":" + std::to_string(module) + "\n";
  // apiPort 0 leaves out the [http] section.
  if (apiPort) config += "[http]\nlisten = 127.0.0.1:" + std::to_string(apiPort) + "\n";
  WriteFile(Folder.File(name + "-twinlinkd.ini"), config);
  auto service = std::make_unique<TChildProcess>(
      host.In({TWINLINK_BUILD_DIR "/twinlinkd", "--config", Folder.File(name + "-twinlinkd.ini"),
               "--socket", Socket(name), "--settings", Folder.File(name + ".ini"), "--state-dir",
               Folder.File(name + "-state"), "--log", Folder.File(name + ".events")}),
      Folder.File(name + ".log"));
  EXPECT_TRUE(service->Started());
  return service;
}

THttpCall TFederationTest::Api(const std::string& name, const std::string& path,
                               const std::vector<std::string>& args) const {
  std::vector<std::string> all{"--unix-socket", Socket(name)};
  all.insert(all.end(), args.begin(), args.end());
  return HttpCall("http://localhost/api/v1/" + path, all);
}

testing::AssertionResult TFederationTest::StartOwnerAndStandby(
    int simPort, const std::string& mqtt, std::unique_ptr<TChildProcess>& rackA,
    std::unique_ptr<TChildProcess>& rackB) {
  const std::string id = SIM_ID;
  rackA = StartInstance("rack-a", 0, simPort, mqtt);
  // A counter of 1 is rack-a's first claim.
  if (!Watcher->WaitForValue("twinlink/" + id + "/owner", R"({"counter":1,"instance":"rack-a"})"))
    return testing::AssertionFailure() << "rack-a claimed nothing\n" << Log("rack-a");
  if (!Watcher->WaitForValue("twinlink/" + id + "/1/state", "OFF"))
    return testing::AssertionFailure() << "rack-a read no state\n" << Log("rack-a");
  rackB = StartInstance("rack-b", 0, simPort, mqtt);
  if (!WaitUntil([&] {
        // Pump runs on every poll, so the watcher keeps taking the broker's messages while the log
        // is checked.
        Watcher->Pump();
        return Logged("rack-b", id + ": standby for rack-a");
      }))
    return testing::AssertionFailure() << "rack-b is not standing by\n" << Log("rack-b");
  return testing::AssertionSuccess();
}

QJsonObject TFederationTest::Listed(const std::string& name, const std::string& id) const {
  // A response with no modules array gives an empty array, and so an empty object.
  for (const QJsonValue& each : Json(Api(name, "modules").Body)["modules"].toArray())
    if (each.toObject()["id"].toString().toStdString() == id) return each.toObject();
  return {};
}
