// A fake window that also keeps one trace, in order, of everything the code behind it does:
// posts, timer starts and stops, and the lines it writes to a real event log on disk. The log is
// read back at every window call, so log lines fall into place between the calls around them.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "log/Logger.h"
#include "support/FakeWindow.h"
#include "support/TempDir.h"

class TTraceWindow : public TFakeWindow {
 public:
  // Opens a fresh log in a temp folder, for the controllers under test to write to.
  TTraceWindow()
      : FLog(std::make_unique<TLogger>(FDir.File("trace.log"), TLogOpenMode::fmCreate)) {}

  void PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) override {
    CatchUpLog();
    FTrace.push_back(Name({msg, wParam, lParam}));
    TFakeWindow::PostMessage(msg, wParam, lParam);
  }
  void SetTimer(unsigned id, unsigned periodMs) override {
    CatchUpLog();
    if (OnSetTimer) OnSetTimer(id);
    FTrace.push_back("SetTimer(" + std::to_string(id) + ", " + std::to_string(periodMs) + ")");
    TFakeWindow::SetTimer(id, periodMs);
  }
  void KillTimer(unsigned id) override {
    CatchUpLog();
    FTrace.push_back("KillTimer(" + std::to_string(id) + ")");
    TFakeWindow::KillTimer(id);
  }

  // The trace since the last call; log lines as "<tag> <text>", without time and address.
  std::vector<std::string> TakeTrace() {
    CatchUpLog();
    std::vector<std::string> trace;
    trace.swap(FTrace);
    return trace;
  }

  // Pin commands read better in hex, as the log writes them.
  static std::string Name(const TMessage& message) {
    if (message.Msg != UM_SEND_PIN_COMMAND) return Describe(message);
    char text[40];
    std::snprintf(text, sizeof text, "UM_SEND_PIN_COMMAND(%02X)", unsigned(message.LParam));
    return text;
  }

  // The log the controllers under test write to.
  TLogSink* Log() { return FLog.get(); }

  std::function<void(unsigned id)> OnSetTimer;  // runs before a start is recorded

 private:
  void CatchUpLog() {
    const std::string text = ReadFile(FDir.File("trace.log"));
    if (text.size() <= FLogRead) return;
    for (const std::string& line : SplitCrLf(text.substr(FLogRead))) {
      // "(II) 14:05:09 0.0.0.0: text": keep the tag and the text.
      const std::string address = " 0.0.0.0: ";
      const size_t at = line.find(address);
      FTrace.push_back(at == std::string::npos
                           ? "?? " + line
                           : line.substr(0, 5) + line.substr(at + address.size()));
    }
    FLogRead = text.size();
  }

  TTempDir FDir;
  std::unique_ptr<TLogger> FLog;
  size_t FLogRead = 0;
  std::vector<std::string> FTrace;
};

// Readable test failures for messages and timer calls.
inline void PrintTo(const TMessage& message, std::ostream* out) {
  *out << TTraceWindow::Name(message);
}
inline void PrintTo(const TTimerCall& call, std::ostream* out) {
  if (call.Start)
    *out << "SetTimer(" << call.Id << ", " << call.PeriodMs << ")";
  else
    *out << "KillTimer(" << call.Id << ")";
}
