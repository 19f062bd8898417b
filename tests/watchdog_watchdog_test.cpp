// One watchdog at work (its timer, its rules, its commands) against a fake fleet whose queue
// refuses its power cycles, and a target that never answers: each refusal is asked again at the
// next failed check and none counts towards max-consecutive, until one is acknowledged.
#include "watchdog/Watchdog.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "support/EventLoop.h"
#include "support/FakeFleet.h"

namespace {

// A target that answers once and then goes down; each outcome on the next turn of the event
// loop.
class TDownCheck : public TWatchdogCheck {
 public:
  void Run(int64_t, TCheckDone done) override {
    FDone = std::move(done);
    QTimer::singleShot(0, &FOwner, [this] {
      const bool up = FUp;
      FUp = false;
      if (auto checked = std::move(FDone))
        checked(up ? TCheckOutcome::coOk : TCheckOutcome::coFailed, up ? "" : "connection refused");
    });
  }

 private:
  TCheckDone FDone;
  bool FUp = true;
  QObject FOwner;
};

TEST(Watchdog, ACycleTheQueueRefusesIsAskedAgainAtTheNextFailedCheckAndDoesNotCount) {
  TFakeFleet fleet;
  fleet.FModules[0].Channels[0].On = true;  // in use (off would be an operator's hand)
  TWatchdogSettings settings;
  settings.Name = "router";
  settings.Module = "Router";
  settings.IntervalMs = 10;
  settings.Failures = 2;
  settings.MaxConsecutive = 1;
  settings.OffSeconds = 3;
  TWatchdog watchdog(
      settings, fleet, std::make_unique<TDownCheck>(), "", [] { return int64_t{0}; },
      [] { return int64_t{1765000000000}; });
  watchdog.Start(0);

  const std::pair<TCommandResult, const char*> refusals[] = {
      {TCommandResult::crNotAcknowledged, "module is offline"},
      {TCommandResult::crNotAcknowledged, "not confirmed yet: waiting for 10.0.0.50"},
      {TCommandResult::crQueueFull, "too many commands waiting (64)"},
      {TCommandResult::crCycling, "channel 1 is in a power cycle"},
      {TCommandResult::crLent, "module is lent to the window"},
      {TCommandResult::crNotAcknowledged, "not acknowledged in time"},
  };
  for (const auto& [result, why] : refusals) {
    ASSERT_TRUE(WaitUntil([&] { return fleet.Pending != nullptr; })) << why;
    std::exchange(fleet.Pending, nullptr)(result, why);
    const TWatchdogView view = watchdog.View();
    EXPECT_EQ(view.State, "failing") << why;
    EXPECT_EQ(view.Cycles, 0) << why;
    EXPECT_FALSE(view.LastCycle.has_value()) << why;
  }
  // The queue takes the next one and the module acknowledges its restore: one cycle done.
  ASSERT_TRUE(WaitUntil([&] { return fleet.Pending != nullptr; }));
  std::exchange(fleet.Pending, nullptr)(TCommandResult::crOk, "");
  const TWatchdogView view = watchdog.View();
  EXPECT_EQ(view.State, "grace");
  EXPECT_EQ(view.Cycles, 1);
  EXPECT_EQ(view.LastCycle, 1765000000000);
  ASSERT_EQ(fleet.Commands.size(), std::size(refusals) + 1);
  for (const auto& [id, command] : fleet.Commands) {
    EXPECT_EQ(id, "02544C01A00A");
    EXPECT_EQ(command.Channel, 0);
    EXPECT_EQ(command.Action, TChannelAction::caReset);
    EXPECT_EQ(command.Seconds, 3);
  }
  watchdog.Stop();
}

}  // namespace
