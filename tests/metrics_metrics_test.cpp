// /metrics: the fleet and the command counters in Prometheus's text format, checked line by line
// and by promtool itself.
#include "metrics/Metrics.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "metrics/ConflictCount.h"
#include "metrics/WatchdogMetrics.h"
#include "support/FakeFleet.h"

namespace {

// The line must sit between two newlines, so a line that is only the start of another does not
// match. Callers prepend "\n", and the text must end with a newline for its last line to match.
bool Has(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TCommandEnd End(TCommandResult result, double seconds, bool powerCycle = false, int channel = 0) {
  TCommandEnd end;
  end.Result = result;
  end.Seconds = seconds;
  end.PowerCycle = powerCycle;
  end.Channel = channel;
  return end;
}

// Two fixed watchdog views for the watchdog section; the second name holds a quote to test label
// escaping. Watchdog and Act are stubs that find nothing and do nothing.
class TTwoWatchdogs : public TWatchdogsApi {
 public:
  TTwoWatchdogs() {
    FViews.resize(2);
    FViews[0].Name = "router";
    FViews[0].Module = "02544C01A00A";
    FViews[0].State = "grace";
    FViews[0].Cycles = 2;
    FViews[1].Name = "cam\"1";
    FViews[1].Module = "10_0_0_51_5000";
    // The label shows the channel plus one: the first view keeps the default channel and is
    // labelled "1", while Channel 1 here is labelled "2".
    FViews[1].Channel = 1;
    FViews[1].State = "gave-up";
  }
  std::vector<TWatchdogView> Watchdogs() const override { return FViews; }
  std::optional<TWatchdogView> Watchdog(const std::string&) const override { return {}; }
  bool Act(const std::string&, TWatchdogAction) override { return false; }

 private:
  std::vector<TWatchdogView> FViews;
};

class MetricsTest : public testing::Test {
 protected:
  TFakeFleet FFleet;
  TCommandStats FStats;
  // FMetrics is declared after FFleet and FStats, so both exist when it is constructed from them.
  TMetrics FMetrics{FFleet, FStats, "1.2.3"};
};

TEST_F(MetricsTest, ShowsEveryModuleAndCountsWhatTheQueuesReport) {
  using enum TCommandResult;
  const std::string a = "02544C01A00A";
  FStats.Count(a, End(crOk, 0.004));
  FStats.Count(a, End(crOk, 0.02));
  FStats.Count(a, End(crNotAcknowledged, 3));
  FStats.Count(a, End(crQueueFull, 0));
  FStats.Count(a, End(crLent, 0));
  FStats.Count(a, End(crOk, 5.1, true, 1));               // a power cycle: counted, not timed
  FStats.Count(a, End(crNotAcknowledged, 5.1, true, 0));  // one that did not finish
  // Worked counts. Only 0.004, 0.02 and 3 are timed, giving count 3 and sum 3.024, with buckets
  // le=0.005 at 1, le=0.025 and le=2.5 at 2, and le=5 at 3. Results: ok is 3, counting the power
  // cycle; not_acknowledged is 2; refused is 2, from queue full and lent. Only the finished cycle,
  // on channel 1, shows as channel="2".
  const std::string text = "\n" + FMetrics.Text();

  EXPECT_TRUE(Has(text, R"(twinlink_build_info{version="1.2.3"} 1)"));
  EXPECT_TRUE(Has(text, "# TYPE twinlink_up gauge"));
  // The mac label is the module id split by colons. The second module's mac label is empty.
  EXPECT_TRUE(Has(text, R"(twinlink_up{module="02544C01A00A",mac="02:54:4C:01:A0:0A",)"
                        R"(address="10.0.0.50"} 1)"));
  EXPECT_TRUE(Has(text, R"(twinlink_up{module="10_0_0_51_5000",mac="",address="10.0.0.51"} 0)"));
  // A state not acknowledged yet is no sample at all.
  EXPECT_TRUE(Has(text, R"(twinlink_channel_on{module="02544C01A00A",channel="1"} 0)"));
  EXPECT_EQ(text.find(R"(twinlink_channel_on{module="02544C01A00A",channel="2"})"),
            std::string::npos);
  EXPECT_TRUE(Has(text, R"(twinlink_channel_info{module="02544C01A00A",channel="2",mode="NO"} 1)"));
  EXPECT_TRUE(Has(text, "# TYPE twinlink_power_cycles_total counter"));
  EXPECT_TRUE(Has(text, R"(twinlink_power_cycles_total{module="02544C01A00A",channel="2"} 1)"));
  EXPECT_TRUE(Has(text, R"(twinlink_power_cycles_total{module="02544C01A00A",channel="1"} 0)"));
  EXPECT_TRUE(Has(text, R"(twinlink_commands_total{module="02544C01A00A",result="ok"} 3)"));
  EXPECT_TRUE(
      Has(text, R"(twinlink_commands_total{module="02544C01A00A",result="not_acknowledged"} 2)"));
  EXPECT_TRUE(Has(text, R"(twinlink_commands_total{module="02544C01A00A",result="refused"} 2)"));
  EXPECT_TRUE(Has(text, R"(twinlink_commands_total{module="10_0_0_51_5000",result="ok"} 0)"));
  EXPECT_TRUE(Has(text, "# TYPE twinlink_command_duration_seconds histogram"));
  EXPECT_TRUE(Has(text, R"(twinlink_command_duration_seconds_bucket{le="0.005"} 1)"));
  EXPECT_TRUE(Has(text, R"(twinlink_command_duration_seconds_bucket{le="0.025"} 2)"));
  EXPECT_TRUE(Has(text, R"(twinlink_command_duration_seconds_bucket{le="2.5"} 2)"));
  EXPECT_TRUE(Has(text, R"(twinlink_command_duration_seconds_bucket{le="5"} 3)"));
  EXPECT_TRUE(Has(text, R"(twinlink_command_duration_seconds_bucket{le="+Inf"} 3)"));
  EXPECT_TRUE(Has(text, "twinlink_command_duration_seconds_sum 3.024"));
  EXPECT_TRUE(Has(text, "twinlink_command_duration_seconds_count 3"));
}

// Each conflict found counts once; its end does not.
TEST_F(MetricsTest, CountsTheMacConflictsToldOnTheHub) {
  // Events published on the fleet hub reach the counter. Of the on, off, on events, only the two
  // "on" events count, which gives 2.
  const TConflictCount conflicts(FFleet.Events());
  FMetrics.AddSection(conflicts.Section());
  EXPECT_TRUE(Has("\n" + FMetrics.Text(), "twinlink_mac_conflicts_total 0"));
  TFleetEvent event;
  event.Kind = TFleetEventKind::fkConflict;
  event.Id = "02544C01A00A";
  event.Text = "10.0.0.9:5000";
  for (const bool active : {true, false, true}) {
    event.On = active;
    FFleet.Events().Publish(event);
  }
  const std::string text = "\n" + FMetrics.Text();
  EXPECT_TRUE(Has(text, "# TYPE twinlink_mac_conflicts_total counter"));
  EXPECT_TRUE(Has(text, "twinlink_mac_conflicts_total 2"));
}

TEST_F(MetricsTest, EscapesLabelValuesAndPassesPromtool) {
  FFleet.FModules[1].Address = "a\"b\\c\nd";
  FStats.Count("02544C01A00A", End(TCommandResult::crOk, 0.5));
  const TTwoWatchdogs watchdogs;
  FMetrics.AddSection(WatchdogMetrics(watchdogs));
  const TConflictCount conflicts(FFleet.Events());
  FMetrics.AddSection(conflicts.Section());
  const std::string text = FMetrics.Text();
  EXPECT_NE(text.find(R"(address="a\"b\\c\nd")"), std::string::npos);
  // Each watchdog: one series per state, 1 on its own; its cycles as a counter.
  for (const char* state : WATCHDOG_STATES)
    EXPECT_TRUE(Has(text, std::string(R"(twinlink_watchdog_state{watchdog="router",)") +
                              R"(module="02544C01A00A",channel="1",state=")" + state + "\"} " +
                              (std::string(state) == "grace" ? "1" : "0")))
        << state << text;
  // The name cam"1 is escaped, and that view's Channel 1 is labelled channel="2".
  EXPECT_TRUE(Has(text, R"(twinlink_watchdog_state{watchdog="cam\"1",module="10_0_0_51_5000",)"
                        R"(channel="2",state="gave-up"} 1)"));
  EXPECT_TRUE(Has(text, "# TYPE twinlink_watchdog_power_cycles_total counter"));
  EXPECT_TRUE(Has(text, R"(twinlink_watchdog_power_cycles_total{watchdog="router",)"
                        R"(module="02544C01A00A",channel="1"} 2)"));

  // promtool reads the exposition on stdin. The test is skipped if promtool does not start within
  // 5 seconds, and it fails on a non-zero exit or on any printed remark.
  QProcess promtool;
  promtool.start("promtool", {"check", "metrics"});
  if (!promtool.waitForStarted(5000)) GTEST_SKIP() << "promtool is not installed (scripts/deps)";
  promtool.write(QByteArray::fromStdString(text));
  promtool.closeWriteChannel();
  ASSERT_TRUE(promtool.waitForFinished(20000));
  EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardError().toStdString()
                                    << promtool.readAllStandardOutput().toStdString() << text;
  // Linter remarks are printed too, with exit 0: there must be none.
  EXPECT_EQ(promtool.readAllStandardOutput().toStdString() +
                promtool.readAllStandardError().toStdString(),
            "");
}

}  // namespace
