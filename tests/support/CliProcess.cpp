#include "support/CliProcess.h"

#include <QProcess>

TCliResult RunCli(const std::vector<std::string>& args, int timeoutMs,
                  const std::vector<std::string>& prefix) {
  QStringList argv;
  for (const std::string& each : prefix) argv << QString::fromStdString(each);
  argv << QStringLiteral(TWINLINK_BUILD_DIR "/twinlinkctl");
  for (const std::string& each : args) argv << QString::fromStdString(each);
  QProcess process;
  process.start(argv.takeFirst(), argv);
  TCliResult result;
  if (!process.waitForStarted(5000)) return result;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(2000);
  }
  result.Out = process.readAllStandardOutput().toStdString();
  result.Err = process.readAllStandardError().toStdString();
  if (process.exitStatus() == QProcess::NormalExit) result.ExitCode = process.exitCode();
  return result;
}
