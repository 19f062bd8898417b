// The event log: one line per event, appended to a file (beside the executable, or per user when
// installed: platform/AppFiles.h). Each line is handed to the operating system with a single
// write at the file's end, so the file can be rotated by truncating it while it is open.
#pragma once

#include <cstdint>
#include <string>

#include "log/LogSink.h"

enum class TLogOpenMode {
  fmOpenReadWrite,  // the file exists: open it, exclusively
  fmCreate,         // the file does not exist: create it empty, exclusively
};

class TLogger : public TLogSink {
 public:
  // Throws EFOpenError("Cannot open file <path>") or EFCreateError("Cannot create file <path>").
  // "Exclusively" means an advisory lock: a second instance beside the same executable fails.
  TLogger(const std::string& path, TLogOpenMode mode);
  ~TLogger() override;
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  // Moves the file position to the end of the file (writes go there anyway).
  void SeekToEnd();

  void SetAddress(const std::string& text);
  // "<tag> <time> <address>: <text>\r\n" in one write call; a failed write is ignored.
  void Log(const std::string& text, TLogLevel level) override;

  const std::string& Address() const { return FAddress; }

 private:
  int FHandle = -1;
  std::string FAddress = "0.0.0.0";
};

// "<tag> <time> <address>: <text>", the line every event log writes, without its line end.
std::string LogLineText(const std::string& address, const std::string& text, TLogLevel level);

// The one log of the program, owned by the main window.
extern TLogger* EventLog;

// Opens the log at path as start-up does: appends to an existing file, creates a missing one.
TLogger* OpenEventLog(const std::string& path);
