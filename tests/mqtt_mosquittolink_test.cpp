// The broker link against a real mosquitto with a TLS listener (certificates made by openssl
// here), a password_file made by mosquitto_passwd and an ACL, in the test's private network
// namespace: build/twinlinkd logs in and publishes, keeps its password out of /proc and its
// log, stops with exit code 2 on a refused login or an unknown CA, keeps trying a broker that
// isn't there yet, and keeps its modules going while the broker's name takes long to look up.
// Every wait is bounded.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "support/EventLoop.h"
#include "support/MqttBroker.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"

namespace {

const char PASSWORD[] = "Tw1nlink-s3cret";

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class MqttMosquittoLink : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    if (!MosquittoInstalled()) GTEST_SKIP() << "mosquitto is not installed (scripts/deps)";
    TMqttBrokerOptions options;
    options.Tls = true;
    options.Users = {{"bridge", PASSWORD, {"twinlink/#", "homeassistant/#"}},
                     {"watcher", "watch-only", {"#"}}};
    Broker = std::make_unique<TMqttBroker>(options);
    ASSERT_TRUE(Broker->Ready()) << Broker->Error();
    WritePassword("password", PASSWORD, 0600);
  }

  void WritePassword(const std::string& name, const std::string& password, mode_t mode) {
    WriteFile(Folder.File(name), password + "\n");
    chmod(Folder.File(name).c_str(), mode);
  }

  // The bridge with one module that isn't there (nothing listens on port 1). Its MAC is stored,
  // so its ID is known at once.
  std::unique_ptr<TChildProcess> StartBridge(const std::vector<std::string>& login) {
    WriteFile(Folder.File("twinlink-control.ini"), "[127.0.0.1]\r\nMAC=02:54:4C:01:A0:01\r\n");
    std::vector<std::string> args{TWINLINK_BUILD_DIR "/twinlinkd",
                                  "--socket",
                                  Folder.File("api.sock"),
                                  "--broker",
                                  Broker->Url(),
                                  "--log",
                                  Folder.File("events.log"),
                                  "--settings",
                                  Folder.File("twinlink-control.ini"),
                                  "--module",
                                  "127.0.0.1:1"};
    args.insert(args.end(), login.begin(), login.end());
    auto bridge = std::make_unique<TChildProcess>(args, Folder.File("bridge.log"));
    EXPECT_TRUE(bridge->Started());
    return bridge;
  }

  std::unique_ptr<TMqttClient> Watch() {
    auto client = std::make_unique<TMqttClient>(
        Broker->Port(), "watcher", TMqttLogin{Broker->CaFile(), "watcher", "watch-only"});
    EXPECT_TRUE(client->Connected()) << Broker->Log();
    client->Subscribe("twinlink/#");
    return client;
  }

  std::string BridgeLog() const { return ReadFile(Folder.File("bridge.log")); }

  TTempDir Folder;
  std::unique_ptr<TMqttBroker> Broker;
};

TEST_F(MqttMosquittoLink, LogsInOverTlsAndKeepsThePasswordOutOfProcAndLog) {
  // As the packaged unit hands it over: systemd's credential, no password-file option.
  TTempDir credentials;
  WriteFile(credentials.File("mqtt-password"), std::string(PASSWORD) + "\n");
  chmod(credentials.File("mqtt-password").c_str(), 0400);
  setenv("CREDENTIALS_DIRECTORY", credentials.Path().c_str(), 1);
  auto bridge = StartBridge({"--ca-file", Broker->CaFile(), "--username", "bridge"});
  unsetenv("CREDENTIALS_DIRECTORY");
  auto watcher = Watch();
  ASSERT_TRUE(watcher->WaitForValue("twinlink/bridge/status", "online", 0, WAIT_MS)) << BridgeLog();
  EXPECT_TRUE(watcher->WaitForValue("twinlink/02544c01a001/status", "offline")) << BridgeLog();
  ASSERT_TRUE(bridge->Running());
  const std::string proc = "/proc/" + std::to_string(bridge->Pid());
  for (const std::string& file : {proc + "/cmdline", proc + "/environ"}) {
    const std::string text = ReadFile(file);
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_EQ(text.find(PASSWORD), std::string::npos) << file;
  }
  const size_t from = watcher->Count();
  EXPECT_EQ(bridge->Stop(SIGTERM), 0) << BridgeLog();
  EXPECT_TRUE(watcher->WaitForValue("twinlink/bridge/status", "offline", from));
  for (const std::string& log : {BridgeLog(), ReadFile(Folder.File("events.log"))})
    EXPECT_EQ(log.find(PASSWORD), std::string::npos) << log;
  EXPECT_EQ(BridgeLog().find("password file"), std::string::npos) << BridgeLog();
}

