// The modules' event lines (the controllers' and the connections'): to stderr under the
// twinlink.mqtt.module category, and with --log to the event log file in the window's line
// format, opened exclusively. Each module logs through its own TModuleLog, which names it.
#pragma once

#include <memory>
#include <string>

#include "log/LogSink.h"

class TLogger;

class TEventLog {
 public:
  TEventLog();
  ~TEventLog();
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  // Throws EFOpenError or EFCreateError when the file can't be opened or is in use.
  void ToFile(const std::string& path);
  void Write(const std::string& module, const std::string& text, TLogLevel level);

 private:
  std::unique_ptr<TLogger> FFile;
};

class TModuleLog : public TLogSink {
 public:
  TModuleLog(TEventLog* log, std::string module) : FLog(log), FModule(std::move(module)) {}
  void Log(const std::string& text, TLogLevel level) override;

 private:
  TEventLog* FLog;
  std::string FModule;  // "ADDRESS:PORT"
};
