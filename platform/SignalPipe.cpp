#include "platform/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {
// The pipe is process-wide, as signal dispositions are; -1 while no TSignalPipe lives.
int gSignalWrite = -1;
int gSignalRead = -1;

void OnSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  if (gSignalWrite >= 0) {
    [[maybe_unused]] const ssize_t n = write(gSignalWrite, &byte, 1);
  }
  errno = saved;
}

void SetAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}
}  // namespace

TSignalPipe::TSignalPipe(std::function<void(int)> received) : FReceived(std::move(received)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gSignalRead = ends[0];
  gSignalWrite = ends[1];
  FNotifier = std::make_unique<QSocketNotifier>(gSignalRead, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    unsigned char byte = 0;
    while (read(gSignalRead, &byte, 1) == 1)
      if (FReceived) FReceived(byte);
  });
  SetAction(OnSignal);
}

TSignalPipe::~TSignalPipe() {
  SetAction(SIG_DFL);
  FNotifier.reset();
  if (gSignalRead >= 0) close(gSignalRead);
  if (gSignalWrite >= 0) close(gSignalWrite);
  gSignalRead = gSignalWrite = -1;
}
