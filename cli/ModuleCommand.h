// One module's status, read, on or off: connect, read both channels, drive one if asked, and
// leave the outcome in a report (exit code 0, 1 or 3 and the acknowledged states).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "cli/Output.h"
#include "log/ModuleLogs.h"
#include "session/ModuleSession.h"

enum class TModuleAction { maStatus, maRead, maOn, maOff };

class TModuleCommand {
 public:
  // report carries the module as given and its address; channel 1 or 2, 0 for both.
  // The session logs through log (may be null), naming the module's address.
  TModuleCommand(TModuleReport report, TSessionSettings settings, TModuleLogs* log,
                 TModuleAction action, int channel, std::function<void()> finished);
  ~TModuleCommand();

  void Start();
  bool Finished() const { return FFinished; }
  const TModuleReport& Report() const { return FReport; }

 private:
  void Finish(int exitCode, const std::string& error);
  std::vector<int> Channels() const;

  TModuleReport FReport;
  TModuleAction FAction;
  int FChannel;
  std::function<void()> FOnFinished;
  std::unique_ptr<TModuleLog> FLog;
  std::unique_ptr<TModuleSession> FSession;
  bool FFinished = false;
};

// The exit code of a failure: 3 when no module was reached (no connection, or a busy one or
// something that is not a module), else 1.
int ExitCodeOf(TSessionFailure failure);
