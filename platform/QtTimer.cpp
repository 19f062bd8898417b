/*
 * One-shot, millisecond-precise QTimer that calls OnTimeout, if set, each time it expires.
 */
#include "platform/QtTimer.h"

#include <algorithm>
#include <limits>

TQtTimer::TQtTimer() {
  FTimer.setSingleShot(true);
  FTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&FTimer, &QTimer::timeout, [this] {
    if (OnTimeout) OnTimeout();
  });
}

void TQtTimer::Start(int64_t ms) {
  // A negative delay fires at once; delays beyond int range are capped, since QTimer takes int
  // milliseconds.
  const int64_t clamped = std::clamp<int64_t>(ms, 0, std::numeric_limits<int>::max());
  FTimer.start(static_cast<int>(clamped));
}

TTimerFactory TQtTimer::Factory() {
  return [] { return std::make_unique<TQtTimer>(); };
}
