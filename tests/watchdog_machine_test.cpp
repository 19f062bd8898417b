// The watchdog's rules with a clock of the test's own: arming, failures in a row, one power cycle,
// the grace time, giving up and arming again, cant-check, pauses and the operator's actions.
#include <gtest/gtest.h>

#include <vector>

#include "watchdog/WatchdogMachine.h"

namespace {

constexpr auto OK = TCheckOutcome::coOk;
constexpr auto FAIL = TCheckOutcome::coFailed;
constexpr auto CANT = TCheckOutcome::coCantCheck;

class WatchdogMachineTest : public testing::Test {
 protected:
  void Make(TWatchdogLimits limits, bool enabled = true) {
    FMachine = std::make_unique<TWatchdogMachine>(limits, enabled);
    FMachine->OnCycle = [this] { ++FCycles; };
    FMachine->OnLog = [this](const std::string& line) { FLog.push_back(line); };
  }
  void Check(TCheckOutcome outcome, int times = 1) {
    for (int i = 0; i < times; ++i) {
      FNow += 1000;
      FMachine->Checked(outcome, FNow);
    }
  }
  const char* State() const { return WatchdogStateText(FMachine->State()); }

  std::unique_ptr<TWatchdogMachine> FMachine;
  int64_t FNow = 0;
  int FCycles = 0;
  std::vector<std::string> FLog;
};

TEST_F(WatchdogMachineTest, ArmsThenCyclesOnceAfterFailuresAndKeepsTheGrace) {
  Make({3, 2, 10000, 3});
  EXPECT_STREQ(State(), "arming");
  Check(FAIL, 5);  // not armed yet: nothing counts
  Check(OK);
  Check(FAIL);  // good checks in a row
  Check(OK, 2);
  EXPECT_STREQ(State(), "armed");
  Check(FAIL, 2);
  EXPECT_STREQ(State(), "failing");
  EXPECT_EQ(FMachine->Failures(), 2);
  Check(OK);  // a good answer starts the count again
  Check(FAIL, 2);
  EXPECT_EQ(FCycles, 0);
  Check(FAIL);
  EXPECT_EQ(FCycles, 1);
  EXPECT_STREQ(State(), "cycling");
  Check(FAIL, 5);  // while the cycle runs
  EXPECT_EQ(FCycles, 1);
  FMachine->CycleEnded(true, "", FNow);
  EXPECT_STREQ(State(), "grace");
  EXPECT_EQ(FMachine->Cycles(), 1);
  for (int i = 0; i < 9; ++i) Check(FAIL);  // 9 s of a 10 s grace: nothing counts
  EXPECT_STREQ(State(), "grace");
  EXPECT_EQ(FMachine->Failures(), 0);
  Check(FAIL);  // the grace is over: counted at once, no arming
  EXPECT_STREQ(State(), "failing");
  EXPECT_EQ(FMachine->Failures(), 1);
  EXPECT_FALSE(FLog.empty());
}

TEST_F(WatchdogMachineTest, GivesUpAfterMaxConsecutiveCyclesAndOneGoodCheckArmsAgain) {
  Make({2, 1, 0, 2});
  Check(OK);
  for (int cycle = 1; cycle <= 2; ++cycle) {
    Check(FAIL, 2);
    ASSERT_EQ(FCycles, cycle);
    FMachine->CycleEnded(true, "", FNow);
    EXPECT_STREQ(State(), "armed");  // no grace
  }
  Check(FAIL, 2);
  EXPECT_EQ(FCycles, 2);
  EXPECT_STREQ(State(), "gave-up");
  Check(FAIL, 10);
  EXPECT_EQ(FCycles, 2);
  Check(OK);
  EXPECT_STREQ(State(), "armed");
  Check(FAIL, 2);  // the count of cycles in a row started again
  EXPECT_EQ(FCycles, 3);
}

TEST_F(WatchdogMachineTest, CantCheckCountsNothing) {
  Make({2, 1, 0, 3});
  Check(CANT, 3);
  EXPECT_STREQ(State(), "arming");
  Check(OK);
  Check(FAIL);
  Check(CANT, 10);
  EXPECT_EQ(FMachine->Failures(), 1);
  EXPECT_EQ(FCycles, 0);
  EXPECT_EQ(FMachine->LastOutcome(), CANT);
}

TEST_F(WatchdogMachineTest, APausedChannelIsNotCycledAndArmsAgainAfterThePause) {
  Make({2, 1, 0, 3});
  Check(OK);
  Check(FAIL);
  FMachine->Pause(true);  // switched off by an operator, or lent
  EXPECT_STREQ(State(), "paused");
  Check(FAIL, 10);
  EXPECT_EQ(FCycles, 0);
  FMachine->Pause(false);
  EXPECT_STREQ(State(), "arming");
  Check(FAIL, 3);
  EXPECT_EQ(FCycles, 0);
}

// A queue that refuses (the module offline, not confirmed yet, its queue full, lent) or a
// module that does not acknowledge: the cycle was not done. It is not one of max-consecutive,
// and the next failed check asks again, as long as the target stays down.
TEST_F(WatchdogMachineTest, ACycleNotDoneCountsNothingAndTheNextFailedCheckAsksAgain) {
  Make({2, 1, 0, 1});
  bool refusing = true;
  FMachine->OnCycle = [&] {
    ++FCycles;
    if (refusing) FMachine->CycleEnded(false, "module is offline", FNow);  // at once, as a queue
  };
  Check(OK);
  Check(FAIL, 2);
  ASSERT_EQ(FCycles, 1);
  EXPECT_STREQ(State(), "failing");
  EXPECT_EQ(FMachine->Cycles(), 0);
  EXPECT_EQ(FMachine->Consecutive(), 0);
  EXPECT_EQ(FLog.back(),
            "cycling -> failing: the next failed check asks for the power cycle again");
  Check(FAIL, 10);  // each failed check asks once more; none gives up
  EXPECT_EQ(FCycles, 11);
  EXPECT_STREQ(State(), "failing");

  refusing = false;  // the queue takes the next one, and the module acknowledges it
  Check(FAIL);
  EXPECT_STREQ(State(), "cycling");
  Check(FAIL, 3);  // while it runs
  EXPECT_EQ(FCycles, 12);
  FMachine->CycleEnded(true, "", FNow);
  EXPECT_EQ(FMachine->Cycles(), 1);
  EXPECT_EQ(FMachine->Consecutive(), 1);
  Check(FAIL, 2);  // one done of at most one
  EXPECT_STREQ(State(), "gave-up");
  EXPECT_EQ(FCycles, 12);

  // A good check between a refusal and the next failure: armed, counting from nothing.
  Make({2, 1, 0, 1});
  refusing = true;
  FMachine->OnCycle = [&] { FMachine->CycleEnded(false, "queue full", FNow); };
  Check(OK);
  Check(FAIL, 2);
  Check(OK);
  EXPECT_STREQ(State(), "armed");
  EXPECT_EQ(FMachine->Failures(), 0);
}

TEST_F(WatchdogMachineTest, OperatorActions) {
  Make({1, 1, 0, 1}, false);
  EXPECT_STREQ(State(), "disabled");
  Check(FAIL, 3);
  FMachine->Enable();
  EXPECT_STREQ(State(), "arming");
  Check(OK);
  Check(FAIL);
  FMachine->Disable();  // during the cycle: it finishes, then disabled
  FMachine->CycleEnded(true, "", FNow);
  EXPECT_STREQ(State(), "disabled");
  FMachine->Enable();
  Check(OK);
  Check(FAIL);
  FMachine->CycleEnded(true, "", FNow);
  Check(FAIL);
  EXPECT_STREQ(State(), "gave-up");
  FMachine->Clear();
  EXPECT_STREQ(State(), "arming");
  EXPECT_EQ(FMachine->Cycles(), 2);
}

}  // namespace
