/*
 * Drives one two-channel module through its link, one command at a time. Submit and SubmitRead
 * build step commands; Enqueue refuses them or queues them; Next hands them to Run; Ended finishes
 * each when the link reports it. A power cycle runs in two halves: the reset step, then a wait
 * timer, then a finish step pushed to the queue's front under a deadline timer. Its due time is
 * written to the state folder, so a later Start resumes it through ResumeRecorded. Per-channel
 * desired levels are restored or adopted after reconnecting (CheckDesired), and Stand, Lend,
 * Return, Suspend and Rebind stop or restart the link, each change published on the event hub.
 */
#include "fleet/FleetModule.h"

#include <QString>
#include <algorithm>
#include <utility>

#include "fleet/FleetLog.h"
#include "log/LogQuote.h"
#include "platform/TimeFormat.h"
#include "relay/Relay.h"
#include "session/ModuleSession.h"

namespace {
// Channels are zero-based inside and one-based in every text, so channel 0 reads "1".
std::string Number(int channel) {
  return std::to_string(channel + 1);
}

// Milliseconds as seconds with one decimal, e.g. 61500 becomes "61.5 s".
std::string SecondsText(int64_t ms) {
  return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1).toStdString() + " s";
}
}  // namespace

// Each channel gets a wait timer, which ends a power cycle's wait, and a deadline timer, which
// gives up its restore; both callbacks capture this, so the timers must not outlive the module.
TFleetModule::TFleetModule(TModuleIdentity identity, std::unique_ptr<TModuleLink> link,
                           const TTimerFactory& timers, TEventHub& events, bool confirmed)
    : FIdentity(std::move(identity)),
      FModule(std::move(link)),
      FEvents(events),
      FConfirmed(confirmed) {
  for (int channel = 0; channel < 2; ++channel) {
    FWaitTimers[channel] = timers();
    FWaitTimers[channel]->OnTimeout = [this, channel] { WaitEnded(channel); };
    FDeadlineTimers[channel] = timers();
    FDeadlineTimers[channel]->OnTimeout = [this, channel] { GiveUpRestore(channel); };
  }
  Wire();
}

// The link's callbacks capture this, so they are cleared before the module goes away.
TFleetModule::~TFleetModule() {
  FModule->OnLink = nullptr;
  FModule->OnState = nullptr;
  FModule->OnCommandEnded = nullptr;
}

// Also called by Rebind after a new link replaces the old one.
void TFleetModule::Wire() {
  FModule->OnLink = [this](bool up) { LinkChanged(up); };
  FModule->OnState = [this](int channel) { TellState(channel); };
  FModule->OnCommandEnded = [this](bool ok, const std::string& error) { Ended(ok, error); };
}

// Desired levels are loaded before TellAll so the first views carry them. A standby module is
// published but neither resumes cycles nor connects; Stand(false) does both later.
void TFleetModule::Start() {
  if (State)
    for (int channel = 0; channel < 2; ++channel)
      FDesired[channel] = State->Desired(FIdentity.Id, channel);
  FStarted = true;
  TellAll();
  if (FStandby) return;
  ResumeRecorded();
  FModule->Start();
}

// Before Start only the flag changes; Start then honours it.
void TFleetModule::Stand(bool standby) {
  if (FStopped || standby == FStandby) return;
  FStandby = standby;
  if (!FStarted) return;
  qCInfo(lcFleet).noquote() << QString::fromStdString(
      FIdentity.Id + (standby ? ": standby, another instance holds it" : ": held here"));
  if (standby) {
    FModule->Stop();  // its link's end refuses what waits
    TellAll();
    return;
  }
  TellAll();
  ResumeRecorded();
  // A lent module connects at its Return, a suspended one once Rebind gives it an address.
  if (!FLent && !FSuspended) FModule->Start();  // else at its return, or once it is found
}

