// Where the core's event lines go: the window's event log, a command-line tool's stderr or audit
// file, or nowhere. The controllers log through one of these and never know which.
#pragma once

#include <cstdint>
#include <string>

enum TLogLevel : uint8_t { llInfo = 0, llWarning = 1, llError = 2 };

class TLogSink {
 public:
  virtual ~TLogSink() = default;
  virtual void Log(const std::string& text, TLogLevel level) = 0;
};
