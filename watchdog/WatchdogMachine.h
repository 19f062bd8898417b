// One watchdog's rules, without sockets or timers: check outcomes, what is seen of the channel
// and the end of a power cycle go in (each with the time), and "cycle now", log lines and
// changes come out. The runner (TWatchdog) does the checks and the commands.
//
//   disabled  no checks
//   arming    counting good checks in a row up to arm-after (after start, enable, clear or a
//             pause); failures don't count yet
//   armed     good; a failed check makes it failing
//   failing   failed checks in a row; at `failures` it asks for a power cycle, or gives up
//             when max-consecutive cycles without a good check in between were done already
//   cycling   our power cycle runs, until the module acknowledged its restore; one the queue
//             refused or the module did not acknowledge was not done: it does not count, and
//             the next failed check asks again
//   grace     checks don't count until the grace time is over; then armed at once
//   paused    the channel is off by an operator's hand, a power cycle that isn't ours runs on
//             it, or the module is lent to the window; arming again when that ends
//   gave-up   waits for one good check, then arming (armed at once with arm-after 1)
// A cant-check outcome (the host's own fault) changes nothing but the last result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "watchdog/WatchdogApi.h"

// In the order of WATCHDOG_STATES, which names them.
enum class TWatchdogState {
  wsDisabled,
  wsArming,
  wsArmed,
  wsFailing,
  wsCycling,
  wsGrace,
  wsPaused,
  wsGaveUp
};
enum class TCheckOutcome { coOk, coFailed, coCantCheck };

const char* WatchdogStateText(TWatchdogState state);
const char* CheckOutcomeText(TCheckOutcome outcome);

struct TWatchdogLimits {
  int Failures = 5;
  int ArmAfter = 1;
  int64_t GraceMs = 300000;
  int MaxConsecutive = 3;
};

class TWatchdogMachine {
 public:
  TWatchdogMachine(TWatchdogLimits limits, bool enabled);

  std::function<void()> OnCycle;  // start our power cycle now; answer with CycleEnded
  std::function<void(const std::string& line)> OnLog;
  std::function<void()> OnChanged;

  void Enable();
  void Disable();
  // Counts start again: arming (the operator has looked after it).
  void Clear();
  // The channel may (false) or may not (true) be cycled now: see paused above.
  void Pause(bool paused);
  void Checked(TCheckOutcome outcome, int64_t now);
  // Our power cycle ended: acknowledged (restored), or not done (refused, or not acknowledged)
  // with error.
  void CycleEnded(bool acknowledged, const std::string& error, int64_t now);
  // Ends the grace time when it is over.
  void Tick(int64_t now);

  // Whether a check's outcome would count now (the runner checks only then).
  bool Checking() const;
  TWatchdogState State() const { return FState; }
  bool Enabled() const { return FEnabled; }
  int Failures() const { return FFailures; }
  int FailuresNeeded() const { return FLimits.Failures; }
  int64_t Cycles() const { return FCycles; }
  int Consecutive() const { return FConsecutive; }
  std::optional<TCheckOutcome> LastOutcome() const { return FLastOutcome; }
  std::optional<int64_t> GraceEnds() const;

 private:
  void Go(TWatchdogState state, const std::string& why);
  void Arm(const std::string& why);
  void Log(const std::string& line);

  TWatchdogLimits FLimits;
  TWatchdogState FState = TWatchdogState::wsArming;
  bool FEnabled = true;
  bool FPaused = false;
  int FGood = 0;         // good checks in a row while arming
  int FFailures = 0;     // failed checks in a row
  int FConsecutive = 0;  // cycles done (or running) without a good check in between
  int64_t FCycles = 0;   // acknowledged cycles
  int64_t FGraceEnds = 0;
  std::optional<TCheckOutcome> FLastOutcome;
};
