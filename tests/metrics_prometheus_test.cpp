// A real Prometheus (Debian's) scrapes twinlinkd once and answers a query with the module's
// twinlink_up: the exposition is what Prometheus reads, not only what promtool accepts.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/CliProcess.h"
#include "support/EventLoop.h"
#include "support/HttpCall.h"
#include "support/MqttBroker.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

// If this binary is absent, the test is skipped.
const char PROMETHEUS[] = "/usr/bin/prometheus";

// The value of twinlink_up for module in a query's answer; "" when it has none.
std::string UpValue(const std::string& answer, const std::string& module) {
  // The query answer's data.result is an array of series, each with a metric label map and a value
  // pair of timestamp and sample string.
  const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
  for (const QJsonValue& series : object["data"].toObject()["result"].toArray())
    if (series["metric"]["module"].toString().toStdString() == module)
      return series["value"].toArray().at(1).toString().toStdString();
  return "";
}

TEST(Prometheus, ScrapesTwinlinkdAndSeesTheModuleUp) {
  REQUIRE_PRIVATE_NETWORK();
  if (!QFileInfo::exists(PROMETHEUS)) GTEST_SKIP() << "prometheus is not installed (scripts/deps)";
  TTempDir folder;
  TSimProcess sim({"--udp", "127.0.0.1", "--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::string listen = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  TChildProcess service(
      {TWINLINK_BUILD_DIR "/twinlinkd", "--module", "127.0.0.1:" + std::to_string(sim.Port()),
       "--listen", listen, "--socket", folder.File("api.sock"), "--settings",
       folder.File("settings.ini"), "--state-dir", folder.File("state")},
      folder.File("service.log"));
  // The control token the service made, as a member of group twinlink fetches it.
  TCliResult token;
  // Polls the CLI until it exits 0, since the socket and token only appear once the service has
  // started.
  ASSERT_TRUE(WaitUntil([&] {
    token = RunCli({"--socket", folder.File("api.sock"), "token"});
    return token.ExitCode == 0;
  })) << token.Err;
  // Saved as a file because the Prometheus config reads the bearer token from credentials_file.
  WriteFile(folder.File("twinlink.token"), token.Out);
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Sends the first 64 characters of the CLI output as the bearer token. The loop waits
        // until the module appears in /metrics, with its id in lower case, before Prometheus is
        // started.
        return HttpCall("http://" + listen + "/metrics",
                        {"-H", "Authorization: Bearer " + token.Out.substr(0, 64)})
                   .Body.find("twinlink_up{module=\"02544c01a000\"") != std::string::npos;
      },
      WAIT_MS))
      << ReadFile(folder.File("service.log"));

  // Writes a one-second scrape interval and one static target, using the token file for
  // authorization, so a single scrape comes soon after start.
  WriteFile(folder.File("prometheus.yml"),
            "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: twinlinkd\n"
            "    authorization: {credentials_file: " +
                folder.File("twinlink.token") +
                "}\n"
                "    static_configs:\n      - targets: ['" +
                listen + "']\n");
  const std::string web = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
  TChildProcess prometheus(
      {PROMETHEUS, "--config.file=" + folder.File("prometheus.yml"),
       "--storage.tsdb.path=" + folder.File("data"), "--web.listen-address=" + web},
      folder.File("prometheus.log"));
  ASSERT_TRUE(prometheus.Started());
  std::string answer;
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Queries twinlink_up as an instant query for up to 30 seconds, until the module's sample
        // reads 1.
        answer = HttpCall("http://" + web + "/api/v1/query?query=twinlink_up").Body;
        return UpValue(answer, "02544c01a000") == "1";
      },
      30000))
      << answer << "\n"
      << ReadFile(folder.File("prometheus.log"));
  // Prometheus must stop with exit code 0; otherwise its log is printed.
  EXPECT_EQ(prometheus.Stop(), 0) << ReadFile(folder.File("prometheus.log"));
}

}  // namespace
