// A one-shot timer for headless code: started for a number of milliseconds, it calls OnTimeout
// once on the event loop's thread, unless stopped or started again first. TQtTimer is the real
// one; tests use a fake that they fire themselves, so that no test waits for a power cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class TTimer {
 public:
  virtual ~TTimer() = default;

  std::function<void()> OnTimeout;

  virtual void Start(int64_t ms) = 0;
  virtual void Stop() = 0;
  virtual bool Active() const = 0;
};

using TTimerFactory = std::function<std::unique_ptr<TTimer>()>;
