/*
 * Runs one module session for a single action and turns its end into a report and an exit code.
 * The constructor wires the session's ready, done and failed callbacks, and Start connects.
 * Whichever callback ends the run goes through Finish, which fills the report once and closes the
 * session.
 */
#include "cli/ModuleCommand.h"

// Failing to connect, or reaching something that is not a module, is exit 3; any other failure is
// exit 1.
int ExitCodeOf(TSessionFailure failure) {
  return failure == TSessionFailure::sfConnect || failure == TSessionFailure::sfNotAModule ? 3 : 1;
}

TModuleCommand::TModuleCommand(TModuleReport report, TSessionSettings settings, TModuleLogs* log,
                               TModuleAction action, int channel, std::function<void()> finished)
    : FReport(std::move(report)),
      FAction(action),
      FChannel(channel),
      FOnFinished(std::move(finished)),
      FLog(std::make_unique<TModuleLog>(log, FReport.Module.Address)) {
  settings.Log = FLog.get();
  FSession =
      std::make_unique<TModuleSession>(FReport.Module.Address, FReport.Module.Port, settings);
  FSession->OnReady = [this] {
    if (FAction == TModuleAction::maOn || FAction == TModuleAction::maOff)
      FSession->Drive(FChannel - 1, FAction == TModuleAction::maOn);
    else
      Finish(0, "");
  };
  // Success is judged by the channel's state after the drive: On must match the action, so an off
  // that leaves the channel on exits 1.
  FSession->OnDone = [this] {
    const bool wanted = FAction == TModuleAction::maOn;
    if (FSession->Channel(FChannel - 1).On() == wanted)
      Finish(0, "");
    else
      Finish(1, "channel " + std::to_string(FChannel) + " did not change");
  };
  FSession->OnFailed = [this](TSessionFailure failure, const std::string& text) {
    Finish(ExitCodeOf(failure), text);
  };
}

TModuleCommand::~TModuleCommand() = default;

void TModuleCommand::Start() {
  FSession->Connect();
}

std::vector<int> TModuleCommand::Channels() const {
  if (FChannel != 0) return {FChannel};
  return {1, 2};
}

void TModuleCommand::Finish(int exitCode, const std::string& error) {
  // Only the first end counts; a later callback leaves the report and the closed session as they
  // are.
  if (FFinished) return;
  FFinished = true;
  TModuleReport report = ReportOf(*FSession, Channels());
  report.Given = FReport.Given;
  report.Module.Mac = FReport.Module.Mac;
  report.ExitCode = exitCode;
  report.Error = error;
  FReport = std::move(report);
  FSession->Close();
  if (FOnFinished) FOnFinished();
}
