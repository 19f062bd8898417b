// The relay controllers' window, for a session without one: the controllers speak window
// messages (they are the window's own), and this adapter turns what they post into calls. Their
// acknowledge timers run with the session's timeout; their reset timers are not started, since a
// power cycle's wait is the caller's own (it outlives a lost connection). Everything arrives in
// the order posted, on the event loop's thread, after the handler that posted it has returned.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/QtWindowPort.h"
#include "relay/Relay.h"

class TRelayPort : public TWindowPort {
 public:
  explicit TRelayPort(unsigned ackMs);

  // A controller's state to show: channel 0 or 1.
  std::function<void(int channel, TRelayDisplay display)> OnState;
  // A pin command for the wire.
  std::function<void(uint8_t pins)> OnSendPins;
  // A controller's acknowledge did not come in time: channel 0 or 1.
  std::function<void(int channel)> OnAckTimeout;
  // What Later asked for, in its turn among the controllers' messages.
  std::function<void()> OnLater;

  // OnLater once what is posted now has been delivered.
  void Later();

  // TWindowPort, for the controllers
  void PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) override;
  void SetTimer(unsigned id, unsigned periodMs) override;
  void KillTimer(unsigned id) override { FPort.KillTimer(id); }

 private:
  void Deliver(const TMessage& message);

  TQtWindowPort FPort;
  unsigned FAckMs;
};