// A channel still in a power cycle has its caller answered crNotAcknowledged and an audit entry
// written, but its recorded cycle is not forgotten, so a state folder lets the next start finish
// it. FStopped is set before the link stops, so LinkChanged ignores the stop's end.
void TFleetModule::Shutdown() {
  for (int channel = 0; channel < 2; ++channel)
    if (FResetting[channel]) {
      // Written down: the next start restores it at its due time.
      const std::string left =
          "channel " + Number(channel) +
          (State ? " is not restored yet: its power cycle could not finish before the stop; the "
                   "next start restores it when due"
                 : " stays at its reset level: its power cycle could not finish before the stop");
      qCWarning(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": " + left);
      TStepCommand cycle;
      cycle.Step = TStep::qsFinishReset;
      cycle.Channel = channel;
      cycle.Origin = FCycleOrigin[channel];
      Audit(cycle, TCommandResult::crNotAcknowledged, left);
      if (auto done = std::move(FResetDone[channel])) done(TCommandResult::crNotAcknowledged, left);
    }
  FStopped = true;
  DropQueue("the service is stopping");
  FModule->Stop();  // its link's end tells nothing more: stopped
  TellStatus();
}

// Like Shutdown but for a module that lives on under another entry: fkWithdrawn, not a status, is
// published.
void TFleetModule::Retire() {
  FStopped = true;
  DropQueue("the module is known under another ID now");
  FModule->Stop();
  Emit(TFleetEventKind::fkWithdrawn);
}

// The queue is taken out first, so a callback that submits again is refused against an empty queue
// instead of changing the one being walked.
void TFleetModule::DropQueue(const std::string& why) {
  std::deque<TStepCommand> queue = std::move(FQueue);
  FQueue.clear();
  for (TStepCommand& command : queue) {
    Audit(command, TCommandResult::crNotAcknowledged, why);
    if (command.Done) command.Done(TCommandResult::crNotAcknowledged, why);
  }
}

void TFleetModule::Emit(TFleetEventKind kind, int channel) {
  TFleetEvent event;
  event.Kind = kind;
  event.Module = this;
  event.Id = FIdentity.Id;
  event.Channel = channel;
  FEvents.Publish(event);
}

void TFleetModule::TellStatus() {
  Emit(TFleetEventKind::fkStatus);
  Changed();
}

// fkState only when the link knows the channel's level; fkChanged always.
void TFleetModule::TellState(int channel) {
  if (!Usable()) return;  // perhaps another module's state
  if (FModule->On(channel)) Emit(TFleetEventKind::fkState, channel);
  Changed();
}

void TFleetModule::TellAll() {
  Emit(TFleetEventKind::fkInfo);
  for (int channel = 0; channel < 2; ++channel) TellState(channel);
  TellStatus();
}

// Failures with no caller to answer: logged and published as fkError with the reason.
void TFleetModule::Refuse(const std::string& reason) {
  qCWarning(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": " + reason);
  TFleetEvent event;
  event.Kind = TFleetEventKind::fkError;
  event.Module = this;
  event.Id = FIdentity.Id;
  event.Text = reason;
  FEvents.Publish(event);
}

// Maps the channel action to a step; on and off both become qsSet with the wanted level.
void TFleetModule::Submit(const TChannelCommand& command, TCommandDone done) {
  TStepCommand step;
  step.Channel = command.Channel;
  step.Origin = command.Origin;
  step.Done = std::move(done);
  switch (command.Action) {
    case TChannelAction::caOn:
    case TChannelAction::caOff:
      step.Step = TStep::qsSet;
      step.On = command.Action == TChannelAction::caOn;
      break;
    case TChannelAction::caToggle:
      step.Step = TStep::qsToggle;
      break;
    case TChannelAction::caReset:
      step.Step = TStep::qsReset;
      step.Seconds = command.Seconds;
      break;
  }
  Enqueue(std::move(step));
}

void TFleetModule::SubmitRead(TCommandDone done) {
  TStepCommand step;
  step.Step = TStep::qsRead;
  step.Done = std::move(done);
  Enqueue(std::move(step));
}

