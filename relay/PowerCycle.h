// The power cycle as every program runs it: the channel is driven to its reset level (power off,
// a contact closed), held there for its seconds, then restored (power on, a contact opened).
// The window's reset, twinlinkctl's and the service's queue drive and wait by TPowerCycle, and
// every front-end (the command line, the API, MQTT, pdudaemon's routes, the watchdog's settings)
// takes the seconds by ParseResetSeconds or CheckResetSeconds, with the same limits and error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Messages.h"

constexpr int MIN_RESET_SECONDS = 1;
constexpr int MAX_RESET_SECONDS = 86400;  // a day
constexpr int DEFAULT_RESET_SECONDS = 30;

// "1 to 86400": the range as help texts and errors state it.
std::string ResetSecondsRange();

// Seconds asked for a power cycle: whole and within the range, or refused.
struct TResetSeconds {
  int Seconds = 0;    // 0 when refused
  std::string Error;  // when refused: "seconds must be a whole number from 1 to 86400"
  bool Valid() const { return Error.empty(); }
};
// Text as typed or sent: decimal digits after an optional '+', blanks around them ignored.
TResetSeconds ParseResetSeconds(std::string_view text);
// A number as JSON carries it.
TResetSeconds CheckResetSeconds(double seconds);

// What a power cycle does to a channel of one mode (0 PO, 1 PF, 2 NO, 3 NC; another as PO), and
// when its restore is due.
class TPowerCycle {
 public:
  explicit TPowerCycle(int mode, int seconds = DEFAULT_RESET_SECONDS)
      : FContact(mode == 2 || mode == 3),
        FResetPinHigh(mode != 1 && mode != 3),
        FSeconds(seconds) {}

  // The first half's relay pin level: Hi for PO and NO, Lo for PF and NC (the pin at Lo is always
  // the state the mode's name describes). The restore drives the other level.
  bool ResetPinHigh() const { return FResetPinHigh; }
  bool RestorePinHigh() const { return !FResetPinHigh; }
  // What the channel shows at its reset level, and once restored.
  TRelayDisplay AtResetLevel() const { return FContact ? rdContactClosed : rdPowerOff; }
  TRelayDisplay Restored() const { return FContact ? rdContactOpened : rdPowerOn; }
  // The restore leaves the channel on ("Power On"), or off for a contact ("Opened Contact").
  bool RestoresOn() const { return !FContact; }

  int Seconds() const { return FSeconds; }
  // The wait before the restore. The headless programs count it from the reset level's
  // acknowledgement (or from the loss of the connection while it was asked for: it may have been
  // reached), the window from its command.
  int64_t WaitMs() const { return int64_t{FSeconds} * 1000; }

 private:
  bool FContact;
  bool FResetPinHigh;
  int FSeconds;
};
