// The discovery worker: a thread that owns the UDP socket for the whole run, broadcasts the
// search request whenever asked, keeps the replies of the current search in a fixed table and
// posts UM_DEVICE_FOUND to the main window for every newly accepted module.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "link/MakerIdentity.h"
#include "platform/WindowPort.h"

constexpr int MAX_DEVICES = 64;

struct TDeviceRecord {
  std::array<uint8_t, MAX_REPLY_SIZE> Reply{};
  std::array<uint8_t, 16> Sender{};
};

class TUdpSetup {
 public:
  // Starts the thread at once. The request queue exists before the constructor returns, so a
  // search asked for right away is never lost.
  explicit TUdpSetup(TWindowPort* window);
  ~TUdpSetup();  // terminates and joins if the owner has not
  TUdpSetup(const TUdpSetup&) = delete;
  TUdpSetup& operator=(const TUdpSetup&) = delete;

  // The thread's request queue: UM_START_SEARCH starts a new search, anything else is dropped.
  void PostThreadMessage(uint32_t msg, uint32_t wParam, int32_t lParam);
  void Terminate();
  void WaitFor();

  // Under the lock: the next unread device index of the current search, or -1.
  int NextDevice();
  std::string MacText(int8_t index);
  std::string IpText(int8_t index);
  uint16_t DevicePort(int8_t index);

  // The local port the socket bound, 0 until bound or after a start-up failure.
  uint16_t BoundPort() const;
};
