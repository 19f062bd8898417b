#include "session/ModuleSession.h"

#include <cstring>

#include "link/ConfigCodes.h"
#include "link/Frames.h"
#include "log/LogSink.h"
#include "platform/Exceptions.h"
#include "platform/QtWindowPort.h"
#include "platform/StrToInt.h"

namespace {
// Asks the session to look whether the current step has finished, after what is queued now.
constexpr uint32_t UM_CHECK_STEP = WM_USER + 50;
}  // namespace

// The controllers' window: the Qt port, with the acknowledge period of --timeout. The reset's
// wait is the caller's own (it outlives a lost connection), so the controllers' reset timers
// are not started.
class TSessionPort : public TWindowPort {
 public:
  TSessionPort(TQtWindowPort::TDispatcher dispatcher, unsigned ackMs)
      : FPort(std::move(dispatcher)), FAckMs(ackMs) {}
  void PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) override {
    FPort.PostMessage(msg, wParam, lParam);
  }
  void SetTimer(unsigned id, unsigned periodMs) override {
    if (id == RESET_TIMER || id == RESET_TIMER + 1) return;
    FPort.SetTimer(id, (id == ACK_TIMER || id == ACK_TIMER + 1) ? FAckMs : periodMs);
  }
  void KillTimer(unsigned id) override { FPort.KillTimer(id); }

 private:
  TQtWindowPort FPort;
  unsigned FAckMs;
};

const char* StateText(TRelayDisplay display) {
  switch (display) {
    case rdPowerOn:
      return "Power On";
    case rdPowerOff:
      return "Power Off";
    case rdContactClosed:
      return "Closed Contact";
    case rdContactOpened:
      break;
  }
  return "Opened Contact";
}

TRelayDisplay DisplayFor(int mode, bool on) {
  if (mode < 2) return on ? rdPowerOn : rdPowerOff;
  return on ? rdContactClosed : rdContactOpened;
}

const char* ModeText(int mode) {
  static const char* const NAMES[] = {"PO", "PF", "NO", "NC"};
  return (mode >= 0 && mode < 4) ? NAMES[mode] : "PO";
}

TModuleSession::TModuleSession(TModuleAddress address, TSessionSettings settings)
    : FAddress(std::move(address)), FSettings(settings) {
  FPort = std::make_unique<TSessionPort>([this](TMessage& message) { WndProc(message); },
                                         static_cast<unsigned>(FSettings.TimeoutMs));
  for (int channel = 0; channel < 2; ++channel)
    FChannels[channel].Mode = FSettings.StoredModes[channel];
  FBannerTimer.setSingleShot(true);
  QObject::connect(&FKeepAlive, &QTimer::timeout, [this] {
    FSocket.SendBuf(KEEP_ALIVE_FRAME.data(), static_cast<int>(KEEP_ALIVE_FRAME.size()));
  });
  FAckGuard.setSingleShot(true);
  QObject::connect(&FBannerTimer, &QTimer::timeout, [this] {
    Log("No identification banner; channel modes from the settings", llWarning);
    Configure();
  });
  QObject::connect(&FAckGuard, &QTimer::timeout, [this] {
    FailConnected(TSessionFailure::sfNoAcknowledge, "no acknowledge within the timeout");
  });
  FSocket.OnConnecting = [this] { Log("Connecting..."); };
  FSocket.OnConnect = [this] {
    Log("Connected");
    FStep = TStep::stBanner;
    FSocket.SendBuf(PROBE_FRAME.data(), static_cast<int>(PROBE_FRAME.size()));
    FBannerTimer.start(FSettings.TimeoutMs);
    if (FSettings.KeepAliveMs > 0) FKeepAlive.start(FSettings.KeepAliveMs);
  };
  FSocket.OnDisconnect = [this] {
    Log("Disconnected");
    FailConnected(TSessionFailure::sfDropped, "connection closed by the module");
  };
  FSocket.OnRead = [this] {
    uint8_t buffer[TReceiveParser::READ_SIZE];
    const int count = FSocket.ReceiveBuf(buffer, sizeof buffer);
    if (count > 0) FParser.Feed(buffer, static_cast<size_t>(count), *this);
  };
  FSocket.OnError = [this](TErrorEvent, int& errorCode) {
    const std::string text = std::strerror(errorCode);
    Log("Socket error (" + std::to_string(errorCode) + ")", llError);
    errorCode = 0;  // reported here, not by the socket's own box
    if (FStep == TStep::stConnecting)
      Fail(TSessionFailure::sfConnect, text);
    else
      FailConnected(TSessionFailure::sfDropped, text);
  };
}

TModuleSession::~TModuleSession() {
  FSocket.OnDisconnect = nullptr;
  FSocket.OnError = nullptr;
}

std::string TModuleSession::Configuration() const {
  if (FCode)
    if (const auto row = FindConfiguration(*FCode)) return row->Label;
  return UNKNOWN_CONFIGURATION;
}

void TModuleSession::Log(const std::string& text, TLogLevel level) {
  if (FSettings.Log) FSettings.Log->Log(text, level);
}

void TModuleSession::Connect() {
  Teardown();
  FOpen = true;
  FStep = TStep::stConnecting;
  FSocket.Address = FAddress.Address;
  FSocket.Port = FAddress.Port;
  FSocket.ConnectTimeoutMs = FSettings.TimeoutMs;
  try {
    FSocket.Open();
  } catch (const ESocketError& error) {
    Fail(TSessionFailure::sfConnect, error.what());
  }
}

