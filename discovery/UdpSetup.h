// The discovery worker: a thread that owns the UDP socket for the whole run, broadcasts the
// search request whenever asked (to 255.255.255.255 and to every interface's directed broadcast,
// see SearchTargets.h), keeps the replies of the current search in a fixed table, one record per
// MAC, and posts UM_DEVICE_FOUND to the main window for every newly accepted module (and, when
// asked to, for every repeat: a MAC of the search again, from elsewhere).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/DiscoveryProtocol.h"
#include "link/MakerIdentity.h"
#include "platform/RequestQueue.h"
#include "platform/WindowPort.h"

// Where the worker sends and binds. The window and the bridge use the defaults; twinlinkctl's
// --target and its look-ups of one module set BroadcastAddress; tests move the ports.
struct TUdpSetupOptions {
  // 255.255.255.255 also searches each interface's directed broadcast; any other address is
  // searched alone.
  std::string BroadcastAddress = "255.255.255.255";
  // One module's addresses, each searched alone too, after BroadcastAddress.
  std::vector<std::string> AlsoSearched;
  uint16_t DiscoveryPort = DISCOVERY_PORT;
  uint16_t FirstLocalPort = DISCOVERY_PORT;  // bind tries this port, then each lower one
  uint16_t LowestLocalPort = LOWEST_LOCAL_PORT;
  // UM_DEVICE_FOUND for repeats too, read with NextRepeat: for those who check where a MAC
  // answers. The window lists each MAC once and leaves this off.
  bool Repeats = false;
};

class TUdpSetup {
 public:
  // Starts the thread at once. The request queue exists before the constructor returns, so a
  // search asked for right away is never lost.
  explicit TUdpSetup(TWindowPort* window);
  TUdpSetup(TWindowPort* window, const TUdpSetupOptions& options);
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
  // A copy of a record (an index outside the table gives an empty one), with its sender.
  TDeviceRecord Record(int8_t index);
  // The next repeat of the current search not yet read.
  std::optional<TDeviceRecord> NextRepeat();

  // The local port the socket bound, 0 until bound or after a start-up failure.
  uint16_t BoundPort() const;

 private:
  void Execute();
  int OpenSocket();  // steps of the start; -1 after its message box
  void ReceiveOne(int socket);
  void StartSearch(int socket);
  void ShowError(const char* text);
  bool Terminated() const { return FTerminated.load(); }

  TWindowPort* const FWindow;
  const TUdpSetupOptions FOptions;
  TRequestQueue FQueue;
  int FStopEvent = -1;  // eventfd made readable by Terminate to end the wait at once
  std::atomic<bool> FTerminated{false};
  std::atomic<uint16_t> FBoundPort{0};
  std::mutex FLock;  // guards FTable
  TDeviceTable FTable;
  std::array<uint8_t, 64> FRequest{};  // worker thread only
  std::thread FThread;                 // last: starts after every field is set
};
