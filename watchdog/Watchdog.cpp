#include "watchdog/Watchdog.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcWatchdog, "twinlink.watchdog", QtInfoMsg)

TWatchdog::TWatchdog(TWatchdogSettings settings, TFleetApi& fleet,
                     std::unique_ptr<TWatchdogCheck> check, const std::string& why, TMsClock steady,
                     TMsClock wall)
    : FSettings(std::move(settings)),
      FFleet(fleet),
      FCheck(std::move(check)),
      FSteady(std::move(steady)),
      FWall(std::move(wall)),
      FMachine(
          {FSettings.Failures, FSettings.ArmAfter, FSettings.GraceMs, FSettings.MaxConsecutive},
          FSettings.Enabled && FCheck) {
  FMachine.OnLog = [this](const std::string& line) { Log(line); };
  FMachine.OnChanged = [this] {
    if (OnChanged) OnChanged();
  };
  FMachine.OnCycle = [this] { Cycle(); };
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
  if (!FCheck) Log(why + "; this watchdog does not start");
  if (FCheck)
    FSubscription = FFleet.Events().Subscribe([this](const TFleetEvent& event) {
      if (event.Kind == TFleetEventKind::fkChanged && !FStopped && !FId.empty() && event.Id == FId)
        Look();
    });
}

TWatchdog::~TWatchdog() {
  *FAlive = false;
}

void TWatchdog::Start(int64_t firstMs) {
  if (!FCheck) return;
  std::string targets;
  for (const TWatchdogTarget& target : FSettings.Targets)
    targets += (targets.empty() ? "" : ", ") + target.Text;
  Log(std::string(WatchdogStateText(FMachine.State())) + ": watching channel " +
      std::to_string(FSettings.Channel + 1) + " of " + FSettings.Module + " by " + targets);
  QTimer::singleShot(static_cast<int>(firstMs), &FTimer, [this] {
    if (FStopped) return;
    FTimer.start(static_cast<int>(FSettings.IntervalMs));
    Tick();
  });
}

void TWatchdog::Stop() {
  FStopped = true;
  FTimer.stop();
}

void TWatchdog::Act(TWatchdogAction action) {
  if (!FCheck) return;
  switch (action) {
    case TWatchdogAction::waEnable:
      FMachine.Enable();
      break;
    case TWatchdogAction::waDisable:
      FMachine.Disable();
      break;
    case TWatchdogAction::waClear:
      FMachine.Clear();
      break;
  }
}

bool TWatchdog::Look() {
  // The module by its known ID first (cheap); looked up by the settings' text only when that
  // fails: a module first known by its address gets its MAC's ID once it told it.
  std::optional<std::string> id = FId.empty() ? std::nullopt : std::optional(FId);
  std::optional<TModuleView> module = id ? FFleet.Module(*id) : std::nullopt;
  if (!module || FId == FSettings.Module) {
    id = FFleet.Find(FSettings.Module);
    module = id ? FFleet.Module(*id) : std::nullopt;
  }
  if (!module) {
    if (!FUnknownLogged) Log("the service does not know module '" + FSettings.Module + "' (yet)");
    FUnknownLogged = true;
    return false;
  }
  FUnknownLogged = false;
  if (FId != *id) {
    FId = *id;
    if (OnChanged) OnChanged();
  }
  // Off by an operator: a power channel (PO, PF) off while no cycle of ours runs (ours is the
  // state cycling, from our command until its restore); a cycle that isn't ours pauses it too. A
  // contact channel (NO, NC) rests open: its reset is a pulse, so open is no operator's word.
  if (FMachine.State() == TWatchdogState::wsCycling) return true;
  const TChannelView& channel = module->Channels[FSettings.Channel];
  const bool offByHand = module->Online && channel.Mode < 2 && channel.State && !channel.On;
  FMachine.Pause(module->Lent || offByHand || channel.ResetSecondsLeft.has_value());
  // Nothing is checked, and no check counts, before the channel's state is read: a channel an
  // operator switched off must never be armed on.
  return module->Online && channel.State.has_value();
}

void TWatchdog::Tick() {
  FMachine.Tick(FSteady());
  if (FStopped || FChecking || !Look() || !FMachine.Checking()) return;
  FChecking = true;
  FCheck->Run(FSettings.TimeoutMs, [this](TCheckOutcome outcome, const std::string& detail) {
    FChecking = false;
    if (FStopped) return;
    FLastCheck = FWall();
    if (outcome != TCheckOutcome::coOk && FMachine.LastOutcome() != outcome)
      Log(std::string(CheckOutcomeText(outcome)) + ": " + detail);
    // What happened to the channel meanwhile counts first.
    if (Look()) FMachine.Checked(outcome, FSteady());
  });
}

void TWatchdog::Cycle() {
  TChannelCommand command;
  command.Channel = FSettings.Channel;
  command.Action = TChannelAction::caReset;
  command.Seconds = FSettings.OffSeconds;
  command.Origin.Who = "watchdog " + FSettings.Name;
  const int64_t started = FWall();
  FFleet.Command(FId, command,
                 [this, alive = std::weak_ptr<bool>(FAlive), started](TCommandResult result,
                                                                      const std::string& error) {
                   const auto living = alive.lock();
                   if (!living || !*living) return;
                   const bool done = result == TCommandResult::crOk;
                   if (done) FLastCycle = started;
                   FMachine.CycleEnded(done, error.empty() ? "refused" : error, FSteady());
                 });
}

TWatchdogView TWatchdog::View() const {
  TWatchdogView view;
  view.Name = FSettings.Name;
  view.Module = FId.empty() ? FSettings.Module : FId;
  view.Channel = FSettings.Channel;
  view.Enabled = FMachine.Enabled();
  view.State = WatchdogStateText(FMachine.State());
  view.Failures = FMachine.Failures();
  view.FailuresNeeded = FMachine.FailuresNeeded();
  view.Cycles = FMachine.Cycles();
  view.LastCheck = FLastCheck;
  if (const auto outcome = FMachine.LastOutcome()) view.LastResult = CheckOutcomeText(*outcome);
  view.LastCycle = FLastCycle;
  return view;
}

void TWatchdog::Log(const std::string& line) const {
  qCInfo(lcWatchdog).noquote() << QString::fromStdString("watchdog " + FSettings.Name + ": " +
                                                         line);
}
