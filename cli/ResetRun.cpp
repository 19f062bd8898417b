/*
 * Runs one power cycle as a phase machine driven by the session's callbacks: connect, to the reset
 * level, waiting, restoring, done. Ready starts the reset on the first connection, or restores
 * after a reconnect once the wait is over. Done moves from the reset level's acknowledgement into
 * the wait, or checks the restore. Failed schedules a reconnect with backoff. Finish runs only
 * once: it stops every timer, rebuilds the report from the session, closes the session and calls
 * the finished callback.
 */
#include "cli/ResetRun.h"

#include <QString>

#include "cli/ModuleCommand.h"

namespace {

// For example, 31000 ms gives "31.0 s".
std::string SecondsText(qint64 ms) {
  return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1).toStdString() + " s";
}
}  // namespace

TResetRun::TResetRun(TModuleReport report, TSessionSettings settings, TModuleLogs* log,
                     TResetSettings reset, std::function<void()> finished)
    : FReport(std::move(report)),
      FReset(reset),
      FOnFinished(std::move(finished)),
      FLog(std::make_unique<TModuleLog>(log, FReport.Module.Address)) {
  // The session logs through FLog, which this object owns. FLog is declared before FSession, so it
  // is destroyed after the session.
  settings.Log = FLog.get();
  FSession =
      std::make_unique<TModuleSession>(FReport.Module.Address, FReport.Module.Port, settings);
  FSession->OnReady = [this] { Ready(); };
  FSession->OnDone = [this] { Done(); };
  FSession->OnFailed = [this](TSessionFailure failure, const std::string& text) {
    Failed(failure, text);
  };
  for (QTimer* timer : {&FWait, &FDeadline, &FReconnect}) timer->setSingleShot(true);
  // A coarse timer may end the wait up to 5 % early; the channel must stay off its full time.
  FWait.setTimerType(Qt::PreciseTimer);
  QObject::connect(&FWait, &QTimer::timeout, [this] { WaitOver(); });
  QObject::connect(&FReconnect, &QTimer::timeout, [this] { FSession->Connect(); });
  QObject::connect(&FDeadline, &QTimer::timeout,
                   [this] { Finish(1, "not restored within the deadline: " + LeftText(), ""); });
}

TResetRun::~TResetRun() = default;

void TResetRun::Start() {
  FSession->Connect();
}

void TResetRun::Ready() {
  FReady = true;
  // A successful connection resets the backoff, so a later loss waits the shortest delay again.
  FBackoff.Reset();
  switch (FPhase) {
    case TPhase::rpConnect:
      if (FInterrupted) return Finish(1, "interrupted before the reset started", "");
      FPhase = TPhase::rpToReset;
      FSession->StartReset(ChannelIndex());
      break;
    case TPhase::rpWaiting:
    case TPhase::rpRestoring:
      // The restore is sent after a reconnect only once the wait has ended; otherwise WaitOver
      // sends it when FWait fires.
      if (FWaitOver) Restore();
      break;
    default:
      break;
  }
}

void TResetRun::Done() {
  if (FPhase == TPhase::rpToReset) {
    StartWait();
    // An interrupt during rpToReset only sets the flag; once the reset level is acknowledged, the
    // wait is cut short at once.
    if (FInterrupted) WaitOver();
    return;
  }
  if (FPhase != TPhase::rpRestoring) return;
  const TCustomRelay* relay = FSession->Relay(ChannelIndex());
  // A clear bit is the relay pin at Hi.
  const bool restored = relay && relay->RelayBitClear() == Cycle().RestorePinHigh();
  const std::string held = "at the reset level for " + SecondsText(FAtResetLevel.elapsed());
  if (restored)
    Finish(0, "", FInterrupted ? "interrupted; " + held : held);
  else
    Finish(1, "the module did not restore the channel", "");
}

