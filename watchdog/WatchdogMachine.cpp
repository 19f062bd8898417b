/*
 * Keeps one watchdog's rules as a state machine driven by its owner: Checked feeds each check's
 * outcome, Tick ends the grace time, and Pause, Enable, Disable and Clear follow the channel and
 * the operator. Failed checks in armed or failing lead to cycling, where OnCycle asks the owner
 * for a power cycle and CycleEnded reports whether it was done. Too many cycles without a good
 * check in between lead to gave-up. Each state change after construction goes through Go, which
 * logs real moves via OnLog and calls OnChanged.
 */
#include "watchdog/WatchdogMachine.h"

// The names table must have one entry per state, with gave-up as the last.
static_assert(WATCHDOG_STATES.size() == static_cast<size_t>(TWatchdogState::wsGaveUp) + 1);

const char* WatchdogStateText(TWatchdogState state) {
  return WATCHDOG_STATES.at(static_cast<size_t>(state));
}

const char* CheckOutcomeText(TCheckOutcome outcome) {
  switch (outcome) {
    case TCheckOutcome::coOk:
      return "ok";
    case TCheckOutcome::coFailed:
      return "failed";
    case TCheckOutcome::coCantCheck:
      break;
  }
  return "cant-check";
}

TWatchdogMachine::TWatchdogMachine(TWatchdogLimits limits, bool enabled)
    : FLimits(limits), FEnabled(enabled) {
  // Starting from disabled lets Arm log the move to arming or armed.
  FState = TWatchdogState::wsDisabled;
  if (FEnabled) Arm("started");
}

void TWatchdogMachine::Enable() {
  if (FEnabled) return;
  FEnabled = true;
  // CycleEnded reads FEnabled and leads on from the cycle.
  if (FState == TWatchdogState::wsCycling) return;  // goes on from the cycle's end
  if (FPaused) return Go(TWatchdogState::wsPaused, "enabled; the channel is paused");
  Arm("enabled");
}

void TWatchdogMachine::Disable() {
  if (!FEnabled) return;
  FEnabled = false;
  // A running cycle finishes (the module restores the channel); then disabled.
  if (FState != TWatchdogState::wsCycling) Go(TWatchdogState::wsDisabled, "disabled");
}

void TWatchdogMachine::Clear() {
  FFailures = 0;
  FConsecutive = 0;
  FGood = 0;
  // These states keep their place: the counts are zeroed, and OnChanged alone tells the views.
  if (FState == TWatchdogState::wsDisabled || FState == TWatchdogState::wsCycling ||
      FState == TWatchdogState::wsPaused) {
    if (OnChanged) OnChanged();
    return;
  }
  Arm("cleared");
}

void TWatchdogMachine::Pause(bool paused) {
  if (paused == FPaused) return;
  FPaused = paused;
  // The flag is kept even while disabled or cycling, so Enable and CycleEnded can go to paused
  // from it.
  if (!FEnabled || FState == TWatchdogState::wsCycling) return;
  if (paused) {
    FFailures = 0;
    Go(TWatchdogState::wsPaused, "the channel is off by hand, in another power cycle or lent");
  } else if (FState == TWatchdogState::wsPaused) {
    Arm("the channel is back");
  }
}

bool TWatchdogMachine::Checking() const {
  switch (FState) {
    case TWatchdogState::wsArming:
    case TWatchdogState::wsArmed:
    case TWatchdogState::wsFailing:
    case TWatchdogState::wsGaveUp:
      return true;
    default:
      return false;
  }
}

