// The tool's event lines: the controllers' and the connection's log, in the event log's line
// format, to stderr (--verbose), to an exclusively opened file (--log FILE) or nowhere. Each
// module's session logs through its own TAddressLog, so parallel sessions name their module.
#pragma once

#include <memory>
#include <string>

#include "log/LogSink.h"

class TLogger;

class TCliLog {
 public:
  TCliLog();
  ~TCliLog();
  TCliLog(const TCliLog&) = delete;
  TCliLog& operator=(const TCliLog&) = delete;

  void ToStderr() { FStderr = true; }
  // Opens path as the window opens its log (exclusively); throws EFOpenError/EFCreateError.
  void ToFile(const std::string& path);

  void Write(const std::string& address, const std::string& text, TLogLevel level);

 private:
  bool FStderr = false;
  std::unique_ptr<TLogger> FFile;
};

class TAddressLog : public TLogSink {
 public:
  TAddressLog(TCliLog* log, std::string address) : FLog(log), FAddress(std::move(address)) {}
  void Log(const std::string& text, TLogLevel level) override {
    if (FLog) FLog->Write(FAddress, text, level);
  }

 private:
  TCliLog* FLog;
  std::string FAddress;
};
