// TTimer on a QTimer: precise to the millisecond, since a power cycle's seconds are the
// operator's (a coarse timer may end a 30 s wait 1.5 s early).
#pragma once

#include <QTimer>

#include "platform/Timer.h"

class TQtTimer : public TTimer {
 public:
  TQtTimer();

  void Start(int64_t ms) override;
  void Stop() override { FTimer.stop(); }
  bool Active() const override { return FTimer.isActive(); }

  static TTimerFactory Factory();

 private:
  QTimer FTimer;
};
