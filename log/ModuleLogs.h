// The event lines of a program that drives several modules at once (twinlinkctl,
// twinlinkd): each module logs through its own TModuleLog, which names the module, and the
// lines go to an exclusively opened log file in the event log's format (--log) and to a writer
// of the program's (stderr, in the program's own way).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "log/LogSink.h"

class TLogger;

class TModuleLogs {
 public:
  using TWriter =
      std::function<void(const std::string& module, const std::string& text, TLogLevel level)>;

  TModuleLogs();
  ~TModuleLogs();
  TModuleLogs(const TModuleLogs&) = delete;
  TModuleLogs& operator=(const TModuleLogs&) = delete;

  // Opens path as the window opens its log (exclusively); throws EFOpenError or EFCreateError
  // when it can't be opened or is in use.
  void ToFile(const std::string& path);
  void ToWriter(TWriter writer) { FWriter = std::move(writer); }

  void Write(const std::string& module, const std::string& text, TLogLevel level);

 private:
  TWriter FWriter;
  std::unique_ptr<TLogger> FFile;
};

class TModuleLog : public TLogSink {
 public:
  TModuleLog(TModuleLogs* logs, std::string module) : FLogs(logs), FModule(std::move(module)) {}
  void Log(const std::string& text, TLogLevel level) override {
    if (FLogs) FLogs->Write(FModule, text, level);
  }

 private:
  TModuleLogs* FLogs;
  std::string FModule;
};