void TResetRun::Failed(TSessionFailure failure, const std::string& text) {
  FReady = false;
  switch (FPhase) {
    case TPhase::rpConnect:
      // Nothing was sent yet, so the run ends with the session's exit code: 3 when no module was
      // reached, else 1.
      return Finish(ExitCodeOf(failure), text, "");
    case TPhase::rpToReset:
      // The reset level may have been reached without its acknowledgement: wait and restore.
      StartWait();
      break;
    case TPhase::rpRestoring:
      // FWaitOver is already true here, so the next Ready sends FinishReset again.
      FPhase = TPhase::rpWaiting;  // restore again once connected
      break;
    default:
      break;
  }
  // Reached after Finish in the rpConnect case; no reconnect is scheduled.
  if (FPhase == TPhase::rpDone) return;
  FLog->Log("Connection lost (" + text + "); connecting again in " + SecondsText(FBackoff.NextMs()),
            llWarning);
  ScheduleReconnect();
}

TPowerCycle TResetRun::Cycle() const {
  return TPowerCycle(FSession->Channel(ChannelIndex()).Mode, FReset.Seconds);
}

void TResetRun::StartWait() {
  FAtResetLevel.start();
  FPhase = TPhase::rpWaiting;
  // The wait's length comes from Cycle(), that is, the channel's mode and the requested seconds.
  FWait.start(static_cast<int>(Cycle().WaitMs()));
}

void TResetRun::ScheduleReconnect() {
  FReconnect.start(FBackoff.Take());
}

void TResetRun::WaitOver() {
  // The deadline starts only on the first call, so it counts from the wait's end and a later call
  // never restarts it.
  if (!FWaitOver) FDeadline.start(FReset.DeadlineMs);
  FWaitOver = true;
  // While disconnected, Ready restores once the connection is made again.
  if (FPhase == TPhase::rpWaiting && FReady) Restore();
}

void TResetRun::Restore() {
  FPhase = TPhase::rpRestoring;
  FSession->FinishReset(ChannelIndex());
}

void TResetRun::Interrupt() {
  if (FInterrupted || FPhase == TPhase::rpDone) return;
  FInterrupted = true;
  FLog->Log("Interrupted: restoring the channel first", llWarning);
  // Not yet connected: nothing was sent, so finish now. If connected, Ready sees FInterrupted and
  // finishes instead.
  if (FPhase == TPhase::rpConnect && !FSession->Connected())
    return Finish(1, "interrupted before the reset started", "");
  // In rpToReset, Done cuts the wait short once the reset level is acknowledged.
  if (FPhase == TPhase::rpWaiting) WaitOver();
}

void TResetRun::GiveUp() {
  if (FPhase == TPhase::rpDone) return;
  FLog->Log("Stopped again: giving up the restore", llWarning);
  // Before the reset started, no channel is left at its reset level.
  if (FPhase == TPhase::rpConnect) return Finish(1, "interrupted before the reset started", "");
  Finish(1, "given up on a second signal: " + LeftText(), "");
}

std::string TResetRun::LeftText() const {
  return LeftAtResetLevel(FReset.Channel);
}

void TResetRun::Finish(int exitCode, const std::string& error, const std::string& note) {
  // Finish runs once; timers or callbacks that arrive later do nothing.
  if (FPhase == TPhase::rpDone) return;
  FPhase = TPhase::rpDone;
  FWait.stop();
  FDeadline.stop();
  FReconnect.stop();
  // The session does not know the given text or the MAC, so both are copied from the old report.
  TModuleReport report = ReportOf(*FSession, {FReset.Channel});
  report.Given = FReport.Given;
  report.Module.Mac = FReport.Module.Mac;
  report.ExitCode = exitCode;
  report.Error = error;
  report.Note = note;
  FReport = std::move(report);
  // The session is closed before the callback, so whoever is told sees a finished run.
  FSession->Close();
  if (FOnFinished) FOnFinished();
}
