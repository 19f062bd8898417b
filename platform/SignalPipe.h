// SIGINT, SIGTERM and SIGHUP brought into the event loop: the handler only writes the signal's
// number to a pipe, whose reading end a QSocketNotifier watches. While one of these lives, the
// signals no longer end the process; the callback decides. A closed terminal or ssh session
// (SIGHUP) is thus a stop like any other, not a death in the middle of a power cycle. A signal
// that was ignored when the pipe was made (nohup, a job started with SIGINT ignored) stays
// ignored.
#pragma once

#include <signal.h>

#include <QSocketNotifier>
#include <array>
#include <functional>
#include <memory>

class TSignalPipe {
 public:
  explicit TSignalPipe(std::function<void(int signal)> received);
  ~TSignalPipe();  // puts back the actions found at construction
  TSignalPipe(const TSignalPipe&) = delete;
  TSignalPipe& operator=(const TSignalPipe&) = delete;

  static constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};

 private:
  std::function<void(int)> FReceived;
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::array<struct sigaction, SIGNALS.size()> FPrevious{};
  std::array<bool, SIGNALS.size()> FInstalled{};
};
