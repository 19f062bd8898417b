/*
 * Keeps one TCP connection to a two-channel module. On connect it sends a probe and waits for a
 * banner with a configuration code (or falls back to FallbackModes on timeout), builds two relay
 * controllers, reads both channels, and only then reports the link up. Read, Drive, StartReset and
 * FinishReset need the ready step; each posts UM_CHECK_STEP, and CheckStep ends the command once
 * the relay is idle and no acknowledge is outstanding. Any failure goes through Drop, which tears
 * down and reconnects with a doubling backoff.
 */
#include "mqtt/CoreModule.h"

#include <QString>
#include <cstring>

#include "link/ConfigCodes.h"
#include "link/Frames.h"
#include "mqtt/BridgeLog.h"
#include "mqtt/Topics.h"
#include "platform/Exceptions.h"
#include "platform/QtWindowPort.h"
#include "platform/StrToInt.h"

namespace {
// Asks the module to look whether its step has finished, after what is queued now.
constexpr uint32_t UM_CHECK_STEP = WM_USER + 60;

// Uppercase two-digit bytes separated by spaces: {0x0A, 0xFF} gives "0A FF".
std::string Hex(const uint8_t* data, int count) {
  std::string text;
  char byte[4];
  for (int i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
    text += byte;
  }
  return text;
}
}  // namespace

// The controllers' window: the Qt port, with the acknowledge period of the settings. The
// power cycle's wait belongs to the bridge (it outlives a lost connection), so the controllers'
// reset timers are not started.
class TControllerPort : public TWindowPort {
 public:
  TControllerPort(TQtWindowPort::TDispatcher dispatcher, unsigned ackMs)
      : FPort(std::move(dispatcher)), FAckMs(ackMs) {}
  void PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) override {
    FPort.PostMessage(msg, wParam, lParam);
  }
  // Ids at or above RESET_TIMER are never started; ids below CLOCK_TIMER get the acknowledge
  // period instead of the one asked for.
  void SetTimer(unsigned id, unsigned periodMs) override {
    if (id >= RESET_TIMER) return;
    FPort.SetTimer(id, id < CLOCK_TIMER ? FAckMs : periodMs);
  }
  void KillTimer(unsigned id) override { FPort.KillTimer(id); }

 private:
  TQtWindowPort FPort;
  unsigned FAckMs;
};

// The modes start as the fallback so Configure works without a banner, and the backoff starts at
// its shortest.
TCoreModule::TCoreModule(std::string address, int port, TCoreModuleSettings settings)
    : FAddress(std::move(address)),
      FPort(port),
      FSettings(settings),
      FBackoffMs(settings.FirstBackoffMs) {
  FWindow = std::make_unique<TControllerPort>([this](TMessage& message) { WndProc(message); },
                                              static_cast<unsigned>(FSettings.AckTimeoutMs));
  FModes = FSettings.FallbackModes;
  for (QTimer* timer : {&FBanner, &FAckGuard, &FReconnect}) timer->setSingleShot(true);
  FKeepAlive.setInterval(FSettings.KeepAliveMs);
  QObject::connect(&FBanner, &QTimer::timeout, [this] {
    Log("No identification banner; channel modes " + std::string(ModeName(FModes[0])) + " and " +
            ModeName(FModes[1]),
        llWarning);
    Configure();
  });
  QObject::connect(&FAckGuard, &QTimer::timeout,
                   [this] { Drop("no acknowledge within the timeout"); });
  QObject::connect(&FKeepAlive, &QTimer::timeout, [this] {
    FSocket.SendBuf(KEEP_ALIVE_FRAME.data(), static_cast<int>(KEEP_ALIVE_FRAME.size()));
  });
  QObject::connect(&FReconnect, &QTimer::timeout, [this] { Connect(); });

  FSocket.OnConnect = [this] {
    Log("Connected", llInfo);
    FStep = TStep::stBanner;
    FSocket.SendBuf(PROBE_FRAME.data(), static_cast<int>(PROBE_FRAME.size()));
    FBanner.start(FSettings.BannerTimeoutMs);
    FKeepAlive.start();
  };
  FSocket.OnDisconnect = [this] { Drop("connection closed by the module"); };
  FSocket.OnRead = [this] {
    uint8_t buffer[TReceiveParser::READ_SIZE];
    const int count = FSocket.ReceiveBuf(buffer, sizeof buffer);
    if (count <= 0) return;
    qCDebug(lcModule).noquote() << QString::fromStdString(FAddress + ":" + std::to_string(FPort) +
                                                          " received " + Hex(buffer, count));
    FParser.Feed(buffer, static_cast<size_t>(count), *this);
  };
  FSocket.OnError = [this](TErrorEvent, int& errorCode) {
    const std::string text = std::strerror(errorCode);
    // Zeroed so the error isn't reported a second time.
    errorCode = 0;  // reported here, not by the socket's own display
    Drop(text);
  };
}