// Checks run in this order and the first refusal wins, so a lent module answers crLent even when
// offline. Reads pass during a power cycle. A reset marks its channel resetting when queued, not
// when run, so later switches on that channel are refused with crCycling while it waits.
// MAX_WAITING counts only waiting commands, not the running one.
void TFleetModule::Enqueue(TStepCommand command) {
  using enum TCommandResult;
  command.Queued = Now ? Now() : 0;
  if (FLent) return End(command, crLent, "module is lent to the window");
  if (FSuspended) return End(command, crNotAcknowledged, FSuspendReason);
  if (FStopped || !FModule->Up()) return End(command, crNotAcknowledged, "module is offline");
  if (!FConfirmed)
    return End(
        command, crNotAcknowledged,
        "not confirmed yet: waiting for " + FIdentity.Address + " to answer as " + FIdentity.Mac);
  if (command.Step != TStep::qsRead && FResetting[command.Channel])
    return End(command, crCycling, "channel " + Number(command.Channel) + " is in a power cycle");
  if (FQueue.size() >= MAX_WAITING)
    return End(command, crQueueFull,
               "too many commands waiting (" + std::to_string(MAX_WAITING) + ")");
  if (command.Step == TStep::qsReset) {
    FResetting[command.Channel] = true;
    Changed();
  }
  FQueue.push_back(std::move(command));
  Next();
}

// Every end is published and audited; without a done to answer, only a failure is published, as an
// error.
void TFleetModule::End(TStepCommand& command, TCommandResult result, const std::string& error) {
  Observe(command, result, error);
  if (auto done = std::move(command.Done))
    done(result, error);
  else if (result != TCommandResult::crOk)
    Refuse(error);
}

// Seconds count from queueing to the end; a read reports channel 0.
void TFleetModule::Observe(const TStepCommand& command, TCommandResult result,
                           const std::string& error) {
  TFleetEvent event;
  event.Kind = TFleetEventKind::fkCommandEnded;
  event.Module = this;
  event.Id = FIdentity.Id;
  TCommandEnd& end = event.End;
  end.Read = command.Step == TStep::qsRead;
  end.Channel = end.Read ? 0 : command.Channel;
  end.PowerCycle = command.Step == TStep::qsReset || command.Step == TStep::qsFinishReset;
  end.Result = result;
  if (Now) end.Seconds = static_cast<double>(Now() - command.Queued) / 1000.0;
  FEvents.Publish(event);
  Audit(command, result, error);
}

// Reads are never audited; a toggle records its resulting level only when acknowledged, since Run
// computed it.
void TFleetModule::Audit(const TStepCommand& command, TCommandResult result,
                         const std::string& error) {
  if (command.Step == TStep::qsRead) return;
  TFleetEvent event = AuditEvent(this, FIdentity.Id, command.Channel, WallNow ? WallNow() : 0,
                                 result == TCommandResult::crOk, error, command.Origin);
  TAuditEntry& entry = event.Audit;
  switch (command.Step) {
    case TStep::qsSet:
      entry.Action = command.On ? "on" : "off";
      break;
    case TStep::qsToggle:
      entry.Action = "toggle";
      if (entry.Ok) entry.On = command.On;
      break;
    case TStep::qsReset:
      entry.Action = "reset";
      entry.Seconds = command.Seconds;
      break;
    case TStep::qsFinishReset:
      entry.Action = "reset";
      entry.Seconds = FResetSeconds[command.Channel];
      break;
    case TStep::qsRead:
      return;
  }
  FEvents.Publish(event);
}

// A level found after the window's loan is audited as a successful switch with origin "loan".
void TFleetModule::AuditAdopted(int channel, bool on) {
  TStepCommand found;
  found.Step = TStep::qsSet;
  found.Channel = channel;
  found.On = on;
  found.Origin = {"loan", "", "switched while lent to the window"};
  Audit(found, TCommandResult::crOk, "");
}

