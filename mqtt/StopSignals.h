// SIGTERM and SIGINT as events of the Qt loop, through a signalfd: BlockStopSignals, called
// first in main before any thread exists, keeps them from every thread; the notifier then
// reads them on the main thread and the callback decides.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

void BlockStopSignals();

class TStopSignals {
 public:
  explicit TStopSignals(std::function<void(int signal)> received);
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  int FHandle = -1;
  std::function<void(int)> FReceived;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
