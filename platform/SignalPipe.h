// SIGINT and SIGTERM brought into the event loop: the handler only writes the signal's number
// to a pipe, whose reading end a QSocketNotifier watches. While one of these lives, the two
// signals no longer end the process; the callback decides.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

class TSignalPipe {
 public:
  explicit TSignalPipe(std::function<void(int signal)> received);
  ~TSignalPipe();  // restores the default actions
  TSignalPipe(const TSignalPipe&) = delete;
  TSignalPipe& operator=(const TSignalPipe&) = delete;

 private:
  std::function<void(int)> FReceived;
  std::unique_ptr<QSocketNotifier> FNotifier;
};
