// A module for the bridge on the core: the client socket, the receive parser and the channel
// controllers behind a Qt window port, as the window uses them. It probes, configures the
// channels from the banner's code and reads both; it sends a keep-alive (FF F1) every 40 s,
// treats a missing acknowledge as a lost connection, and connects again after 1 s, doubling up
// to 30 s, reading both channels again each time.
#pragma once

#include <QTimer>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "link/ReceiveParser.h"
#include "log/LogSink.h"
#include "mqtt/BridgeModule.h"
#include "platform/ClientSocket.h"
#include "relay/Relay.h"

class TControllerPort;

struct TCoreModuleSettings {
  int AckTimeoutMs = ACK_PERIOD_MS;
  int BannerTimeoutMs = 2000;
  int ConnectTimeoutMs = 5000;
  int KeepAliveMs = 40000;
  int FirstBackoffMs = 1000;
  int LongestBackoffMs = 30000;
  // Channel modes when the banner names no known configuration (0 PO, 1 PF, 2 NO, 3 NC).
  std::array<int, 2> FallbackModes{0, 0};
};

class TCoreModule : public TBridgeModule, private TReceiveSink, private TLogSink {
 public:
  TCoreModule(std::string address, int port, TCoreModuleSettings settings = {});
  ~TCoreModule() override;
  TCoreModule(const TCoreModule&) = delete;
  TCoreModule& operator=(const TCoreModule&) = delete;

  void Start() override;
  void Stop() override;
  bool Up() const override { return FUp; }
  std::optional<uint8_t> Code() const override { return FCode; }
  std::string Configuration() const override;
  int Mode(int channel) const override { return FModes[channel]; }
  std::optional<bool> On(int channel) const override { return FOn[channel]; }
  void Read() override;
  void Drive(int channel, bool on) override;
  void StartReset(int channel) override;
  void FinishReset(int channel) override;

  // For tests: the delay before the next connection attempt.
  int BackoffMs() const { return FBackoffMs; }

 private:
  enum class TStep { stIdle, stConnecting, stBanner, stRead1, stRead2, stReady, stCommand };

  // TReceiveSink
  void Acknowledged(uint8_t pins) override;
  void BannerReceived(std::string_view codeDigits) override;
  // TLogSink: the controllers' lines, with this module's address
  void Log(const std::string& text, TLogLevel level) override;

  void Connect();
  void Configure();
  void WndProc(const TMessage& message);
  void CheckStep();
  void Drop(const std::string& why);
  void Teardown();
  void Check() const;

  std::string FAddress;
  int FPort;
  TCoreModuleSettings FSettings;
  std::unique_ptr<TControllerPort> FWindow;
  TClientSocket FSocket;
  TReceiveParser FParser;
  std::array<std::unique_ptr<TCustomRelay>, 2> FRelays;
  std::optional<uint8_t> FCode;
  std::array<int, 2> FModes{0, 0};
  std::array<std::optional<bool>, 2> FOn;
  TStep FStep = TStep::stIdle;
  bool FUp = false;           // connected, configured and both channels read once
  bool FReadCommand = false;  // the reads run for Read(), not for a new connection
  int FCommandChannel = 0;
  int FOutstanding = 0;  // pin commands sent and not yet acknowledged
  int FBackoffMs;
  bool FRunning = false;  // between Start and Stop
  QTimer FBanner;
  QTimer FAckGuard;  // also covers a LED correction that no controller waits for
  QTimer FKeepAlive;
  QTimer FReconnect;
};
