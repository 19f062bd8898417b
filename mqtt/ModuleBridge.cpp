/*
 * Runs one module's commands for the MQTT side and publishes its retained topics. Command checks
 * the topic and payload and the module's state, then queues; a refusal is logged as a warning and
 * published, not retained, on the error topic. Next starts queued commands one at a time, and the
 * module's OnCommandEnded (Ended) clears the running one and calls Next again. A power cycle is
 * two commands: StartReset, then a timer whose tick, passed in through Dispatch, puts FinishReset
 * at the front of the queue. LinkChanged drops waiting commands on a lost link, keeps second
 * halves, and publishes everything again when the link is back and confirmed.
 */
#include "mqtt/ModuleBridge.h"

#include "mqtt/BridgeLog.h"

namespace {
// Channels are 0 and 1 in the code; messages name them 1 and 2.
std::string Number(int channel) {
  return std::to_string(channel + 1);
}
}  // namespace

TModuleBridge::TModuleBridge(TModuleIdentity identity, std::unique_ptr<TBridgeModule> module,
                             TWindowPort* timers, TBridgeOutput* output, const TTopics& topics,
                             bool confirmed)
    : FIdentity(std::move(identity)),
      FModule(std::move(module)),
      FTimers(timers),
      FOutput(output),
      FTopics(topics),
      FConfirmed(confirmed) {
  Wire();
}

TModuleBridge::~TModuleBridge() {
  // The callbacks capture this, so they are cleared here, and the reset timers are killed, before
  // the bridge goes.
  FModule->OnLink = nullptr;
  FModule->OnState = nullptr;
  FModule->OnCommandEnded = nullptr;
  for (unsigned channel = 0; channel < 2; ++channel) FTimers->KillTimer(RESET_TIMER + channel);
}

void TModuleBridge::Wire() {
  FModule->OnLink = [this](bool up) { LinkChanged(up); };
  FModule->OnState = [this](int channel) { PublishState(channel); };
  FModule->OnCommandEnded = [this](bool ok, const std::string& error) { Ended(ok, error); };
}

void TModuleBridge::Start() {
  // Publishing comes before the connection starts, so what is already known is retained even while
  // the module is down.
  PublishAll();
  FModule->Start();
}

void TModuleBridge::Shutdown() {
  // A channel between its two halves is only warned about: the queue is cleared below, so its
  // second half never runs.
  for (int channel = 0; channel < 2; ++channel)
    if (FResetting[channel])
      qCWarning(lcBridge).noquote() << QString::fromStdString(
          FIdentity.Id + ": channel " + Number(channel) +
          " stays at its reset level: its power cycle could not finish before the stop");
  FStopped = true;
  FQueue.clear();
  FModule->Stop();  // its link's end publishes nothing more: stopped
  PublishStatus();
}

void TModuleBridge::Retire() {
  FStopped = true;
  FQueue.clear();
  FModule->Stop();
  Withdraw();
}

void TModuleBridge::PublishStatus() {
  FOutput->Publish(FTopics.Status(FIdentity.Id), Usable() ? "online" : "offline", true);
}

void TModuleBridge::PublishState(int channel) {
  if (!Usable()) return;  // perhaps another module's state
  if (const auto on = FModule->On(channel))
    FOutput->Publish(FTopics.Channel(FIdentity.Id, channel, "state"), *on ? "ON" : "OFF", true);
}

void TModuleBridge::PublishAll() {
  const std::string configuration = FModule->Configuration();
  FOutput->Publish(FTopics.Info(FIdentity.Id), InfoJson(FIdentity, configuration, FModule->Code()),
                   true);
  // The discovery configs change only with the configuration (the model).
  if (FConfigsFor != configuration) {
    FConfigsFor = configuration;
    PublishConfigs(configuration);
  }
  if (Usable())
    for (int channel = 0; channel < 2; ++channel)
      FOutput->Publish(FTopics.Channel(FIdentity.Id, channel, "mode"),
                       ModeName(FModule->Mode(channel)), true);
  for (int channel = 0; channel < 2; ++channel) PublishState(channel);
  PublishStatus();
}