void TWatchdogMachine::Checked(TCheckOutcome outcome, int64_t now) {
  // A grace ending by now is settled first, so a check at its end already counts.
  Tick(now);
  const bool news = FLastOutcome != outcome;
  FLastOutcome = outcome;
  // Cant-check never counts toward failures or good checks; outside the counting states only the
  // last outcome is recorded.
  if (!Checking() || outcome == TCheckOutcome::coCantCheck) {
    if (news && outcome == TCheckOutcome::coCantCheck)
      Log("can't check from this host (no route to the target or its interface down); not "
          "counted");
    if (OnChanged) OnChanged();
    return;
  }
  const bool ok = outcome == TCheckOutcome::coOk;
  switch (FState) {
    case TWatchdogState::wsGaveUp:
      // A failure leaves gave-up as it is; an ok restarts both counts and then counts as a first
      // good check, as in arming.
      if (!ok) break;
      FConsecutive = 0;
      FGood = 0;
      [[fallthrough]];
    case TWatchdogState::wsArming:
      // Any failure while arming starts the good count over: with ArmAfter 3, the sequence ok,
      // failed, ok leaves FGood at 1.
      FGood = ok ? FGood + 1 : 0;
      if (FGood >= FLimits.ArmAfter)
        return Go(TWatchdogState::wsArmed,
                  std::to_string(FGood) + " good check(s)" +
                      (FState == TWatchdogState::wsGaveUp ? " after giving up" : ""));
      // With ArmAfter above 1, one good check moves gave-up to arming, where the rest are counted.
      if (FState == TWatchdogState::wsGaveUp)
        return Go(TWatchdogState::wsArming, "a good check after giving up");
      break;
    case TWatchdogState::wsArmed:
    case TWatchdogState::wsFailing:
      if (ok) {
        FConsecutive = 0;
        // An ok in armed with nothing counted keeps armed without a move.
        if (FFailures == 0) break;
        FFailures = 0;
        return Go(TWatchdogState::wsArmed, "a good check");
      }
      // With Failures 3, the first two failures go to failing and the third reaches the cycle
      // decision.
      if (++FFailures < FLimits.Failures)
        return Go(TWatchdogState::wsFailing, "failed check " + std::to_string(FFailures) + " of " +
                                                 std::to_string(FLimits.Failures));
      // With MaxConsecutive 2, once two cycles are counted with no good check between them, no
      // third is asked for and the failures restart from zero.
      if (FConsecutive >= FLimits.MaxConsecutive) {
        FFailures = 0;
        return Go(TWatchdogState::wsGaveUp,
                  std::to_string(FConsecutive) +
                      " power cycle(s) without a good check in between; waiting for a good check");
      }
      ++FConsecutive;
      Go(TWatchdogState::wsCycling, std::to_string(FFailures) +
                                        " failed checks in a row; power cycle " +
                                        std::to_string(FConsecutive) + " of at most " +
                                        std::to_string(FLimits.MaxConsecutive));
      // Called after Go, so the owner sees cycling when it sends the command.
      if (OnCycle) OnCycle();
      return;
    default:
      break;
  }
  if (OnChanged) OnChanged();
}

void TWatchdogMachine::CycleEnded(bool acknowledged, const std::string& error, int64_t now) {
  // An end arriving when no cycle is running is ignored.
  if (FState != TWatchdogState::wsCycling) return;
  if (acknowledged) {
    ++FCycles;
    FFailures = 0;
  } else {
    // Not done: not one of max-consecutive, and the failures stand, so the next failed check
    // asks again (a module offline is not checked until it is back).
    --FConsecutive;
    Log("the power cycle was not done: " + error);
  }
  if (!FEnabled) {
    FFailures = 0;
    return Go(TWatchdogState::wsDisabled, "disabled after the power cycle");
  }
  if (FPaused) {
    FFailures = 0;
    return Go(TWatchdogState::wsPaused, "the channel is paused");
  }
  if (!acknowledged)
    return Go(TWatchdogState::wsFailing, "the next failed check asks for the power cycle again");
  // Grace runs on the caller's clock from the cycle's end; Tick, or Checked through it, ends it.
  FGraceEnds = now + FLimits.GraceMs;
  if (FLimits.GraceMs <= 0) return Go(TWatchdogState::wsArmed, "power cycle done, no grace");
  Go(TWatchdogState::wsGrace,
     "power cycle done; checks count again in " + std::to_string(FLimits.GraceMs) + " ms");
}

void TWatchdogMachine::Tick(int64_t now) {
  // Only grace ends by time; every other state waits for a call.
  if (FState == TWatchdogState::wsGrace && now >= FGraceEnds)
    Go(TWatchdogState::wsArmed, "grace time over");
}

std::optional<int64_t> TWatchdogMachine::GraceEnds() const {
  if (FState != TWatchdogState::wsGrace) return std::nullopt;
  return FGraceEnds;
}

// An operator's hand (enable, clear, the end of a pause) starts the count of cycles again.
void TWatchdogMachine::Arm(const std::string& why) {
  FGood = 0;
  FConsecutive = 0;
  FFailures = 0;
  // ArmAfter 0 or below skips arming.
  Go(FLimits.ArmAfter <= 0 ? TWatchdogState::wsArmed : TWatchdogState::wsArming, why);
}

void TWatchdogMachine::Go(TWatchdogState state, const std::string& why) {
  // Only real moves are logged; OnChanged follows every call, even one that keeps the same state.
  if (state != FState)
    Log(std::string(WatchdogStateText(FState)) + " -> " + WatchdogStateText(state) + ": " + why);
  FState = state;
  if (OnChanged) OnChanged();
}

void TWatchdogMachine::Log(const std::string& line) {
  if (OnLog) OnLog(line);
}
