// Timers that tests fire themselves: every timer made is kept in the order made, with the
// milliseconds it was last started for, so that no test waits for a real power cycle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Timer.h"

class TFakeTimer : public TTimer {
 public:
  void Start(int64_t ms) override {
    FActive = true;
    Ms = ms;
  }
  void Stop() override { FActive = false; }
  bool Active() const override { return FActive; }

  // Its time is up (whether it runs or not, as a late tick would be).
  void Fire() {
    FActive = false;
    if (OnTimeout) OnTimeout();
  }

  int64_t Ms = 0;  // what it was last started for

 private:
  bool FActive = false;
};

class TFakeTimers {
 public:
  TTimerFactory Factory() {
    return [this] {
      auto timer = std::make_unique<TFakeTimer>();
      FMade.push_back(timer.get());
      return timer;
    };
  }
  // The n-th timer made (a destroyed one must not be asked for).
  TFakeTimer& At(size_t n) { return *FMade.at(n); }
  size_t Count() const { return FMade.size(); }

 private:
  std::vector<TFakeTimer*> FMade;
};
