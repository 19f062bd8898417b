/*
 * Writes each module line to the lcModule category, info as info and other levels as warnings, and
 * to the file once ToFile has opened it.
 */
#include "mqtt/EventLog.h"

#include <QString>

#include "log/Logger.h"
#include "mqtt/BridgeLog.h"

TEventLog::TEventLog() = default;
TEventLog::~TEventLog() = default;

void TEventLog::ToFile(const std::string& path) {
  FFile.reset(OpenEventLog(path));
}

void TEventLog::Write(const std::string& module, const std::string& text, TLogLevel level) {
  const QString line = QString::fromStdString(module + ": " + text);
  if (level == llInfo)
    qCInfo(lcModule).noquote() << line;
  else
    qCWarning(lcModule).noquote() << line;
  if (FFile) {
    // The file logger gets the module as its address for each line.
    FFile->SetAddress(module);
    FFile->Log(text, level);
  }
}

void TModuleLog::Log(const std::string& text, TLogLevel level) {
  if (FLog) FLog->Write(FModule, text, level);
}
