// One module the service serves: its command queue, its power cycles and its loan; what changes
// is told on the fleet's event hub. Commands run one at a time (an acknowledge names no command);
// at most MAX_WAITING wait behind the running one. A power cycle holds the queue only for its two
// halves: between them the channel refuses set and reset, the other channel and reads go on. A
// second half that a lost connection interrupted runs first once the module is back. A module known
// by its MAC is driven only while the module at its address has confirmed that MAC since the
// connection was made: after every reconnect the fleet asks the address again (DHCP may have given
// it to another module meanwhile). Until then nothing of the connection is shown and nothing is
// sent. With a state folder, a power cycle is written down before its first command and forgotten
// once its restore is acknowledged, so that a later run finishes what this one could not; and each
// channel's desired state (the last one driven and acknowledged) is kept, so that a module that
// comes back from its own restart with its channels elsewhere is driven back.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fleet/EventHub.h"
#include "fleet/ModuleModel.h"
#include "fleet/StateFolder.h"
#include "platform/Timer.h"
#include "session/Command.h"
#include "session/ModuleLink.h"
#include "session/PowerCycle.h"

class TFleetModule {
 public:
  static constexpr size_t MAX_WAITING = 16;

  // `timers` makes the power cycles' waits and restore deadlines; `events` hears everything.
  // `confirmed` false: the module's MAC must be confirmed before it is driven.
  TFleetModule(TModuleIdentity identity, std::unique_ptr<TModuleLink> link,
               const TTimerFactory& timers, TEventHub& events, bool confirmed = true);
  ~TFleetModule();
  TFleetModule(const TFleetModule&) = delete;
  TFleetModule& operator=(const TFleetModule&) = delete;

  const TModuleIdentity& Identity() const { return FIdentity; }
  TModuleLink& Link() { return *FModule; }
  const TModuleLink& Link() const { return *FModule; }

  // After every change of the module's link, for the fleet.
  std::function<void(bool up)> OnLinkChanged;
  // How long after a power cycle's wait its restore is tried before it is given up.
  int RestoreDeadlineMs = RESTORE_DEADLINE_MS;
  // Milliseconds, steady: for the seconds a power cycle has left. Unset: none are told.
  std::function<int64_t()> Now;
  // Milliseconds since the epoch: the due times of power cycles written down. Needed with State.
  std::function<int64_t()> WallNow;
  // Where power cycles and desired states are kept; none: nothing outlives the process.
  TStateFolder* State = nullptr;
  // A module that came back with a channel at another state than desired: driven back (true) or
  // left there, its state adopted (false).
  bool RestoreAfterModuleRestart = true;

  // The module at its address answered with its MAC (or it needs no confirming): driven again.
  void Confirm();
  bool Confirmed() const { return FConfirmed; }
  // Up and confirmed: states published, commands run.
  bool Usable() const {
    return FModule->Up() && FConfirmed && !FSuspended && !FStopped && !FLent && !FStandby;
  }
  // Its address now belongs to another module: the connection is closed, nothing is sent,
  // commands are refused with `reason` until Rebind.
  void Suspend(const std::string& reason);
  bool Suspended() const { return FSuspended; }
  // The same module under a new identity (a new address, or its MAC learned): the old ID is
  // withdrawn when the ID changes, `link` (if any) replaces the connection, and everything is
  // told again. Waiting second halves of power cycles are kept.
  void Rebind(TModuleIdentity identity, std::unique_ptr<TModuleLink> link);

  // Tells what is known and starts the module's connection.
  void Start();
  // A command from a front-end: it waits in the queue, and done says how it ended. Without done
  // (MQTT's), a failure is told as an error event.
  void Submit(const TChannelCommand& command, TCommandDone done);
  void SubmitRead(TCommandDone done);
  // The window's loan: the connection is closed and the module shown offline and lent until
  // Return. Refused while a power cycle runs on the module. Nothing connects to a lent module,
  // also when it moves meanwhile: its connection starts with the return.
  TCommandResult Lend();
  void Return();
  // The window holds this module already, through a loan of the entry the fleet knew it as
  // before its MAC: lent at once, whatever runs.
  void TakeOverLoan();
  bool Lent() const { return FLent; }
  // Another instance on the broker holds the module: no connection, shown offline, until it is
  // held here again (then power cycles written down are resumed at their due times). Set before
  // Start, the module waits without connecting.
  void Stand(bool standby);
  bool Standing() const { return FStandby; }
  // The name shown (a rename: everything is told again).
  void SetName(std::optional<std::string> name);
  // 0 or 1: the seconds left of the channel's power cycle, when it has started.
  std::optional<int> ResetSecondsLeft(int channel) const;
  // The power cycle of a channel while one runs and is written down: its due time and restore.
  std::optional<TRecordedCycle> Cycle(int channel) const;
  // Ends the waits of running power cycles now, so that their second halves run next.
  void RestoreNow();
  bool PowerCycleRunning() const { return FResetting[0] || FResetting[1]; }
  // Stops the module, told offline.
  void Shutdown();
  // Stops the module, its ID withdrawn: the module is known under another ID.
  void Retire();