// Unhooked so that closing the socket during destruction can't call Drop.
TCoreModule::~TCoreModule() {
  FSocket.OnDisconnect = nullptr;
  FSocket.OnError = nullptr;
  FRelays = {};
}

// Falls back to UNKNOWN_CONFIGURATION when there is no code or it isn't in the table.
std::string TCoreModule::Configuration() const {
  if (FCode)
    if (const auto row = FindConfiguration(*FCode)) return row->Label;
  return UNKNOWN_CONFIGURATION;
}

void TCoreModule::Log(const std::string& text, TLogLevel level) {
  const QString line = QString::fromStdString(FAddress + ":" + std::to_string(FPort) + ": " + text);
  if (level == llInfo)
    qCInfo(lcModule).noquote() << line;
  else
    qCWarning(lcModule).noquote() << line;
}

void TCoreModule::Start() {
  FRunning = true;
  Connect();
}

// FRunning is cleared first so that Teardown's effects can't schedule a reconnect.
void TCoreModule::Stop() {
  FRunning = false;
  FReconnect.stop();
  const bool wasUp = FUp;
  Teardown();
  if (wasUp && OnLink) OnLink(false);
}

void TCoreModule::Connect() {
  if (!FRunning) return;
  Teardown();
  FStep = TStep::stConnecting;
  FSocket.Address = FAddress;
  FSocket.Port = FPort;
  FSocket.ConnectTimeoutMs = FSettings.ConnectTimeoutMs;
  // A failed Open goes to Drop, which schedules the next attempt because the step is no longer
  // idle.
  try {
    FSocket.Open();
  } catch (const ESocketError& error) {
    Drop(error.what());
  }
}

// OnDisconnect is detached around Close so that closing doesn't re-enter Drop, then restored for
// the next connection. The idle step makes later Drop calls no-ops until Connect.
void TCoreModule::Teardown() {
  FBanner.stop();
  FAckGuard.stop();
  FKeepAlive.stop();
  for (unsigned channel = 0; channel < 2; ++channel) FWindow->KillTimer(ACK_TIMER + channel);
  FRelays = {};
  FOutstanding = 0;
  FReadCommand = false;
  FParser.Reset();
  FStep = TStep::stIdle;
  FUp = false;
  const auto disconnect = std::move(FSocket.OnDisconnect);
  FSocket.OnDisconnect = nullptr;
  FSocket.Close();
  FSocket.OnDisconnect = disconnect;
}

// Backoff example: with first 1000 and longest 8000, retries wait 1, 2, 4, 8, 8 s; only a
// completed initial read resets it.
void TCoreModule::Drop(const std::string& why) {
  if (FStep == TStep::stIdle) return;  // reported once per connection
  const bool wasUp = FUp;
  Teardown();
  if (FRunning) {
    Log((wasUp ? "Connection lost (" : "No connection (") + why + "); connecting again in " +
            QString::number(FBackoffMs / 1000.0, 'f', 0).toStdString() + " s",
        llWarning);
    FReconnect.start(FBackoffMs);
    FBackoffMs = std::min(FBackoffMs * 2, FSettings.LongestBackoffMs);
  }
  if (wasUp && OnLink) OnLink(false);
}

// The digits are read as hex, and unparsable text becomes 0; the code is kept only when the table
// knows it.
void TCoreModule::BannerReceived(std::string_view codeDigits) {
  if (FStep != TStep::stBanner) return;  // a repeated banner changes nothing
  FBanner.stop();
  const int code = StrToIntDef("0x" + std::string(codeDigits), 0);
  FCode =
      FindConfiguration(static_cast<uint8_t>(code)) ? std::optional<uint8_t>(code) : std::nullopt;
  if (const auto row = FCode ? FindConfiguration(*FCode) : std::nullopt)
    FModes = {row->Mode1, row->Mode2};
  else
    Log("Banner names no known configuration ('" + std::string(codeDigits) + "')", llWarning);
  Configure();
}