void TFleetModule::Changed() {
  Emit(TFleetEventKind::fkChanged);
}

// At most one command is on the wire (FRunning); while unusable the queue waits in place.
void TFleetModule::Next() {
  while (!FRunning && !FQueue.empty() && Usable()) {
    TStepCommand command = std::move(FQueue.front());
    FQueue.pop_front();
    Run(std::move(command));
  }
}

// A toggle computes its level from the last known state, or ends at once with crUnknownState
// without touching the link. A reset records its due time twice: here with the full wait, then
// again from the acknowledgement in Ended.
void TFleetModule::Run(TStepCommand command) {
  switch (command.Step) {
    case TStep::qsRead:
      FRunning = std::move(command);
      FModule->Read();
      return;
    case TStep::qsToggle: {
      const auto on = FModule->On(command.Channel);
      if (!on)
        return End(command, TCommandResult::crUnknownState,
                   "toggle: the state of channel " + Number(command.Channel) + " is not known yet");
      command.On = !*on;
      FRunning = std::move(command);
      FModule->Drive(FRunning->Channel, FRunning->On);
      return;
    }
    case TStep::qsSet:
      FModule->Drive(command.Channel, command.On);
      FRunning = std::move(command);
      return;
    case TStep::qsReset:
      FResetSeconds[command.Channel] = command.Seconds;
      FCycleOrigin[command.Channel] = command.Origin;
      qCInfo(lcFleet).noquote() << QString::fromStdString(
          FIdentity.Id + ": channel " + Number(command.Channel) + " power cycle of " +
          std::to_string(command.Seconds) + " s");
      // Written down before the first command goes out: a crash from here on is restored by the
      // next start.
      FRestoreOn[command.Channel] = TPowerCycle(FModule->Mode(command.Channel)).RestoresOn();
      RecordCycle(command.Channel,
                  TPowerCycle(FModule->Mode(command.Channel), command.Seconds).WaitMs());
      FModule->StartReset(command.Channel);
      FRunning = std::move(command);
      return;
    case TStep::qsFinishReset:
      FModule->FinishReset(command.Channel);
      FRunning = std::move(command);
      return;
  }
}

// Nothing running means the command was already ended, e.g. by LinkChanged, and the report is
// ignored. Three cases follow: an acknowledged reset starts its wait; a failed reset or any finish
// step releases the channel and forgets its cycle; switches and reads just end.
void TFleetModule::Ended(bool ok, const std::string& error) {
  if (!FRunning) return;
  TStepCommand command = std::move(*FRunning);
  FRunning.reset();
  const int channel = command.Channel;
  const TCommandResult result = ok ? TCommandResult::crOk : TCommandResult::crNotAcknowledged;
  // The reset's caller is not answered yet; its done waits until the finish step ends.
  if (command.Step == TStep::qsReset && ok) {
    FResetDone[channel] = std::move(command.Done);  // answered by the restore
    const int64_t wait = TPowerCycle(FModule->Mode(channel), FResetSeconds[channel]).WaitMs();
    RecordCycle(channel, wait);  // the due time, counted from the acknowledgement
    StartWait(channel, wait);
  } else if (command.Step == TStep::qsReset || command.Step == TStep::qsFinishReset) {
    FResetting[channel] = false;
    FDeadlineTimers[channel]->Stop();
    if (command.Step == TStep::qsFinishReset) {
      command.Done = std::move(FResetDone[channel]);
      if (ok) {
        // The level the link reads wins; the expected restore level is used when none is known.
        SetDesired(channel, FModule->On(channel).value_or(FRestoreOn[channel]));
        // Only cycles resumed from an earlier run log how late their restore came.
        if (std::exchange(FResumed[channel], false) && WallNow)
          qCInfo(lcFleet).noquote() << QString::fromStdString(
              FIdentity.Id + ": channel " + Number(channel) +
              " restored, finishing the power cycle of an earlier run, " +
              SecondsText(WallNow() - FDueUtc[channel]) + " after its due time");
      }
    }
    FResumed[channel] = false;
    ForgetCycle(channel);
    End(command, result, error);
    Changed();
  } else {
    // Acknowledged: wanted from now on. Not acknowledged: it may have been carried out, so what
    // the module shows next is adopted, never driven back.
    if (command.Step == TStep::qsSet || command.Step == TStep::qsToggle)
      SetDesired(channel, ok ? std::optional<bool>(command.On) : std::nullopt);
    End(command, result, error);
  }
  // Each end lets the next waiting command run.
  Next();
}

