// pdudaemon's routes over a real socket, asked by curl, against a fake fleet that decides how
// each command ends: the answer waits for the module, and only an acknowledgement is a 200.
#include <gtest/gtest.h>

#include <QProcess>

#include "http/PduRoutes.h"
#include "support/EventLoop.h"
#include "support/FakeFleet.h"
#include "support/TempDir.h"

namespace {

// Every request goes to FRoutes. FFleet records each command and holds its completion in Pending,
// so the test decides how and when each command ends.
class PduRoutesTest : public testing::Test {
 protected:
  PduRoutesTest() {
    FServer = std::make_unique<THttpServer>(
        ListenLocal(FSocket, 0600),
        [this](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          FRoutes.Handle(request, exchange);
        });
  }

  // Returns curl still running, so the test can act on the fleet while the request is open. -w
  // appends the status code after a newline.
  std::unique_ptr<QProcess> Start(const std::string& target) {
    auto curl = std::make_unique<QProcess>();
    curl->start("curl", {"-s", "--max-time", "10", "-w", "\n%{http_code}", "--unix-socket",
                         QString::fromStdString(FSocket),
                         QString::fromStdString("http://localhost" + target)});
    return curl;
  }
  // "status body"
  std::string Finish(QProcess& curl) {
    // The 12 s bound exceeds curl's 10 s --max-time, so curl ends on its own first. The output is
    // reordered as "status body", for example "200 OK - accepted request".
    EXPECT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }, 12000));
    const std::string out = curl.readAllStandardOutput().toStdString();
    const size_t split = out.rfind('\n');
    return out.substr(split + 1) + " " + out.substr(0, split);
  }

  TTempDir FFolder;
  std::string FSocket = FFolder.File("pdu.sock");
  TFakeFleet FFleet;
  std::vector<std::string> FLog;
  // FFleet and FLog are declared above, so they exist when FRoutes is built. Alias board-7 maps to
  // Router port 2, while "lost" names a host the fleet does not know.
  TPduRoutes FRoutes{FFleet,
                     {{"board-7", {"Router", 2}}, {"lost", {"nowhere", 1}}},
                     [this](const std::string& line) { FLog.push_back(line); }};
  std::unique_ptr<THttpServer> FServer;
};

TEST_F(PduRoutesTest, EachRouteBecomesItsCommandAndAnswersOnlyOnceAcknowledged) {
  using enum TChannelAction;
  struct TRow {
    std::string Target;
    std::string Module;
    TChannelCommand Command;
  };
  // Port 1 becomes channel 0 and port 2 channel 1, and the delay defaults to 5. The MAC with
  // colons names the same module as Router, and an address without a port names the same module as
  // ":5000".
  const TRow rows[] = {
      {"/power/control/on?hostname=Router&port=1", "02544C01A00A", {0, caOn, 5}},
      {"/power/control/off?hostname=02:54:4C:01:A0:0A&port=2", "02544C01A00A", {1, caOff, 5}},
      {"/power/control/reboot?hostname=10.0.0.51&port=1", "10_0_0_51_5000", {0, caReset, 5}},
      {"/power/control/reboot?hostname=10.0.0.51:5000&port=2&delay=30",
       "10_0_0_51_5000",
       {1, caReset, 30}},
      {"/power/control/reboot?alias=board-7", "02544C01A00A", {1, caReset, 5}},
      {"/power/control/reboot?alias=board-7&delay=1", "02544C01A00A", {1, caReset, 1}},
      {"/power/control/reboot?alias=board-7&delay=86400", "02544C01A00A", {1, caReset, 86400}},
  };
  for (const TRow& row : rows) {
    FFleet.Commands.clear();
    auto curl = Start(row.Target);
    ASSERT_TRUE(WaitUntil([&] { return !FFleet.Commands.empty(); })) << row.Target;
    // Not answered before the module has acknowledged.
    ProcessEventsFor(100);
    EXPECT_EQ(curl->state(), QProcess::Running) << row.Target;
    // Calling the held completion with crOk acknowledges the command and releases the HTTP answer.
    FFleet.Pending(TCommandResult::crOk, "");
    EXPECT_EQ(Finish(*curl), "200 OK - accepted request") << row.Target;
    ASSERT_EQ(FFleet.Commands.size(), 1u) << row.Target;
    const auto& [module, command] = FFleet.Commands.front();
    EXPECT_EQ(module, row.Module) << row.Target;
    EXPECT_EQ(command.Channel, row.Command.Channel) << row.Target;
    EXPECT_EQ(command.Action, row.Command.Action) << row.Target;
    EXPECT_EQ(command.Seconds, row.Command.Seconds) << row.Target;
  }
  // Successful commands write no log line.
  EXPECT_TRUE(FLog.empty());
}