TEST_F(MqttMosquittoLink, PublishedTextCannotForgeLogLines) {
  auto bridge = StartBridge({"--ca-file", Broker->CaFile(), "--username", "bridge",
                             "--password-file", Folder.File("password")});
  auto watcher = Watch();
  ASSERT_TRUE(watcher->WaitForValue("twinlink/bridge/status", "online", 0, WAIT_MS)) << BridgeLog();
  const std::string forged = "\n2026-12-15 00:00:00.000 twinlink.mqtt: FORGED";
  // A payload with a line break, longer than a log line quotes, and a long topic level (the
  // brokers refuse control characters in topics).
  watcher->Publish("twinlink/02544c01a001/1/set", "MAYBE" + forged + std::string(100, 'x'));
  watcher->Publish("twinlink/evil" + std::string(100, 'y') + "/1/set", "ON");
  ASSERT_TRUE(watcher->WaitFor([](const auto& messages) {
    size_t errors = 0;
    for (const TMqttMessage& message : messages) errors += message.Topic.ends_with("/error");
    return errors == 2;
  })) << BridgeLog();
  ASSERT_EQ(bridge->Stop(SIGTERM), 0);
  const std::string log = BridgeLog();
  EXPECT_EQ(log.find("\n2026-12-15 00:00:00.000 twinlink.mqtt: FORGED"), std::string::npos) << log;
  EXPECT_NE(log.find("set: unknown payload 'MAYBE\\n2026-12-15 00:00:00.000 twinlink.mqtt: "
                     "FORGEDxxxxxxxxxxxxx'... (ON, OFF or TOGGLE)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("unknown module 'evil" + std::string(60, 'y') + "'... ('twinlink/evil"),
            std::string::npos)
      << log;
}

TEST_F(MqttMosquittoLink, WrongSettingsStopWithExitTwoAndOneMessage) {
  ASSERT_EQ(MakeTestCa(Folder.Path(), "other", false), "");
  WritePassword("wrong", "not-the-password", 0644);
  struct TRow {
    const char* Name;
    std::string CaFile;
    std::string PasswordFile;
    const char* Message;
  };
  const TRow rows[] = {
      {"wrong password", Broker->CaFile(), Folder.File("wrong"), "the broker refused the login"},
      {"unknown CA", Folder.File("other.pem"), Folder.File("password"),
       "certificate verify failed"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::remove(Folder.File("bridge.log").c_str());
    auto bridge = StartBridge(
        {"--ca-file", row.CaFile, "--username", "bridge", "--password-file", row.PasswordFile});
    // Quickly: no retry loop (the first retry would come after 1 s, the next after 3 s).
    EXPECT_EQ(bridge->Stop(0, 8000), 2) << BridgeLog();
    const std::string log = BridgeLog();
    EXPECT_EQ(Count(log, row.Message), 1u) << log;
    EXPECT_EQ(Count(log, "connecting to localhost"), 1u) << log;
    EXPECT_EQ(Count(log, "not trying again"), 1u) << log;
    EXPECT_EQ(log.find("trying again in"), std::string::npos) << log;
    EXPECT_EQ(log.find(PASSWORD), std::string::npos) << log;
    EXPECT_EQ(log.find("not-the-password"), std::string::npos) << log;
    // Group and others could read the wrong password's file: said, not fatal.
    EXPECT_EQ(Count(log, "may be read by its group or others"),
              row.PasswordFile == Folder.File("wrong") ? 1u : 0u)
        << log;
  }
}

TEST_F(MqttMosquittoLink, BrokerNotThereYetIsTriedAgainUntilItIs) {
  Broker->Stop();
  auto bridge = StartBridge({"--ca-file", Broker->CaFile(), "--username", "bridge",
                             "--password-file", Folder.File("password")});
  // Refused connections: tried again after 1 s, then 2 s, still running.
  TChildProcess* process = bridge.get();
  EXPECT_FALSE(WaitUntil([&] { return !process->Running(); }, 2500)) << BridgeLog();
  ASSERT_TRUE(process->Running()) << BridgeLog();
  EXPECT_GE(Count(BridgeLog(), "trying again in"), 2u) << BridgeLog();
  ASSERT_TRUE(Broker->Start()) << Broker->Error();
  auto watcher = Watch();
  EXPECT_TRUE(watcher->WaitForValue("twinlink/bridge/status", "online", 0, WAIT_MS)) << BridgeLog();
}

// A name server on loopback that never answers: the bridge's look-up of the broker's name hangs
// for the resolver's time-out (4 s), in a mount namespace of the bridge's own whose
// /etc/resolv.conf names it.
TEST(MqttMosquittoLinkResolver, SlowNameLookUpDoesNotHoldTheModules) {
  REQUIRE_PRIVATE_NETWORK();
  if (geteuid() != 0) GTEST_SKIP() << "needs root in the namespace for a mount namespace";
  const int silent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(53);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  TTempDir folder;
  WriteFile(folder.File("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:4 attempts:1\n");
  TSimProcess sim({"--udp", "127.0.0.1", "--module", "code=E0"});  // it tells its MAC
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::string bridge =
      std::string(TWINLINK_BUILD_DIR "/twinlinkd") + " --socket " + folder.File("api.sock") +
      " --broker mqtt://broker.slow.invalid:1883 --log " + folder.File("events.log") +
      " --settings " + folder.File("settings.ini") +
      " --module 127.0.0.1:" + std::to_string(sim.Port());
  TChildProcess process(
      {"unshare", "-m", "sh", "-c",
       "mount --bind " + folder.File("resolv.conf") + " /etc/resolv.conf && exec " + bridge},
      folder.File("bridge.log"));
  // The module connects and is read while the look-up still hangs.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadFile(folder.File("events.log")).find("Output configure mode") !=
               std::string::npos;
      },
      2500))
      << ReadFile(folder.File("bridge.log"));
  const std::string log = ReadFile(folder.File("bridge.log"));
  EXPECT_NE(log.find("connecting to broker.slow.invalid"), std::string::npos) << log;
  EXPECT_EQ(log.find("connection failed"), std::string::npos)
      << "the look-up was not slow: " << log;
  EXPECT_EQ(process.Stop(SIGTERM), 0) << ReadFile(folder.File("bridge.log"));
  close(silent);
}

}  // namespace
