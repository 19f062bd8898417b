#include "support/EventLoop.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {
// Runs a nested event loop that checks `done` every few milliseconds, sleeping in between.
void RunUntil(const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(2);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // Stopped meanwhile: a condition that itself waits on the event loop is not asked again
    // from inside its own wait.
    poll.stop();
    if (done())
      loop.quit();
    else
      poll.start();
  });
  poll.start();
  loop.exec();
}
}  // namespace

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  bool met = false;
  RunUntil([&] { return (met = condition()) || clock.elapsed() > timeoutMs; });
  return met || condition();
}

void ProcessEventsFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  RunUntil([&] { return clock.elapsed() >= ms; });
}