void TModuleBridge::PublishConfigs(const std::string& configuration) {
  for (int channel = 0; channel < 2; ++channel) {
    FOutput->Publish(FTopics.SwitchConfig(FIdentity.Id, channel),
                     SwitchConfigJson(FTopics, FIdentity, channel, configuration), true);
    FOutput->Publish(FTopics.ButtonConfig(FIdentity.Id, channel),
                     ButtonConfigJson(FTopics, FIdentity, channel, configuration), true);
  }
}

void TModuleBridge::Refuse(const std::string& reason) {
  qCWarning(lcBridge).noquote() << QString::fromStdString(FIdentity.Id + ": " + reason);
  FOutput->Publish(FTopics.Error(FIdentity.Id), reason, false);
}

void TModuleBridge::Command(const TCommandTopic& topic, const std::string& payload) {
  // Topic and payload errors are refused before the module's state is checked, so a bad payload is
  // reported even while offline.
  if (!topic.Error.empty()) return Refuse(topic.Error);
  TStepCommand command;
  command.Channel = topic.Channel;
  switch (topic.Kind) {
    case TCommandKind::ckRead:
      command.Step = TStep::qsRead;
      break;
    case TCommandKind::ckSet: {
      const auto action = ParseSetPayload(payload);
      if (!action)
        return Refuse("set: unknown payload " + LogQuoted(payload) + " (ON, OFF or TOGGLE)");
      // TOGGLE reads the state only when it runs; On is true only for ON, so OFF sets false.
      command.Step = *action == TSetAction::saToggle ? TStep::qsToggle : TStep::qsSet;
      command.On = *action == TSetAction::saOn;
      break;
    }
    case TCommandKind::ckReset: {
      const auto seconds = ParseResetPayload(payload);
      if (!seconds)
        return Refuse("reset: " + LogQuoted(payload) +
                      " is not a number of seconds from 1 to 3600");
      command.Step = TStep::qsReset;
      command.Seconds = *seconds;
      break;
    }
  }
  // Refusals come in this order: suspended, stopped or down, unconfirmed, channel in a power
  // cycle, queue full. Reads still pass on a channel that is in a power cycle.
  if (FSuspended) return Refuse(FSuspendReason);
  if (FStopped || !FModule->Up()) return Refuse("module is offline");
  if (!FConfirmed)
    return Refuse("not confirmed yet: waiting for " + FIdentity.Address + " to answer as " +
                  FIdentity.Mac);
  if (command.Step != TStep::qsRead && FResetting[command.Channel])
    return Refuse("channel " + Number(command.Channel) + " is in a power cycle");
  // With MAX_WAITING at 16, a command arriving while 16 wait is refused; the running one is not in
  // the queue and does not count.
  if (FQueue.size() >= MAX_WAITING)
    return Refuse("too many commands waiting (" + std::to_string(MAX_WAITING) + ")");
  // FResetting is set when the reset is queued, so a second set or reset on that channel is
  // refused even before the first one starts.
  if (command.Step == TStep::qsReset) FResetting[command.Channel] = true;
  FQueue.push_back(command);
  Next();
}

void TModuleBridge::Next() {
  // This is a loop because Run may refuse a toggle without starting anything, leaving FRunning
  // empty; a started command ends the loop until Ended calls Next.
  while (!FRunning && !FQueue.empty() && Usable()) {
    const TStepCommand command = FQueue.front();
    FQueue.pop_front();
    Run(command);
  }
}

