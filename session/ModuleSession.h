// One connection to one module, driven as the window drives it: the probe, the banner (its
// configuration code picks the channels' modes), a read of each channel, then the requested
// command through the real channel controllers, each pin command acknowledged before the next.
// Everything runs on the Qt event loop; results come back through the callbacks.
#pragma once

#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/ReceiveParser.h"
#include "platform/ClientSocket.h"
#include "relay/Relay.h"

class TLogSink;
class TRelayPort;

// sfNotAModule: the connection was accepted, but neither a banner nor an acknowledge came
// before the first read timed out or the connection closed: another program holds the module
// (it serves one client at a time), or what answers is not a module at all.
enum class TSessionFailure { sfConnect, sfNoAcknowledge, sfDropped, sfNotAModule };

// What a channel is known to be: its mode (0 PO, 1 PF, 2 NO, 3 NC) and the state the module
// last acknowledged (a TRelayDisplay), none before its first acknowledgement.
struct TChannelState {
  int Mode = 0;
  std::optional<TRelayDisplay> Display;
  bool On() const { return Display == rdPowerOn || Display == rdContactClosed; }
};

struct TSessionSettings {
  int TimeoutMs = 2000;         // connect, banner and each acknowledge
  int StoredModes[2] = {0, 0};  // used when the module states no known configuration code
  int KeepAliveMs = 0;          // sends FF F1 this often while connected; 0: never
  TLogSink* Log = nullptr;
};

class TModuleSession : public TReceiveSink {
 public:
  // The module at address:port (a dotted IPv4 address).
  TModuleSession(std::string address, int port, TSessionSettings settings);
  ~TModuleSession() override;
  TModuleSession(const TModuleSession&) = delete;
  TModuleSession& operator=(const TModuleSession&) = delete;

  // Connected, banner seen (or waited for in vain), both channels read.
  std::function<void()> OnReady;
  // The command asked for by Drive, StartReset or FinishReset is acknowledged.
  std::function<void()> OnDone;
  // The connection failed or ended; the session is closed and may Connect again.
  std::function<void(TSessionFailure, const std::string& text)> OnFailed;
  // A channel's (0 or 1) state as the module acknowledged it.
  std::function<void(int channel)> OnState;

  void Connect();
  // Reads both channels again (after OnReady); OnDone follows.
  void Read();
  // Drives the channel (0 or 1) to on or off; nothing is sent when it already is.
  void Drive(int channel, bool on);
  void StartReset(int channel);
  void FinishReset(int channel);
  void Close();

  bool Connected() const { return FSocket.Active(); }
  const std::string& Address() const { return FAddress; }
  int Port() const { return FModulePort; }
  const TChannelState& Channel(int channel) const { return FChannels[channel]; }
  std::optional<uint8_t> Code() const { return FCode; }
  std::string Configuration() const;
  // The channel's controller while connected and configured, else nullptr.
  const TCustomRelay* Relay(int channel) const { return FRelays[channel].get(); }

  // TReceiveSink
  void Acknowledged(uint8_t pins) override;
  void BannerReceived(std::string_view codeDigits) override;

 private:
  enum class TStep { stIdle, stConnecting, stBanner, stRead1, stRead2, stCommand };

  void Configure();
  void CheckStep();
  void Fail(TSessionFailure kind, const std::string& text);
  // A failure after connecting: sfNotAModule while nothing on this connection was a module's.
  void FailConnected(TSessionFailure kind, const std::string& text);
  void Teardown();
  void Log(const std::string& text, TLogLevel level = llInfo);

  std::string FAddress;
  int FModulePort;
  TSessionSettings FSettings;
  std::unique_ptr<TRelayPort> FPort;  // the controllers' window
  TClientSocket FSocket;
  TReceiveParser FParser;
  std::array<std::unique_ptr<TCustomRelay>, 2> FRelays;
  std::array<TChannelState, 2> FChannels;
  std::optional<uint8_t> FCode;
  bool FOpen = false;         // from Connect until closed or failed
  bool FReadCommand = false;  // the reads under way were asked for by Read, not by Connect
  bool FHeardModule = false;  // a banner or an acknowledge arrived on this connection
  TStep FStep = TStep::stIdle;
  int FCommandChannel = 0;
  int FOutstanding = 0;  // pin commands sent and not yet acknowledged
  QTimer FBannerTimer;
  QTimer FAckGuard;  // also covers a LED correction that no controller waits for
  QTimer FKeepAlive;
};

// "Power On", "Power Off", "Closed Contact", "Opened Contact".
const char* StateText(TRelayDisplay display);
// What a channel in `mode` shows when it is on or off.
TRelayDisplay DisplayFor(int mode, bool on);
// "PO", "PF", "NO", "NC".
const char* ModeText(int mode);
// The mode of such a text; PO for any other.
int ModeOfText(const std::string& text);
