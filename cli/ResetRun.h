// A timed power cycle that finishes: drive the channel to its reset level, wait, restore it.
// A connection lost meanwhile is made again (backoff 1 s doubling, at most 5 s) and the channel
// restored as soon as it can be. The deadline bounds the restoring only: it counts from the end
// of the wait, so a long wait never eats it. A stop signal ends the wait early: restore first;
// a second one gives up at once.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

#include "cli/Output.h"
#include "log/ModuleLogs.h"
#include "session/Backoff.h"
#include "session/ModuleSession.h"
#include "session/PowerCycle.h"

struct TResetSettings {
  int Channel = 1;  // 1 or 2
  int Seconds = DEFAULT_RESET_SECONDS;
  int DeadlineMs = RESTORE_DEADLINE_MS;
};

class TResetRun {
 public:
  TResetRun(TModuleReport report, TSessionSettings settings, TModuleLogs* log, TResetSettings reset,
            std::function<void()> finished);
  ~TResetRun();

  void Start();
  // A stop: restore now (or once the reset level is acknowledged), then finish.
  void Interrupt();
  // A second stop: finish at once (exit 1), naming the channel left at its reset level.
  void GiveUp();
  bool Finished() const { return FPhase == TPhase::rpDone; }
  const TModuleReport& Report() const { return FReport; }

 private:
  enum class TPhase { rpConnect, rpToReset, rpWaiting, rpRestoring, rpDone };

  void Ready();
  void Done();
  void Failed(TSessionFailure failure, const std::string& text);
  TPowerCycle Cycle() const;
  // The reset level is reached (or may have been): the wait for the restore starts.
  void StartWait();
  void WaitOver();
  void Restore();
  void ScheduleReconnect();
  void Finish(int exitCode, const std::string& error, const std::string& note);
  std::string LeftText() const;
  int ChannelIndex() const { return FReset.Channel - 1; }

  TModuleReport FReport;
  TResetSettings FReset;
  std::function<void()> FOnFinished;
  std::unique_ptr<TModuleLog> FLog;
  std::unique_ptr<TModuleSession> FSession;
  TPhase FPhase = TPhase::rpConnect;
  bool FReady = false;     // connected and both channels read
  bool FWaitOver = false;  // the reset period ended, or a signal cut it short
  bool FInterrupted = false;
  TBackoff FBackoff{1000, 5000};
  QElapsedTimer FAtResetLevel;  // from the reset level's acknowledgement
  QTimer FWait;
  QTimer FDeadline;
  QTimer FReconnect;
};