  size_t Waiting() const { return FQueue.size(); }
  // How often a channel was driven back to its desired state.
  uint64_t Restores(int channel) const { return FRestores[static_cast<size_t>(channel)]; }
  bool Running() const { return FRunning.has_value(); }

 private:
  enum class TStep { qsRead, qsSet, qsToggle, qsReset, qsFinishReset };
  struct TStepCommand {
    TStep Step = TStep::qsRead;
    int Channel = 0;
    bool On = false;
    int Seconds = 0;
    TCommandDone Done;   // none: from MQTT, whose failures go to the error topic
    int64_t Queued = 0;  // Now() when it was queued
    TOrigin Origin;      // who asked
  };

  void Emit(TFleetEventKind kind, int channel = 0);
  void Refuse(const std::string& reason);
  void Enqueue(TStepCommand command);
  void DropQueue(const std::string& why);
  // Ends a command: its front-end's way (done, or the error topic for MQTT).
  void End(TStepCommand& command, TCommandResult result, const std::string& error);
  void Observe(const TStepCommand& command, TCommandResult result, const std::string& error);
  // A switch ended: told on the hub with who asked for it (a read is no switch).
  void Audit(const TStepCommand& command, TCommandResult result, const std::string& error);
  void AuditAdopted(int channel, bool on);
  void Changed();
  void Next();
  void Run(TStepCommand command);
  void Ended(bool ok, const std::string& error);
  void LinkChanged(bool up);
  void TellAll();
  void TellState(int channel);
  void TellStatus();
  void StartWait(int channel, int64_t waitMs);
  void WaitEnded(int channel);
  // Power cycles an earlier run wrote down for this module: their restores are due as written.
  void ResumeRecorded();
  void RecordCycle(int channel, int64_t waitMs);
  void ForgetCycle(int channel);

  // After a reconnect: channels the module shows elsewhere than desired are driven back.
  void CheckDesired();
  void SetDesired(int channel, std::optional<bool> on);
  void GiveUpRestore(int channel);
  void Wire();

  TModuleIdentity FIdentity;
  std::unique_ptr<TModuleLink> FModule;
  TEventHub& FEvents;
  std::array<std::unique_ptr<TTimer>, 2> FWaitTimers;      // a power cycle's wait
  std::array<std::unique_ptr<TTimer>, 2> FDeadlineTimers;  // its restore's deadline
  std::deque<TStepCommand> FQueue;
  std::optional<TStepCommand> FRunning;
  std::array<bool, 2> FResetting{};  // from the reset's queueing to its second half's end
  std::array<int, 2> FResetSeconds{};
  std::array<bool, 2> FWaitingRestore{};   // between the two halves
  std::array<int64_t, 2> FRestoreAt{};     // Now() when the wait ends
  std::array<TCommandDone, 2> FResetDone;  // answered once the restore is acknowledged
  std::array<TOrigin, 2> FCycleOrigin;     // who asked for the power cycle
  bool FStopped = false;
  bool FLent = false;
  bool FStandby = false;
  bool FStarted = false;
  bool FConfirmed;
  bool FSuspended = false;
  std::string FSuspendReason;
  std::array<int64_t, 2> FDueUtc{};  // when the restore is due, for the cycle's topic
  std::array<bool, 2> FRestoreOn{};  // what the restore leaves: on, or off (a contact)
  std::array<uint64_t, 2> FRestores{};
  std::array<std::optional<bool>, 2> FDesired;  // none: adopt what is read next
  std::array<bool, 2> FResumed{};               // a power cycle of an earlier run
  bool FAdoptNext = false;  // the next connection's states are adopted (a loan's end)
};
