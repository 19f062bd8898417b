// The operations every channel controller shares: the three operator requests, the two timer
// expiries and the pin commands they send.
#include "link/Frames.h"
#include "relay/Relay.h"

TCustomRelay::TCustomRelay(int mode, TWindowPort* window, uint8_t channel, TLogSink* log)
    : FMode(mode),
      FChannel(channel),
      FWindow(window),
      FLog(log),
      // There are only two rows; an index other than 0 must not read past them.
      FPins(PIN_TABLES[channel == 0 ? 0 : 1]) {}

void TCustomRelay::Log(const std::string& text, TLogLevel level) {
  if (FLog) FLog->Log(text, level);
}

std::string TCustomRelay::ChannelNumber() const {
  return std::to_string(FChannel + 1);
}

unsigned TCustomRelay::AckTimerId() const {
  return ACK_TIMER + FChannel;
}

unsigned TCustomRelay::ResetTimerId() const {
  return RESET_TIMER + FChannel;
}

void TCustomRelay::SetState() {
  FPhase = rpSetRelay;
  FWindow->SetTimer(AckTimerId(), ACK_PERIOD_MS);
  FWindow->PostMessage(UM_ENABLE_CHANNEL, 0, FChannel);
  // Toggle from what the module last reported, whatever the display shows.
  DriveRelayPin(!FRelayBitClear);
}

void TCustomRelay::ReadState() {
  FPhase = rpRead;
  FWindow->SetTimer(AckTimerId(), ACK_PERIOD_MS);
  FWindow->PostMessage(UM_ENABLE_CHANNEL, 0, FChannel);
  // One acknowledgement reports every pin, so both channels read with the same byte.
  FWindow->PostMessage(UM_SEND_PIN_COMMAND, 0, READ_COMMAND);
  Log("Read state of relay " + ChannelNumber() + " (" + READ_SENT_TEXT + ")");
}

void TCustomRelay::StartReset() {
  // The window's reset always lasts the default; its countdown fits the counter.
  static_assert(DEFAULT_RESET_SECONDS <= INT8_MAX);
  const TPowerCycle cycle(FMode);
  FPhase = rpResetRelay;
  FResetSeconds = static_cast<int8_t>(cycle.Seconds());
  Log("Relay " + ChannelNumber() + " reset started");
  FWindow->SetTimer(AckTimerId(), ACK_PERIOD_MS);
  FWindow->SetTimer(ResetTimerId(), static_cast<unsigned>(cycle.WaitMs()));
  FWindow->PostMessage(UM_ENABLE_CHANNEL, 0, FChannel);
  FWindow->PostMessage(UM_ENABLE_COUNTDOWN, 1, FChannel);
  DriveRelayPin(cycle.ResetPinHigh());
}

void TCustomRelay::FinishReset() {
  // The channel stays disabled: the set sequence that starts here enables it at its end.
  FPhase = rpSetRelay;
  Log("Relay " + ChannelNumber() + " reset finished");
  FWindow->KillTimer(ResetTimerId());
  FWindow->SetTimer(AckTimerId(), ACK_PERIOD_MS);
  FWindow->PostMessage(UM_ENABLE_COUNTDOWN, 0, FChannel);
  DriveRelayPin(TPowerCycle(FMode).RestorePinHigh());
}

void TCustomRelay::AbandonReset() {
  FPhase = rpIdle;
  FResetSeconds = 0;
  Log("Relay " + ChannelNumber() +
          " reset could not finish: not connected, the relay stays at its reset level",
      llError);
  FWindow->KillTimer(ResetTimerId());
  FWindow->KillTimer(AckTimerId());
  FWindow->PostMessage(UM_ENABLE_COUNTDOWN, 0, FChannel);
  FWindow->PostMessage(UM_ENABLE_CHANNEL, 1, FChannel);
}

bool TCustomRelay::CountDown() {
  if (FResetSeconds == 0) return false;
  --FResetSeconds;
  return true;
}

void TCustomRelay::AckTimeout() {
  FWindow->PostMessage(UM_ENABLE_CHANNEL, 1, FChannel);
  FWindow->PostMessage(UM_ENABLE_COUNTDOWN, 0, FChannel);
  FWindow->KillTimer(AckTimerId());
  FWindow->KillTimer(ResetTimerId());
  FPhase = rpIdle;
  Log("Channel " + ChannelNumber() + " state acknowledge error", llError);
  FResetSeconds = 0;
}

void TCustomRelay::DriveRelayPin(bool high) {
  const uint8_t command = high ? FPins.RelayHiCommand : FPins.RelayLoCommand;
  FWindow->PostMessage(UM_SEND_PIN_COMMAND, 0, command);
  Log("Channel " + ChannelNumber() + " " + (high ? FHighText : FLowText) + " (output pin " +
      (high ? "Hi" : "Lo") + ", " + SentFrameText(command) + ")");
}

void TCustomRelay::DriveLedPin(bool high) {
  const uint8_t command = high ? FPins.LedHiCommand : FPins.LedLoCommand;
  FWindow->PostMessage(UM_SEND_PIN_COMMAND, 0, command);
  Log("Channel " + ChannelNumber() + (high ? " set LED to OFF" : " set LED to ON") +
      " (output pin " + (high ? "Hi" : "Lo") + ", " + SentFrameText(command) + ")");
}

void TCustomRelay::ShowPowerState(bool on) {
  FWindow->PostMessage(UM_SHOW_CHANNEL_STATE, on ? rdPowerOn : rdPowerOff, FChannel);
}

void TCustomRelay::ShowContactState(bool closed) {
  FWindow->PostMessage(UM_SHOW_CHANNEL_STATE, closed ? rdContactClosed : rdContactOpened, FChannel);
}

void TCustomRelay::HandleAcknowledge(uint8_t pins, const std::function<void()>& showState) {
  // A clear bit is a pin at its Hi level. Refreshed in every phase, idle included.
  FRelayBitClear = (pins & FPins.RelayMask) == 0;
  FLedBitClear = (pins & FPins.LedMask) == 0;
  switch (FPhase) {
    case rpIdle:
      break;
    case rpSetRelay:
      showState();
      DriveLedPin(!FRelayBitClear);  // the LED is lit while the relay pin is Hi
      FPhase = rpSetLed;
      break;
    case rpSetLed:
      FWindow->PostMessage(UM_ENABLE_CHANNEL, 1, FChannel);
      FWindow->KillTimer(AckTimerId());
      FPhase = rpIdle;
      break;
    case rpRead:
      showState();
      // Correct the LED only when it is wrong, and don't wait for the correction.
      if (FLedBitClear == FRelayBitClear) DriveLedPin(!FLedBitClear);
      FWindow->PostMessage(UM_ENABLE_CHANNEL, 1, FChannel);
      FWindow->KillTimer(AckTimerId());
      FPhase = rpIdle;
      break;
    case rpResetRelay:
      showState();
      DriveLedPin(!FRelayBitClear);
      FPhase = rpResetLed;
      break;
    case rpResetLed:
      // The channel stays disabled until the reset's second half has ended.
      FWindow->KillTimer(AckTimerId());
      FPhase = rpIdle;
      break;
  }
}
