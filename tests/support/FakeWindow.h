// A window port that records what the code behind the window asks of it: posted messages
// (queued, for the test to deliver), timers started and stopped, and the timers running now.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/WindowPort.h"

struct TTimerCall {
  bool Start;  // false: stop
  unsigned Id;
  unsigned PeriodMs;  // 0 for a stop
  friend bool operator==(const TTimerCall&, const TTimerCall&) = default;
};

class TFakeWindow : public TWindowPort {
 public:
  void PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) override;
  void SetTimer(unsigned id, unsigned periodMs) override;
  void KillTimer(unsigned id) override;

  // Everything posted since the last Take, in order; the queue is emptied.
  std::vector<TMessage> TakePosts();
  std::vector<TMessage> Posts() const;  // without emptying
  std::vector<TTimerCall> TakeTimerCalls();
  bool Running(unsigned id) const;
  unsigned Period(unsigned id) const;  // 0 when not running

  // Hands the queued messages, one at a time and in order, to dispatch (which may post more;
  // those are delivered too). Stops after maxMessages to keep a runaway loop bounded.
  int Deliver(const std::function<void(TMessage&)>& dispatch, int maxMessages = 10000);

 private:
  mutable std::mutex FLock;
  std::vector<TMessage> FPosts;
  std::vector<TTimerCall> FTimerCalls;
  std::map<unsigned, unsigned> FRunning;
};

// "UM_SEND_PIN_COMMAND(25)" style names, for readable test failures.
std::string Describe(const TMessage& message);
