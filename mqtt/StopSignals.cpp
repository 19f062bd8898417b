/*
 * Turns SIGTERM and SIGINT into callbacks on the Qt loop: BlockStopSignals masks them on the
 * calling thread, and TStopSignals reads them from a signalfd whose readiness a QSocketNotifier
 * reports.
 */
#include "mqtt/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TStopSignals::TStopSignals(std::function<void(int)> received) : FReceived(std::move(received)) {
  const sigset_t set = StopSet();
  FHandle = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  // If signalfd fails, no notifier is made and signals are never reported.
  if (FHandle < 0) return;
  FNotifier = std::make_unique<QSocketNotifier>(FHandle, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the loop drains every pending signal and stops at the
    // first short read.
    while (read(FHandle, &info, sizeof info) == sizeof info)
      if (FReceived) FReceived(static_cast<int>(info.ssi_signo));
  });
}

TStopSignals::~TStopSignals() {
  FNotifier.reset();
  if (FHandle >= 0) close(FHandle);
}