// Up without confirmation waits for Confirm before telling states or running commands. Down: a
// running reset still waits and restores, a running finish step goes back to the queue's front to
// retry, any other command ends unacknowledged.
void TFleetModule::LinkChanged(bool up) {
  if (FStopped) return;
  if (up) {
    if (FConfirmed) {
      qCInfo(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": online");
      TellAll();
      CheckDesired();
      Next();
    } else {
      qCInfo(lcFleet).noquote() << QString::fromStdString(
          FIdentity.Id + ": connected to " + FIdentity.Address + "; asking it for its MAC first");
    }
    if (OnLinkChanged) OnLinkChanged(true);
    return;
  }
  // The address may belong to another module when the connection is made again.
  if (!FIdentity.Mac.empty()) FConfirmed = false;
  qCInfo(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": offline");
  const std::string lost = FLent ? "module lent to the window" : "connection lost";
  if (FRunning) {
    TStepCommand command = std::move(*FRunning);
    FRunning.reset();
    if (command.Step == TStep::qsReset) {
      // The reset level may have been reached unacknowledged: wait, then restore.
      FResetDone[command.Channel] = std::move(command.Done);
      const int64_t wait =
          TPowerCycle(FModule->Mode(command.Channel), FResetSeconds[command.Channel]).WaitMs();
      RecordCycle(command.Channel, wait);
      StartWait(command.Channel, wait);
    } else if (command.Step == TStep::qsFinishReset) {
      FQueue.push_front(std::move(command));
    } else {
      // A switch may have reached the module unacknowledged: what it shows next is adopted.
      if (command.Step == TStep::qsSet || command.Step == TStep::qsToggle)
        SetDesired(command.Channel, std::nullopt);
      End(command, TCommandResult::crNotAcknowledged,
          lost + " before the command was acknowledged");
    }
  }
  // Waiting commands go with the connection, except second halves of power cycles; first
  // halves not started yet release their channel.
  size_t dropped = 0;
  // Commands with a done are answered one by one; those without are observed and counted, then
  // reported in a single error, e.g. three dropped restores give one message.
  std::deque<TStepCommand> kept, gone;
  for (TStepCommand& command : FQueue) {
    if (command.Step == TStep::qsFinishReset) {
      kept.push_back(std::move(command));
      continue;
    }
    if (command.Step == TStep::qsReset) FResetting[command.Channel] = false;
    if (command.Done) {
      gone.push_back(std::move(command));
    } else {
      Observe(command, TCommandResult::crNotAcknowledged, lost + ": the command was dropped");
      ++dropped;
    }
  }
  // The queue holds only finish steps before callbacks run, so a callback sees it settled.
  FQueue = std::move(kept);
  for (TStepCommand& command : gone)
    End(command, TCommandResult::crNotAcknowledged, lost + ": the command was dropped");
  if (dropped > 0) Refuse(lost + ": " + std::to_string(dropped) + " waiting command(s) dropped");
  TellStatus();
  if (OnLinkChanged) OnLinkChanged(false);
}

// When the link is not up yet, only the flag changes; LinkChanged(true) later tells all and runs
// the queue.
void TFleetModule::Confirm() {
  if (FConfirmed || FStopped) return;
  FConfirmed = true;
  if (!FModule->Up()) return;
  qCInfo(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": " + FIdentity.Address +
                                                      " answered as " + FIdentity.Mac + "; online");
  TellAll();
  CheckDesired();
  Next();
}

