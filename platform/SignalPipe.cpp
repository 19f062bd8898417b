/*
 * Creates the process-wide pipe, has a QSocketNotifier watch its reading end, then installs
 * OnSignal for each listed signal that was not already ignored. The destructor puts back the
 * recorded actions before it closes the pipe.
 */
#include "platform/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {
// The pipe is process-wide, as signal dispositions are; -1 while no TSignalPipe lives.
int gSignalWrite = -1;
int gSignalRead = -1;

void OnSignal(int number) {
  // write can change errno, so it is put back and the interrupted code sees its own value.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  if (gSignalWrite >= 0) {
    [[maybe_unused]] const ssize_t n = write(gSignalWrite, &byte, 1);
  }
  errno = saved;
}
}  // namespace

TSignalPipe::TSignalPipe(std::function<void(int)> received) : FReceived(std::move(received)) {
  int ends[2];
  // Without a pipe nothing is installed, and the signals keep the actions they had.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gSignalRead = ends[0];
  gSignalWrite = ends[1];
  FNotifier = std::make_unique<QSocketNotifier>(gSignalRead, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    unsigned char byte = 0;
    // The reading end is non-blocking, so this loop drains every pending byte and stops once the
    // pipe is empty; several signals arriving between wakeups are handled in one activation.
    while (read(gSignalRead, &byte, 1) == 1)
      if (FReceived) FReceived(byte);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // System calls interrupted by one of these signals restart instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < SIGNALS.size(); ++i) {
    if (sigaction(SIGNALS[i], nullptr, &FPrevious[i]) != 0) continue;
    // Whoever started us asked for this signal to be ignored: keep it so.
    if (FPrevious[i].sa_handler == SIG_IGN) continue;
    FInstalled[i] = sigaction(SIGNALS[i], &action, nullptr) == 0;
  }
}

TSignalPipe::~TSignalPipe() {
  for (size_t i = 0; i < SIGNALS.size(); ++i)
    if (FInstalled[i]) sigaction(SIGNALS[i], &FPrevious[i], nullptr);
  FNotifier.reset();
  if (gSignalRead >= 0) close(gSignalRead);
  if (gSignalWrite >= 0) close(gSignalWrite);
  gSignalRead = gSignalWrite = -1;
}
