#include "log/Logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Exceptions.h"
#include "platform/TimeFormat.h"

TLogger* EventLog = nullptr;

namespace {

const char* TagOf(TLogLevel level) {
  switch (level) {
    case llInfo:
      return "(II)";
    case llWarning:
      return "(WW)";
    case llError:
      return "(EE)";
  }
  return "(II)";
}

}  // namespace

TLogger::TLogger(const std::string& path, TLogOpenMode mode) {
  // "No sharing": an advisory lock held for the life of the log keeps a second instance out.
  // O_APPEND: every write lands at the file's current end, also after another process cut the
  // file (logrotate's copytruncate), so no hole of zeros is left before the next line. A new
  // file's mode is the process umask's to choose.
  if (mode == TLogOpenMode::fmCreate) {
    FHandle = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (FHandle < 0) throw EFCreateError("Cannot create file " + path);
    if (flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
      close(FHandle);
      throw EFCreateError("Cannot create file " + path);
    }
  } else {
    FHandle = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (FHandle >= 0 && flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
      close(FHandle);
      FHandle = -1;
    }
    if (FHandle < 0) throw EFOpenError("Cannot open file " + path);
  }
}

TLogger::~TLogger() {
  if (FHandle >= 0) close(FHandle);
}

void TLogger::SeekToEnd() {
  lseek(FHandle, 0, SEEK_END);
}

void TLogger::SetAddress(const std::string& text) {
  FAddress = text;
}

std::string LogLineText(const std::string& address, const std::string& text, TLogLevel level) {
  return std::string(TagOf(level)) + " " + CurrentTimeText() + " " + address + ": " + text;
}

void TLogger::Log(const std::string& text, TLogLevel level) {
  const std::string line = LogLineText(FAddress, text, level) + "\r\n";
  // One call, so a line is never split by a later one; a failed write loses only this line.
  [[maybe_unused]] const ssize_t written = write(FHandle, line.data(), line.size());
}

TLogger* OpenEventLog(const std::string& path) {
  struct stat existing {};
  if (stat(path.c_str(), &existing) == 0) {
    auto* log = new TLogger(path, TLogOpenMode::fmOpenReadWrite);
    log->SeekToEnd();
    return log;
  }
  return new TLogger(path, TLogOpenMode::fmCreate);
}