void TModuleSession::Close() {
  Teardown();
}

void TModuleSession::Teardown() {
  FOpen = false;
  FStep = TStep::stIdle;
  FBannerTimer.stop();
  FAckGuard.stop();
  FKeepAlive.stop();
  FReadCommand = false;
  FHeardModule = false;
  for (unsigned channel = 0; channel < 2; ++channel) FPort->KillTimer(ACK_TIMER + channel);
  FRelays = {};
  FOutstanding = 0;
  FParser.Reset();
  const auto disconnect = std::move(FSocket.OnDisconnect);
  FSocket.OnDisconnect = [this] { Log("Disconnected"); };
  FSocket.Close();
  FSocket.OnDisconnect = disconnect;
}

void TModuleSession::Fail(TSessionFailure kind, const std::string& text) {
  if (!FOpen) return;  // reported once per connection
  Teardown();
  if (OnFailed) OnFailed(kind, text);
}

void TModuleSession::FailConnected(TSessionFailure kind, const std::string& text) {
  if (!FHeardModule)
    return Fail(TSessionFailure::sfNotAModule,
                "busy or not a module: " +
                    std::string(kind == TSessionFailure::sfNoAcknowledge
                                    ? "no banner and no acknowledge"
                                    : "closed before the banner (" + text + ")") +
                    "; another program may hold it");
  Fail(kind, text);
}

void TModuleSession::BannerReceived(std::string_view codeDigits) {
  FHeardModule = true;
  if (FStep != TStep::stBanner) return;  // a repeated banner changes nothing
  FBannerTimer.stop();
  const int code = StrToIntDef("0x" + std::string(codeDigits), 0);
  FCode =
      FindConfiguration(static_cast<uint8_t>(code)) ? std::optional<uint8_t>(code) : std::nullopt;
  Configure();
}

void TModuleSession::Configure() {
  if (FCode) {
    const auto row = FindConfiguration(*FCode);
    FChannels[0].Mode = row->Mode1;
    FChannels[1].Mode = row->Mode2;
  }
  Log("Output configure mode: " + Configuration());
  for (uint8_t channel = 0; channel < 2; ++channel)
    FRelays[channel] = CreateRelay(FChannels[channel].Mode, FPort.get(), channel, FSettings.Log);
  FStep = TStep::stRead1;
  FRelays[0]->ReadState();
  FPort->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TModuleSession::Acknowledged(uint8_t pins) {
  FHeardModule = true;
  if (FOutstanding > 0) --FOutstanding;
  if (FOutstanding == 0) FAckGuard.stop();
  for (auto& relay : FRelays)
    if (relay) relay->PinsAcknowledged(pins);
  Log(AcknowledgeLogText(pins));
  FPort->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TModuleSession::Read() {
  FReadCommand = true;
  FStep = TStep::stRead1;
  FRelays[0]->ReadState();
  FPort->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TModuleSession::Drive(int channel, bool on) {
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  if (FChannels[channel].On() != on || !FChannels[channel].Display) FRelays[channel]->SetState();
  FPort->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TModuleSession::StartReset(int channel) {
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  FRelays[channel]->StartReset();
  FPort->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TModuleSession::FinishReset(int channel) {
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  FRelays[channel]->FinishReset();
  FPort->PostMessage(UM_CHECK_STEP, 0, 0);
}

void TModuleSession::CheckStep() {
  const auto idle = [this](int channel) {
    return FOutstanding == 0 && FRelays[channel] && FRelays[channel]->Phase() == rpIdle;
  };
  switch (FStep) {
    case TStep::stRead1:
      if (!idle(0)) return;
      FStep = TStep::stRead2;
      FRelays[1]->ReadState();
      FPort->PostMessage(UM_CHECK_STEP, 0, 0);
      return;
    case TStep::stRead2:
      if (!idle(1)) return;
      FStep = TStep::stIdle;
      if (FReadCommand) {
        FReadCommand = false;
        if (OnDone) OnDone();
        return;
      }
      if (OnReady) OnReady();
      return;
    case TStep::stCommand:
      if (!idle(FCommandChannel)) return;
      FStep = TStep::stIdle;
      if (OnDone) OnDone();
      return;
    default:
      return;
  }
}

void TModuleSession::WndProc(const TMessage& message) {
  switch (message.Msg) {
    case WM_TIMER:
      if (message.WParam == ACK_TIMER || message.WParam == ACK_TIMER + 1) {
        if (auto& relay = FRelays[message.WParam - ACK_TIMER]) relay->AckTimeout();
        FailConnected(TSessionFailure::sfNoAcknowledge, "no acknowledge within the timeout");
      }
      break;
    case UM_SHOW_CHANNEL_STATE:
      if ((message.LParam == 0 || message.LParam == 1) && message.WParam <= rdContactOpened) {
        FChannels[message.LParam].Display = static_cast<TRelayDisplay>(message.WParam);
        if (OnState) OnState(message.LParam);
      }
      break;
    case UM_SEND_PIN_COMMAND: {
      if (!FSocket.Active()) break;
      const TPinFrame frame = PinCommandFrame(static_cast<uint8_t>(message.LParam & 0xFF));
      ++FOutstanding;
      FAckGuard.start(FSettings.TimeoutMs);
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