// A module known by its MAC must be confirmed again after this; one known only by its address
// stays confirmed.
void TFleetModule::Suspend(const std::string& reason) {
  if (FStopped) return;
  FSuspended = true;
  FSuspendReason = reason;
  FModule->Stop();  // its link's end drops what waits, except second halves of power cycles
  FConfirmed = FIdentity.Mac.empty();
  TellStatus();
}

// A new ID publishes fkWithdrawn under the old one and moves the state folder's records. A new
// link replaces the old after it is stopped and its callbacks cleared. The given identity counts
// as confirmed, and without a new link the queue resumes on the old one.
void TFleetModule::Rebind(TModuleIdentity identity, std::unique_ptr<TModuleLink> link) {
  if (FStopped) return;
  const bool renamed = identity.Id != FIdentity.Id;
  if (renamed) {
    Emit(TFleetEventKind::fkWithdrawn);
    if (State) State->Rename(FIdentity.Id, identity.Id);
  }
  const bool fresh = link != nullptr;
  if (fresh) {
    if (!FSuspended) FModule->Stop();  // a suspended one is stopped already
    FModule->OnLink = nullptr;
    FModule->OnState = nullptr;
    FModule->OnCommandEnded = nullptr;
    FModule = std::move(link);
    Wire();
  }
  FIdentity = std::move(identity);
  FSuspended = false;
  FConfirmed = true;
  TellAll();
  // Picks up cycles recorded under the new ID; channels already resetting are skipped there.
  if (renamed) ResumeRecorded();
  if (fresh && !FLent && !FStandby)  // a lent one's starts with its return, a standby's when held
    FModule->Start();
  else
    Next();
}

// Desired becomes the restore level at once; FRestoreAt lets ResetSecondsLeft count down.
void TFleetModule::StartWait(int channel, int64_t waitMs) {
  FWaitingRestore[channel] = true;
  SetDesired(channel, FRestoreOn[channel]);  // the level its restore drives
  if (Now) FRestoreAt[channel] = Now() + waitMs;
  Changed();
  FWaitTimers[channel]->Start(waitMs);
}

// Guarded by FWaitingRestore, so the timer and RestoreNow finish a wait only once. The finish step
// goes ahead of all waiting commands, and its deadline counts from the end of the wait.
void TFleetModule::WaitEnded(int channel) {
  if (!FWaitingRestore[channel]) return;
  FWaitTimers[channel]->Stop();
  FWaitingRestore[channel] = false;
  FDeadlineTimers[channel]->Start(RestoreDeadlineMs);
  TStepCommand finish;
  finish.Step = TStep::qsFinishReset;
  finish.Channel = channel;
  finish.Queued = Now ? Now() : 0;
  finish.Origin = FCycleOrigin[channel];
  FQueue.push_front(finish);
  Next();
}

// Due time is the wall clock plus the wait, e.g. 5000 ms at 1,000,000 gives 1,005,000. Without a
// wall clock nothing is recorded or published.
void TFleetModule::RecordCycle(int channel, int64_t waitMs) {
  if (!WallNow) return;
  FDueUtc[channel] = WallNow() + waitMs;
  if (State)
    State->SaveCycle(FIdentity.Id,
                     {channel, FRestoreOn[channel], FResetSeconds[channel], FDueUtc[channel]});
  Emit(TFleetEventKind::fkCycle, channel);
}

// A due time of 0 means no record, so forgetting twice publishes nothing more.
void TFleetModule::ForgetCycle(int channel) {
  if (FDueUtc[channel] == 0) return;
  FDueUtc[channel] = 0;
  if (State) State->ForgetCycle(FIdentity.Id, channel);
  Emit(TFleetEventKind::fkCycle, channel);
}

