// Numbers of the window messages and timers through which the channel controllers and the
// discovery worker ask the main window to act.
#pragma once

#include <cstdint>

constexpr uint32_t WM_TIMER = 275;
constexpr uint32_t WM_USER = 1024;

constexpr uint32_t UM_START_SEARCH = WM_USER + 1;        // to the discovery worker's queue
constexpr uint32_t UM_DEVICE_FOUND = WM_USER + 2;        // worker -> window
constexpr uint32_t UM_SHOW_CHANNEL_STATE = WM_USER + 3;  // wParam TRelayDisplay, lParam channel
constexpr uint32_t UM_SEND_PIN_COMMAND = WM_USER + 4;    // lParam pin command byte
constexpr uint32_t UM_ENABLE_CHANNEL = WM_USER + 5;      // wParam enable, lParam channel
constexpr uint32_t UM_ENABLE_COUNTDOWN = WM_USER + 6;    // wParam enable, lParam channel

// Timer ids are derived from the channel index: ACK_TIMER = channel, RESET_TIMER = channel + 5.
constexpr unsigned ACK_TIMER = 0;
constexpr unsigned CLOCK_TIMER = 3;
constexpr unsigned RESET_TIMER = 5;
// The service's only: the deadline of a power cycle's restore, channel + 7.
constexpr unsigned RESTORE_DEADLINE_TIMER = 7;

constexpr unsigned ACK_PERIOD_MS = 2000;
constexpr unsigned CLOCK_PERIOD_MS = 1000;

// One message as the dispatcher sees it.
struct TMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  int32_t LParam = 0;
  friend bool operator==(const TMessage&, const TMessage&) = default;
};

// What a channel shows: picture, status text and set button caption.
enum TRelayDisplay : uint8_t {
  rdPowerOn = 0,
  rdPowerOff = 1,
  rdContactClosed = 2,
  rdContactOpened = 3,
};