void TModuleBridge::Run(const TStepCommand& command) {
  switch (command.Step) {
    case TStep::qsRead:
      FRunning = command;
      FModule->Read();
      return;
    case TStep::qsToggle: {
      const auto on = FModule->On(command.Channel);
      // Before the channel's first read its state is unknown, so the toggle is refused and Next
      // moves on to the following command.
      if (!on)
        return Refuse("toggle: the state of channel " + Number(command.Channel) +
                      " is not known yet");
      FRunning = command;
      FModule->Drive(command.Channel, !*on);
      return;
    }
    case TStep::qsSet:
      FRunning = command;
      FModule->Drive(command.Channel, command.On);
      return;
    case TStep::qsReset:
      FRunning = command;
      // The seconds are stored per channel for StartWait, which may run after FRunning has already
      // been cleared.
      FResetSeconds[command.Channel] = command.Seconds;
      qCInfo(lcBridge).noquote() << QString::fromStdString(
          FIdentity.Id + ": channel " + Number(command.Channel) + " power cycle of " +
          std::to_string(command.Seconds) + " s");
      FModule->StartReset(command.Channel);
      return;
    case TStep::qsFinishReset:
      FRunning = command;
      FModule->FinishReset(command.Channel);
      return;
  }
}

void TModuleBridge::Ended(bool ok, const std::string& error) {
  // An end that arrives with nothing running, for example after LinkChanged cleared the command,
  // is ignored.
  if (!FRunning) return;
  const TStepCommand command = *FRunning;
  FRunning.reset();
  // Example: a 5 s reset on channel 1 that is acknowledged starts a 5000 ms wait and keeps the
  // channel held; a failed one releases it at once. A second half releases the channel whether or
  // not it succeeded.
  if (command.Step == TStep::qsReset && ok) StartWait(command.Channel);
  if (command.Step == TStep::qsReset && !ok) FResetting[command.Channel] = false;
  if (command.Step == TStep::qsFinishReset) FResetting[command.Channel] = false;
  if (!ok) Refuse(error);
  Next();
}

void TModuleBridge::LinkChanged(bool up) {
  if (FStopped) return;
  if (up) {
    // While unconfirmed, the module is connected but nothing is published or run until Confirm.
    if (FConfirmed) {
      qCInfo(lcBridge).noquote() << QString::fromStdString(FIdentity.Id + ": online");
      PublishAll();
      Next();
    } else {
      qCInfo(lcBridge).noquote() << QString::fromStdString(
          FIdentity.Id + ": connected to " + FIdentity.Address + "; asking it for its MAC first");
    }
    if (OnLinkChanged) OnLinkChanged(true);
    return;
  }
  // The address may belong to another module when the connection is made again.
  if (!FIdentity.Mac.empty()) FConfirmed = false;
  qCInfo(lcBridge).noquote() << QString::fromStdString(FIdentity.Id + ": offline");
  // For the interrupted command: a first half still waits and then restores; a second half goes
  // back to the front and runs on reconnection; anything else is refused.
  if (FRunning) {
    const TStepCommand command = *FRunning;
    FRunning.reset();
    if (command.Step == TStep::qsReset)
      // The reset level may have been reached unacknowledged: wait, then restore.
      StartWait(command.Channel);
    else if (command.Step == TStep::qsFinishReset)
      FQueue.push_front(command);
    else
      Refuse("connection lost before the command was acknowledged");
  }
  // Waiting commands go with the connection, except second halves of power cycles; first
  // halves not started yet release their channel.
  size_t dropped = 0;
  std::deque<TStepCommand> kept;
  // Example: a queue of set ch1, finish ch2 and reset ch1 keeps only finish ch2, releases channel
  // 1 and reports 2 dropped.
  for (const TStepCommand& command : FQueue) {
    if (command.Step == TStep::qsFinishReset) {
      kept.push_back(command);
      continue;
    }
    if (command.Step == TStep::qsReset) FResetting[command.Channel] = false;
    ++dropped;
  }
  FQueue = std::move(kept);
  if (dropped > 0)
    Refuse("connection lost: " + std::to_string(dropped) + " waiting command(s) dropped");
  PublishStatus();
  if (OnLinkChanged) OnLinkChanged(false);
}