std::optional<TRecordedCycle> TFleetModule::Cycle(int channel) const {
  if (FDueUtc[channel] == 0) return std::nullopt;
  return TRecordedCycle{channel, FRestoreOn[channel], FResetSeconds[channel], FDueUtc[channel]};
}

// Each recorded cycle on a channel not already resetting becomes a running one waiting for its
// remaining time. An overdue one waits 0: e.g. due 30 s ago gives left = -30000, so the timer ends
// at once and the restore is queued first, waiting for the connection.
void TFleetModule::ResumeRecorded() {
  if (!State || !WallNow) return;
  for (const TRecordedCycle& cycle : State->Cycles(FIdentity.Id)) {
    const int channel = cycle.Channel;
    if (FResetting[channel]) continue;
    FResetting[channel] = true;
    FResumed[channel] = true;
    FResetSeconds[channel] = cycle.Seconds;
    FDueUtc[channel] = cycle.DueUtcMs;
    FRestoreOn[channel] = cycle.RestoreOn;
    FCycleOrigin[channel] = {"restore", "", "a power cycle of an earlier run"};
    const int64_t left = cycle.DueUtcMs - WallNow();
    const std::string what = FIdentity.Id + ": channel " + Number(channel) +
                             ": a power cycle of an earlier run, restore due at " +
                             UtcText(cycle.DueUtcMs);
    if (left > 0) {
      qCInfo(lcFleet).noquote() << QString::fromStdString(what + " (in " + SecondsText(left) +
                                                          "): waiting for it");
    } else {
      // Its wait is over: restored as soon as the module is connected, under a deadline that
      // counts from now.
      qCWarning(lcFleet).noquote() << QString::fromStdString(
          what + ", is late by " + SecondsText(-left) + ": restoring as soon as connected");
    }
    Emit(TFleetEventKind::fkCycle, channel);
    StartWait(channel, std::max<int64_t>(left, 0));
  }
}

// nullopt means the next level read is adopted rather than driven back.
void TFleetModule::SetDesired(int channel, std::optional<bool> on) {
  FDesired[channel] = on;
  if (State) State->SetDesired(FIdentity.Id, channel, on);
}

// Runs after reconnecting or confirmation. Per channel: adopt the read level after a loan, when
// nothing is desired or when it matches; else log and leave it when restoring is off, or queue a
// restore switch whose done logs the outcome. FAdoptNext is used up by one call.
void TFleetModule::CheckDesired() {
  const bool adopt = std::exchange(FAdoptNext, false);
  for (int channel = 0; channel < 2; ++channel) {
    if (FResetting[channel]) continue;  // its power cycle's restore comes first
    const std::optional<bool> read = FModule->On(channel);
    if (!read) continue;
    const std::optional<bool> desired = FDesired[channel];
    if (adopt || !desired || *desired == *read) {
      if (adopt && desired && *desired != *read) AuditAdopted(channel, *read);
      SetDesired(channel, *read);
      continue;
    }
    const int mode = FModule->Mode(channel);
    const std::string cameBack = FIdentity.Id + ": came back with channel " + Number(channel) +
                                 " at " + StateText(DisplayFor(mode, *read));
    const std::string wanted = StateText(DisplayFor(mode, *desired));
    if (!RestoreAfterModuleRestart) {
      qCWarning(lcFleet).noquote()
          << QString::fromStdString(cameBack + "; left there (after-module-restart = leave)");
      SetDesired(channel, *read);
      continue;
    }
    TStepCommand restore;
    restore.Step = TStep::qsSet;
    restore.Channel = channel;
    restore.On = *desired;
    restore.Origin = {"restore", "",
                      std::string("came back at ") + StateText(DisplayFor(mode, *read))};
    restore.Done = [this, channel, cameBack, wanted, on = *desired](TCommandResult result,
                                                                    const std::string& error) {
      if (result != TCommandResult::crOk) {
        qCWarning(lcFleet).noquote()
            << QString::fromStdString(cameBack + "; could not restore " + wanted + ": " + error);
        return;
      }
      qCWarning(lcFleet).noquote() << QString::fromStdString(cameBack + "; restored " + wanted);
      // Counts successful restores per channel.
      ++FRestores[static_cast<size_t>(channel)];
      TFleetEvent event;
      event.Kind = TFleetEventKind::fkRestored;
      event.Module = this;
      event.Id = FIdentity.Id;
      event.Channel = channel;
      event.On = on;
      FEvents.Publish(event);
      Changed();
    };
    Enqueue(std::move(restore));
  }
}

