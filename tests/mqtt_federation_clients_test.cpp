// twinlinkctl and pdudaemon's routes through an instance that doesn't own the module
// (support/FederationTest.h): rack-a owns twinlink-sim's module, rack-b lists it from the broker.
// Through rack-b both switch it, done by rack-a; once rack-a is killed, before any takeover,
// the module is an offline one: twinlinkctl exits 1, pdudaemon's route answers 500.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/FederationTest.h"
#include "support/SimProcess.h"

namespace {

constexpr int PDU_PORT = 16421;

class FederationClients : public TFederationTest {
 protected:
  TCliResult Ctl(const std::vector<std::string>& args) {
    std::vector<std::string> all{"--socket", Socket("rack-b")};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(all);
  }
  // pdudaemon's GET on rack-b's listener, on its host's loopback: "status body".
  std::string Pdu(const std::string& target) {
    const std::vector<std::string> argv =
        Host("rack-b").In({"curl", "-s", "--max-time", "20", "-w", "\n%{http_code}",
                           "http://127.0.0.1:" + std::to_string(PDU_PORT) + target});
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
    QProcess curl;
    curl.start(QString::fromStdString(argv[0]), args);
    EXPECT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }, 25000));
    const std::string out = curl.readAllStandardOutput().toStdString();
    const size_t split = out.rfind('\n');
    return split == std::string::npos ? out : out.substr(split + 1) + " " + out.substr(0, split);
  }
};

TEST_F(FederationClients, TwinlinkctlAndPdudaemonThroughAnotherInstance) {
  TSimProcess sim(SimArgs());
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  auto rackA = StartInstance("rack-a", 0, sim.Port());
  auto rackB = StartInstance("rack-b", 0, 2,
                             "[http]\npdudaemon = 127.0.0.1:" + std::to_string(PDU_PORT) + "\n");
  const std::string id = SIM_ID, state = "twinlink/" + id + "/1/state";
  ASSERT_TRUE(Watcher->WaitForValue(state, "OFF")) << Log("rack-a");
  ASSERT_TRUE(WaitUntil([&] { return Listed("rack-b", id)["online"].toBool(); }))
      << Api("rack-b", "modules").Body << Log("rack-b");

  // Listed with its owner, as not rack-b's own.
  const TCliResult listed = Ctl({"--json", "status"});
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  QJsonObject module;
  for (const QJsonValue& each :
       QJsonDocument::fromJson(QByteArray::fromStdString(listed.Out)).array())
    if (each.toObject()["mac"].toString() == "02:54:4C:01:A0:00") module = each.toObject();
  EXPECT_EQ(module["owner"].toString(), "rack-a") << listed.Out;
  EXPECT_FALSE(module["local"].toBool(true)) << listed.Out;

  // Switched through rack-b, by rack-a.
  const TCliResult on = Ctl({"on", id, "1"});
  EXPECT_EQ(on.ExitCode, 0) << on.Err << Log("rack-b");
  EXPECT_TRUE(Watcher->WaitForValue(state, "ON"));
  EXPECT_EQ(Pdu("/power/control/off?hostname=" + id + "&port=1"), "200 OK - accepted request")
      << Log("rack-b");
  EXPECT_TRUE(Watcher->WaitForValue(state, "OFF"));

  // The owner gone: an offline module, for both.
  EXPECT_EQ(rackA->Stop(SIGKILL), 128 + SIGKILL);
  ASSERT_TRUE(Watcher->WaitForValue("twinlink/instances/rack-a/status", "offline"));
  ASSERT_TRUE(WaitUntil([&] { return !Listed("rack-b", id)["online"].toBool(true); }));
  const TCliResult lost = Ctl({"on", id, "1"});
  EXPECT_EQ(lost.ExitCode, 1) << lost.Out << lost.Err;
  EXPECT_EQ(Pdu("/power/control/on?hostname=" + id + "&port=1").substr(0, 4), "500 ")
      << Log("rack-b");
  EXPECT_EQ(Watcher->Last(state), "OFF");
}

}  // namespace
