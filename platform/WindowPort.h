// The main window as the code behind it sees it: a target for posted messages and the owner
// of timers by id. The controllers and the discovery worker know the window only through this,
// so tests can record what they post and deliver ticks themselves.
#pragma once

#include <cstdint>

#include "platform/Messages.h"

class TWindowPort {
 public:
  virtual ~TWindowPort() = default;

  // Queues a message for the window; returns at once. Safe from any thread. Messages are
  // handled on the GUI thread after the current handler returns, in the order posted.
  virtual void PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) = 0;

  // GUI thread only. Starting a running id restarts it with the new period; the timer ticks
  // every period until stopped. Stopping an idle id does nothing.
  virtual void SetTimer(unsigned id, unsigned periodMs) = 0;
  virtual void KillTimer(unsigned id) = 0;
};