// The check is posted, not called, so it runs after the messages ReadState queued.
void TCoreModule::Configure() {
  Log("Output configure mode: " + Configuration(), llInfo);
  for (uint8_t channel = 0; channel < 2; ++channel)
    FRelays[channel] = CreateRelay(FModes[channel], FWindow.get(), channel, this);
  FStep = TStep::stRead1;
  FRelays[0]->ReadState();
  FWindow->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TCoreModule::Acknowledged(uint8_t pins) {
  // Never drops below zero; the guard stops only when no acknowledge is outstanding.
  if (FOutstanding > 0) --FOutstanding;
  if (FOutstanding == 0) FAckGuard.stop();
  Log(AcknowledgeLogText(pins), llInfo);
  for (auto& relay : FRelays)
    if (relay) relay->PinsAcknowledged(pins);
  FWindow->PostMessage(UM_CHECK_STEP, 0, 0);
}

// FReadCommand makes stRead2 end as a command instead of reporting the link up.
void TCoreModule::Read() {
  Check();
  FReadCommand = true;
  FStep = TStep::stRead1;
  FRelays[0]->ReadState();
  FWindow->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TCoreModule::Drive(int channel, bool on) {
  Check();
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  // Nothing is sent when the channel is already in that state; the posted check then ends the
  // command.
  if (FOn[channel] != on) FRelays[channel]->SetState();
  FWindow->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TCoreModule::StartReset(int channel) {
  Check();
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  FRelays[channel]->StartReset();
  FWindow->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TCoreModule::FinishReset(int channel) {
  Check();
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  FRelays[channel]->FinishReset();
  FWindow->PostMessage(UM_CHECK_STEP, 0, 0);
}

// Throws instead of sending when the connection is not up and ready or a relay is missing.
void TCoreModule::Check() const {
  if (!FUp || FStep != TStep::stReady || !FRelays[0] || !FRelays[1])
    throw std::logic_error("a module command while the module is not ready");
}

void TCoreModule::CheckStep() {
  const auto idle = [this](int channel) {
    return FOutstanding == 0 && FRelays[channel] && FRelays[channel]->Phase() == rpIdle;
  };
  switch (FStep) {
    case TStep::stRead1:
      if (!idle(0)) return;
      FStep = TStep::stRead2;
      FRelays[1]->ReadState();
      FWindow->PostMessage(UM_CHECK_STEP, 0, 0);
      return;
    case TStep::stRead2:
      if (!idle(1)) return;
      FStep = TStep::stReady;
      // A reread only ends the command: the link is already up and the backoff is not reset.
      if (FReadCommand) {
        FReadCommand = false;
        if (OnCommandEnded) OnCommandEnded(true, "");
        return;
      }
      FBackoffMs = FSettings.FirstBackoffMs;
      FUp = true;
      if (OnLink) OnLink(true);
      return;
    case TStep::stCommand:
      if (!idle(FCommandChannel)) return;
      FStep = TStep::stReady;
      if (OnCommandEnded) OnCommandEnded(true, "");
      return;
    default:
      return;
  }
}

void TCoreModule::WndProc(const TMessage& message) {
  switch (message.Msg) {
    case WM_TIMER:
      // One acknowledge timer per channel; its expiry drops the whole connection.
      if (message.WParam == ACK_TIMER || message.WParam == ACK_TIMER + 1) {
        if (auto& relay = FRelays[message.WParam - ACK_TIMER]) relay->AckTimeout();
        Drop("no acknowledge within the timeout");
      }
      break;
    case UM_SHOW_CHANNEL_STATE:
      // LParam is the channel and WParam a state up to rdContactOpened; OnState fires only while
      // up, so the initial reads don't report.
      if ((message.LParam == 0 || message.LParam == 1) && message.WParam <= rdContactOpened) {
        FOn[message.LParam] = message.WParam == rdPowerOn || message.WParam == rdContactClosed;
        if (FUp && OnState) OnState(message.LParam);
      }
      break;
    case UM_SEND_PIN_COMMAND: {
      // Counts only frames actually sent, so Acknowledged can balance them.
      if (!FSocket.Active()) break;
      const TPinFrame frame = PinCommandFrame(static_cast<uint8_t>(message.LParam & 0xFF));
      ++FOutstanding;
      FAckGuard.start(FSettings.AckTimeoutMs);
      FSocket.SendBuf(frame.data(), static_cast<int>(frame.size()));
      break;
    }
    case UM_CHECK_STEP:
      CheckStep();
      break;
    default:
      break;
  }
}