TEST_F(PduRoutesTest, AnythingButAnAcknowledgementIsInvalidWithItsReasonInTheLog) {
  // Ends that the module or its queue report.
  for (const auto result : {TCommandResult::crNotAcknowledged, TCommandResult::crCycling,
                            TCommandResult::crLent, TCommandResult::crQueueFull}) {
    FLog.clear();
    auto curl = Start("/power/control/reboot?hostname=Router&port=1");
    ASSERT_TRUE(WaitUntil([&] { return FFleet.Pending != nullptr; }));
    // std::exchange clears Pending before calling it, so the next pass's wait only sees a new
    // pending command.
    std::exchange(FFleet.Pending, nullptr)(result, "no acknowledge within the timeout");
    // Every result except crOk becomes the same 500. The log line names the route, hostname, port,
    // module and reason.
    EXPECT_EQ(Finish(*curl), "500 Invalid request");
    ASSERT_EQ(FLog.size(), 1u);
    EXPECT_EQ(FLog[0],
              "pdudaemon reboot hostname=Router port=1 (02544C01A00A): no acknowledge within "
              "the timeout");
  }
  // Requests that never reach the fleet.
  FFleet.Commands.clear();
  // Delay must be a whole number from 1 to 86400: zero, 86401, a unit suffix, an empty value and
  // an oversized number are all refused.
  const std::string DELAY_REFUSED = "delay: seconds must be a whole number from 1 to 86400";
  const std::pair<std::string, std::string> bad[] = {
      {"/power/control/on?hostname=Nobody&port=1", "unknown module"},
      {"/power/control/on?hostname=Router&port=3", "the port is 1 or 2"},
      {"/power/control/on?hostname=Router", "needs hostname and port, or alias"},
      {"/power/control/reboot?hostname=Router&port=1&delay=0", DELAY_REFUSED},
      {"/power/control/reboot?hostname=Router&port=1&delay=86401", DELAY_REFUSED},
      {"/power/control/reboot?hostname=Router&port=1&delay=5s", DELAY_REFUSED},
      {"/power/control/reboot?hostname=Router&port=1&delay=", DELAY_REFUSED},
      {"/power/control/reboot?hostname=Router&port=1&delay=99999999", DELAY_REFUSED},
      {"/power/control/cycle?hostname=Router&port=1", "no such command"},
      {"/power/control/on?alias=lost", "unknown module"},
      {"/power/control/on?alias=nope", "no such alias"},
  };
  for (const auto& [target, reason] : bad) {
    FLog.clear();
    auto curl = Start(target);
    EXPECT_EQ(Finish(*curl), "500 Invalid request") << target;
    ASSERT_EQ(FLog.size(), 1u) << target;
    EXPECT_NE(FLog[0].find(reason), std::string::npos) << FLog[0];
  }
  // Commands was cleared before the bad rows, so an empty list proves none of them reached the
  // fleet.
  EXPECT_TRUE(FFleet.Commands.empty());
  auto other = Start("/api/v1/modules");
  // A path outside the pdudaemon routes gets 404, not the 500 of a refused command.
  EXPECT_EQ(Finish(*other).substr(0, 3), "404");
}

}  // namespace