// Refused during a power cycle (crCycling), when already lent, or when stopped.
TCommandResult TFleetModule::Lend() {
  if (PowerCycleRunning()) return TCommandResult::crCycling;
  if (FLent) return TCommandResult::crLent;
  if (FStopped) return TCommandResult::crNotAcknowledged;
  TakeOverLoan();
  return TCommandResult::crOk;
}

// Same as Lend without the power-cycle check; a repeat or a stopped module changes nothing.
void TFleetModule::TakeOverLoan() {
  if (FLent || FStopped) return;
  FLent = true;
  qCInfo(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": lent to the window");
  FModule->Stop();  // its link's end refuses what waits
  TellAll();
}

// FAdoptNext makes the next CheckDesired take the window's levels instead of restoring.
void TFleetModule::Return() {
  if (!FLent || FStopped) return;
  FLent = false;
  FAdoptNext = true;  // the window's changes are the module's states now
  qCInfo(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": back from the window");
  TellAll();
  // A suspended one's address is another module's: it is looked for instead.
  if (!FSuspended && !FStandby) FModule->Start();
}

void TFleetModule::SetName(std::optional<std::string> name) {
  FIdentity.Name = std::move(name);
  TellAll();
}

// Rounds up, so 1001 ms left shows 2. Outside the wait (reset unacknowledged, or restoring) the
// full length is shown.
std::optional<int> TFleetModule::ResetSecondsLeft(int channel) const {
  if (!FResetting[channel]) return std::nullopt;
  if (!FWaitingRestore[channel] || !Now) return FResetSeconds[channel];
  const int64_t left = FRestoreAt[channel] - Now();
  return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

// Acts only when the finish step still waits in the queue, e.g. while offline: it is removed, the
// channel released, the cycle forgotten and the reset's caller answered crNotAcknowledged.
void TFleetModule::GiveUpRestore(int channel) {
  FDeadlineTimers[channel]->Stop();
  // A restore on the wire ends by its own acknowledgement or its time-out, soon.
  if (FStopped || !FResetting[channel] || FWaitingRestore[channel] ||
      (FRunning && FRunning->Channel == channel && FRunning->Step == TStep::qsFinishReset))
    return;
  const auto waiting = std::find_if(FQueue.begin(), FQueue.end(), [&](const TStepCommand& c) {
    return c.Step == TStep::qsFinishReset && c.Channel == channel;
  });
  if (waiting == FQueue.end()) return;
  FQueue.erase(waiting);
  FResetting[channel] = false;
  FResumed[channel] = false;
  ForgetCycle(channel);
  SetDesired(channel, std::nullopt);  // whatever it is when it comes back is adopted
  const std::string error = "not restored within the deadline: " + LeftAtResetLevel(channel + 1);
  qCWarning(lcFleet).noquote() << QString::fromStdString(FIdentity.Id + ": " + error);
  TStepCommand ended;
  ended.Step = TStep::qsFinishReset;
  ended.Channel = channel;
  ended.Origin = FCycleOrigin[channel];
  ended.Done = std::move(FResetDone[channel]);
  End(ended, TCommandResult::crNotAcknowledged, error);
  Changed();
}

// Ends every waiting power cycle at once; channels not waiting are skipped by WaitEnded's guard.
void TFleetModule::RestoreNow() {
  for (int channel = 0; channel < 2; ++channel) WaitEnded(channel);
}
