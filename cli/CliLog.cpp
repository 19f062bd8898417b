/*
 * Sends each event line to stderr in the LogLineText line format, and to the opened event log
 * after pointing that log at the line's address.
 */
#include "cli/CliLog.h"

#include <cstdio>

#include "log/Logger.h"

TCliLog::TCliLog() = default;
TCliLog::~TCliLog() = default;

void TCliLog::ToFile(const std::string& path) {
  FFile.reset(OpenEventLog(path));
}

void TCliLog::Write(const std::string& address, const std::string& text, TLogLevel level) {
  if (FStderr) {
    const std::string line = LogLineText(address, text, level) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (FFile) {
    FFile->SetAddress(address);
    FFile->Log(text, level);
  }
}