void TModuleBridge::Confirm() {
  // A repeated or late confirmation does nothing. If the module is not up yet, only the flag is
  // set, and LinkChanged(true) publishes later.
  if (FConfirmed || FStopped) return;
  FConfirmed = true;
  if (!FModule->Up()) return;
  qCInfo(lcBridge).noquote() << QString::fromStdString(
      FIdentity.Id + ": " + FIdentity.Address + " answered as " + FIdentity.Mac + "; online");
  PublishAll();
  Next();
}

void TModuleBridge::Suspend(const std::string& reason) {
  if (FStopped) return;
  FSuspended = true;
  FSuspendReason = reason;
  FModule->Stop();  // its link's end drops what waits, except second halves of power cycles
  // With a MAC, the next connection must be confirmed again; without one, nothing needs
  // confirming.
  FConfirmed = FIdentity.Mac.empty();
  PublishStatus();
}

void TModuleBridge::Rebind(TModuleIdentity identity, std::unique_ptr<TBridgeModule> module) {
  if (FStopped) return;
  // When the Id changes, the old Id's retained topics are cleared before the new ones are
  // published.
  if (identity.Id != FIdentity.Id) Withdraw();
  const bool fresh = module != nullptr;
  if (fresh) {
    if (!FSuspended) FModule->Stop();  // a suspended one is stopped already
    FModule->OnLink = nullptr;
    FModule->OnState = nullptr;
    FModule->OnCommandEnded = nullptr;
    FModule = std::move(module);
    Wire();
  }
  FIdentity = std::move(identity);
  FSuspended = false;
  FConfirmed = true;
  FConfigsFor.clear();  // the configs name the module: published again
  PublishAll();
  // A new module starts its own connection; when the same module is kept, the queue simply
  // resumes.
  if (fresh)
    FModule->Start();
  else
    Next();
}

void TModuleBridge::Withdraw() {
  std::vector<std::string> topics{FTopics.Info(FIdentity.Id), FTopics.Status(FIdentity.Id)};
  for (int channel = 0; channel < 2; ++channel) {
    topics.push_back(FTopics.Channel(FIdentity.Id, channel, "state"));
    topics.push_back(FTopics.Channel(FIdentity.Id, channel, "mode"));
    topics.push_back(FTopics.SwitchConfig(FIdentity.Id, channel));
    topics.push_back(FTopics.ButtonConfig(FIdentity.Id, channel));
  }
  // An empty retained payload removes each topic's retained value at the broker.
  for (const std::string& topic : topics) FOutput->Publish(topic, "", true);
}

void TModuleBridge::StartWait(int channel) {
  FWaitingRestore[channel] = true;
  FTimers->SetTimer(RESET_TIMER + static_cast<unsigned>(channel),
                    static_cast<unsigned>(FResetSeconds[channel]) * 1000u);
}

void TModuleBridge::Dispatch(const TMessage& message) {
  if (message.Msg != WM_TIMER) return;
  for (int channel = 0; channel < 2; ++channel)
    if (message.WParam == RESET_TIMER + static_cast<unsigned>(channel) &&
        FWaitingRestore[channel]) {
      FTimers->KillTimer(message.WParam);
      FWaitingRestore[channel] = false;
      TStepCommand finish;
      finish.Step = TStep::qsFinishReset;
      finish.Channel = channel;
      // The second half goes to the front, so it runs before anything queued during the wait.
      FQueue.push_front(finish);
      Next();
    }
}

void TModuleBridge::RestoreNow() {
  for (int channel = 0; channel < 2; ++channel) {
    const unsigned id = RESET_TIMER + static_cast<unsigned>(channel);
    if (FWaitingRestore[channel]) Dispatch(TMessage{WM_TIMER, id, 0});
  }
}
