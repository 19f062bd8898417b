/*
 * Turns the controllers' posts and timers into callbacks through a Qt window port, each message
 * handed to its callback when delivered.
 */
#include "session/RelayPort.h"

#include "platform/Messages.h"

namespace {
// Asks for OnLater, queued behind what the controllers posted.
constexpr uint32_t UM_LATER = WM_USER + 50;
}  // namespace

TRelayPort::TRelayPort(unsigned ackMs)
    : FPort([this](TMessage& message) { Deliver(message); }), FAckMs(ackMs) {}

void TRelayPort::Later() {
  FPort.PostMessage(UM_LATER, 0, 0);
}

void TRelayPort::PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) {
  FPort.PostMessage(msg, wParam, lParam);
}

void TRelayPort::SetTimer(unsigned id, unsigned periodMs) {
  // Reset timers are never started here, so no tick for them arrives.
  if (id == RESET_TIMER || id == RESET_TIMER + 1) return;
  // Acknowledge timers run with the session's timeout, whatever period the controller asked for.
  FPort.SetTimer(id, (id == ACK_TIMER || id == ACK_TIMER + 1) ? FAckMs : periodMs);
}

void TRelayPort::Deliver(const TMessage& message) {
  switch (message.Msg) {
    case WM_TIMER:
      if ((message.WParam == ACK_TIMER || message.WParam == ACK_TIMER + 1) && OnAckTimeout)
        OnAckTimeout(static_cast<int>(message.WParam - ACK_TIMER));
      break;
    case UM_SHOW_CHANNEL_STATE:
      // A channel other than 0 or 1, or a display past rdContactOpened, is ignored.
      if ((message.LParam == 0 || message.LParam == 1) && message.WParam <= rdContactOpened &&
          OnState)
        OnState(message.LParam, static_cast<TRelayDisplay>(message.WParam));
      break;
    case UM_SEND_PIN_COMMAND:
      if (OnSendPins) OnSendPins(static_cast<uint8_t>(message.LParam & 0xFF));
      break;
    case UM_LATER:
      if (OnLater) OnLater();
      break;
    default:
      break;
  }
}
