// The channel controllers: one per relay channel, turning the operator's set, read and reset
// requests into pin commands, waiting for the module's acknowledgements and driving the channel's
// display. They reach the window only through posted messages and timers, and log through the
// sink they are given (none: silent).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "log/LogSink.h"
#include "platform/WindowPort.h"
#include "relay/PowerCycle.h"

enum TRelayPhase : int8_t {
  rpIdle = 0,
  rpSetRelay = 1,
  rpSetLed = 2,
  rpRead = 3,
  rpResetRelay = 4,
  rpResetLed = 5,
};

// A channel's command bytes and the masks of its pins in the pin byte.
struct TPinTable {
  uint8_t RelayHiCommand;
  uint8_t RelayLoCommand;
  uint8_t RelayMask;
  uint8_t LedHiCommand;
  uint8_t LedLoCommand;
  uint8_t LedMask;
};

constexpr TPinTable PIN_TABLES[2] = {
    {0x25, 0x15, 0x20, 0x20, 0x10, 0x01},  // channel 1: relay pin 5, LED pin 0
    {0x26, 0x16, 0x40, 0x27, 0x17, 0x80},  // channel 2: relay pin 6, LED pin 7
};

class TCustomRelay {
 public:
  virtual ~TCustomRelay() = default;  // stops no timer

  virtual void PinsAcknowledged(uint8_t pins) = 0;
  virtual void SetState();
  virtual void AckTimeout();
  virtual void ReadState();
  // A reset of the default seconds: to the reset level, then (the reset timer) back.
  virtual void StartReset();
  virtual void FinishReset();
  // The reset period ended with no connection to send the restoring command on: the reset ends
  // here, unfinished, and the relay stays at its reset level.
  virtual void AbandonReset();

  // Seconds left of a running reset, 0 when none.
  int8_t ResetSeconds() const { return FResetSeconds; }
  // One tick of the window's one-second clock; true when a reset is running and was counted.
  bool CountDown();

  // For tests and the mode selection.
  TRelayPhase Phase() const { return FPhase; }
  uint8_t Channel() const { return FChannel; }
  bool RelayBitClear() const { return FRelayBitClear; }
  bool LedBitClear() const { return FLedBitClear; }
  uint8_t ResetLevel() const { return TPowerCycle(FMode).ResetPinHigh() ? 1 : 0; }

 protected:
  // mode: 0 PO, 1 PF, 2 NO, 3 NC, for the levels of its reset (TPowerCycle's).
  TCustomRelay(int mode, TWindowPort* window, uint8_t channel, TLogSink* log);

  void DriveRelayPin(bool high);
  void DriveLedPin(bool high);
  void ShowPowerState(bool on);
  void ShowContactState(bool closed);

  // The acknowledgement algorithm every mode shares; the mode supplies only its state display,
  // which runs after the bit flags have been refreshed.
  void HandleAcknowledge(uint8_t pins, const std::function<void()>& showState);

  std::string ChannelNumber() const;  // "1" or "2", as the log shows it
  unsigned AckTimerId() const;
  unsigned ResetTimerId() const;

  void Log(const std::string& text, TLogLevel level = llInfo);

  int FMode;
  uint8_t FChannel;
  TWindowPort* FWindow;
  TLogSink* FLog;
  TRelayPhase FPhase = rpIdle;
  bool FRelayBitClear = false;
  bool FLedBitClear = false;
  std::string FHighText;
  std::string FLowText;
  TPinTable FPins;

 private:
  int8_t FResetSeconds = 0;
};

class TPowerOnRelay : public TCustomRelay {
 public:
  TPowerOnRelay(TWindowPort* window, uint8_t channel, TLogSink* log = nullptr);
  void PinsAcknowledged(uint8_t pins) override;
};

class TPowerOffRelay : public TCustomRelay {
 public:
  TPowerOffRelay(TWindowPort* window, uint8_t channel, TLogSink* log = nullptr);
  void PinsAcknowledged(uint8_t pins) override;
};

class TSwitchOnRelay : public TCustomRelay {
 public:
  TSwitchOnRelay(TWindowPort* window, uint8_t channel, TLogSink* log = nullptr);
  void PinsAcknowledged(uint8_t pins) override;
};

class TSwitchOffRelay : public TCustomRelay {
 public:
  TSwitchOffRelay(TWindowPort* window, uint8_t channel, TLogSink* log = nullptr);
  void PinsAcknowledged(uint8_t pins) override;
};

// The controller of a mode selector's item: 0 PO, 1 PF, 2 NO, 3 NC; nullptr for any other index.
std::unique_ptr<TCustomRelay> CreateRelay(int modeIndex, TWindowPort* window, uint8_t channel,
                                          TLogSink* log = nullptr);
