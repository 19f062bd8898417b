#include "cli/CliLog.h"

#include <cstdio>

#include "log/Logger.h"
#include "platform/TimeFormat.h"

namespace {
const char* TagOf(TLogLevel level) {
  switch (level) {
    case llWarning:
      return "(WW)";
    case llError:
      return "(EE)";
    case llInfo:
      break;
  }
  return "(II)";
}
}  // namespace

TCliLog::TCliLog() = default;
TCliLog::~TCliLog() = default;

void TCliLog::ToFile(const std::string& path) {
  FFile.reset(OpenEventLog(path));
}

void TCliLog::Write(const std::string& address, const std::string& text, TLogLevel level) {
  if (FStderr) {
    const std::string line =
        std::string(TagOf(level)) + " " + CurrentTimeText() + " " + address + ": " + text + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (FFile) {
    FFile->SetAddress(address);
    FFile->Log(text, level);
  }
}
