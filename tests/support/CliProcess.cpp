/*
 * Builds a command line that puts any prefix command in front of the built twinlinkctl, adds the
 * requested environment on top of this process's own, and runs it within the time limit. A run
 * that overruns is killed. The result holds the exit code and the captured output. The
 * three-argument overload fills a TCliRun and forwards to this one.
 */
#include "support/CliProcess.h"

#include <QProcess>

#include "support/EventLoop.h"

TCliResult RunCli(const std::vector<std::string>& args, const TCliRun& run) {
  QStringList argv;
  for (const std::string& each : run.Prefix) argv << QString::fromStdString(each);
  argv << QStringLiteral(TWINLINK_BUILD_DIR "/twinlinkctl");
  for (const std::string& each : args) argv << QString::fromStdString(each);
  QProcess process;
  if (!run.Environment.empty()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : run.Environment)
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(environment);
  }
  // The first word is the program and the rest are its arguments; with a prefix, that first word
  // is the prefix command.
  process.start(argv.takeFirst(), argv);
  TCliResult result;
  if (!process.waitForStarted(WAIT_MS)) return result;
  // With ServeEvents, this thread keeps processing events while it waits, which waitForFinished
  // would not.
  const bool finished =
      run.ServeEvents
          ? WaitUntil([&] { return process.state() == QProcess::NotRunning; }, run.TimeoutMs)
          : process.waitForFinished(run.TimeoutMs);
  if (!finished) {
    process.kill();
    process.waitForFinished(2000);
  }
  result.Out = process.readAllStandardOutput().toStdString();
  result.Err = process.readAllStandardError().toStdString();
  // A crash or a kill leaves ExitCode at -1.
  if (process.exitStatus() == QProcess::NormalExit) result.ExitCode = process.exitCode();
  return result;
}

TCliResult RunCli(const std::vector<std::string>& args, int timeoutMs,
                  const std::vector<std::string>& prefix) {
  TCliRun run;
  run.TimeoutMs = timeoutMs;
  run.Prefix = prefix;
  return RunCli(args, run);
}
