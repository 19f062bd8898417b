// The four channel modes: what a relay pin level means to the operator and the words the log uses
// for it (the levels of a timed reset are TPowerCycle's). Relay pin Lo is always the state the
// mode's name describes; the LED follows the relay pin, not the mode.
#include "relay/Relay.h"

TPowerOnRelay::TPowerOnRelay(TWindowPort* window, uint8_t channel, TLogSink* log)
    : TCustomRelay(0, window, channel, log) {
  FHighText = "set POWER from ON to OFF";
  FLowText = "set POWER from OFF to ON";
}

void TPowerOnRelay::PinsAcknowledged(uint8_t pins) {
  HandleAcknowledge(pins, [this] { ShowPowerState(!FRelayBitClear); });
}

TPowerOffRelay::TPowerOffRelay(TWindowPort* window, uint8_t channel, TLogSink* log)
    : TCustomRelay(1, window, channel, log) {
  FHighText = "set POWER from OFF to ON";
  FLowText = "set POWER from ON to OFF";
}

void TPowerOffRelay::PinsAcknowledged(uint8_t pins) {
  HandleAcknowledge(pins, [this] { ShowPowerState(FRelayBitClear); });
}

TSwitchOnRelay::TSwitchOnRelay(TWindowPort* window, uint8_t channel, TLogSink* log)
    : TCustomRelay(2, window, channel, log) {
  FHighText = "set CONTACT from OPEN to CLOSE";
  FLowText = "set CONTACT from CLOSE to OPEN";
}

void TSwitchOnRelay::PinsAcknowledged(uint8_t pins) {
  HandleAcknowledge(pins, [this] { ShowContactState(FRelayBitClear); });
}

TSwitchOffRelay::TSwitchOffRelay(TWindowPort* window, uint8_t channel, TLogSink* log)
    : TCustomRelay(3, window, channel, log) {
  FHighText = "set CONTACT from CLOSE to OPEN";
  FLowText = "set CONTACT from OPEN to CLOSE";
}

void TSwitchOffRelay::PinsAcknowledged(uint8_t pins) {
  HandleAcknowledge(pins, [this] { ShowContactState(!FRelayBitClear); });
}

std::unique_ptr<TCustomRelay> CreateRelay(int modeIndex, TWindowPort* window, uint8_t channel,
                                          TLogSink* log) {
  switch (modeIndex) {
    case 0:
      return std::make_unique<TPowerOnRelay>(window, channel, log);
    case 1:
      return std::make_unique<TPowerOffRelay>(window, channel, log);
    case 2:
      return std::make_unique<TSwitchOnRelay>(window, channel, log);
    case 3:
      return std::make_unique<TSwitchOffRelay>(window, channel, log);
    default:
      return nullptr;
  }
}
