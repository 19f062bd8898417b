/*
 * Runs one connection to a relay module. It connects, sends the probe and waits for the
 * identification banner, going on without it on timeout. It then creates a controller per channel
 * and reads channel 1, then channel 2, before OnReady. The controllers talk to a TRelayPort whose
 * callbacks send pin frames on the socket, record states, report ack timeouts and schedule
 * CheckStep. CheckStep moves FStep on once no frame is outstanding and the step's controller is
 * idle. Read, Drive and the reset halves reuse that path and end with OnDone; every failure goes
 * through FailConnected and Fail, which tear down and report once per connection.
 */
#include "session/ModuleSession.h"

#include <cstring>

#include "link/ConfigCodes.h"
#include "link/Frames.h"
#include "log/LogSink.h"
#include "platform/Exceptions.h"
#include "platform/StrToInt.h"
#include "session/RelayPort.h"

// Any value other than the first three, rdContactOpened included, ends at "Opened Contact".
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
  // Modes 0 and 1 (PO, PF) switch power and the others a contact; any mode below 2 counts as
  // power.
  if (mode < 2) return on ? rdPowerOn : rdPowerOff;
  return on ? rdContactClosed : rdContactOpened;
}

const char* ModeText(int mode) {
  static const char* const NAMES[] = {"PO", "PF", "NO", "NC"};
  return (mode >= 0 && mode < 4) ? NAMES[mode] : "PO";
}

int ModeOfText(const std::string& text) {
  for (int mode = 0; mode < 4; ++mode)
    if (text == ModeText(mode)) return mode;
  // The match is case-sensitive. Unknown text gives PO, as ModeText gives "PO" for an unknown
  // mode.
  return 0;
}

TModuleSession::TModuleSession(std::string address, int port, TSessionSettings settings)
    : FAddress(std::move(address)), FModulePort(port), FSettings(settings) {
  FPort = std::make_unique<TRelayPort>(static_cast<unsigned>(FSettings.TimeoutMs));
  FPort->OnAckTimeout = [this](int channel) {
    if (auto& relay = FRelays[channel]) relay->AckTimeout();
    FailConnected(TSessionFailure::sfNoAcknowledge, "no acknowledge within the timeout");
  };
  FPort->OnState = [this](int channel, TRelayDisplay display) {
    FChannels[channel].Display = display;
    if (OnState) OnState(channel);
  };
  FPort->OnSendPins = [this](uint8_t pins) {
    // Without an active socket the frame is dropped. Each frame sent counts as outstanding and
    // restarts FAckGuard, so the guard runs from the last frame sent.
    if (!FSocket.Active()) return;
    const TPinFrame frame = PinCommandFrame(pins);
    ++FOutstanding;
    FAckGuard.start(FSettings.TimeoutMs);
    FSocket.SendBuf(frame.data(), static_cast<int>(frame.size()));
  };
  FPort->OnLater = [this] { CheckStep(); };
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
    // The banner timer falls back to the stored modes; a keep-alive runs only when KeepAliveMs is
    // positive.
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
  // Cleared first, so neither handler calls back into the session while it is destroyed.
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
  // FOpen is set before Open, so a failure that Open throws still reaches Fail, which returns at
  // once while FOpen is false.
  FOpen = true;
  FStep = TStep::stConnecting;
  FSocket.Address = FAddress;
  FSocket.Port = FModulePort;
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
  // The controllers' destructor stops no timer, so their ack timers are killed on the port before
  // FRelays drops them.
  for (unsigned channel = 0; channel < 2; ++channel) FPort->KillTimer(ACK_TIMER + channel);
  FRelays = {};
  FOutstanding = 0;
  FParser.Reset();
  // A close asked for here only logs. The real handler, which would report sfDropped, is set aside
  // and restored afterwards.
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
  // Until a banner or an acknowledgement has been heard, any failure means the peer may be busy or
  // no module at all.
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
  // The digits are hex: "1A" parses as 26, and text that doesn't parse gives 0. A code not in the
  // table leaves FCode empty, and Configuration reports it unknown.
  const int code = StrToIntDef("0x" + std::string(codeDigits), 0);
  FCode =
      FindConfiguration(static_cast<uint8_t>(code)) ? std::optional<uint8_t>(code) : std::nullopt;
  Configure();
}

void TModuleSession::Configure() {
  if (FCode) {
    const auto row = FindConfiguration(*FCode);
    // FCode only ever holds a code that FindConfiguration found, so row is set.
    FChannels[0].Mode = row->Mode1;
    FChannels[1].Mode = row->Mode2;
  }
  Log("Output configure mode: " + Configuration());
  for (uint8_t channel = 0; channel < 2; ++channel)
    FRelays[channel] = CreateRelay(FChannels[channel].Mode, FPort.get(), channel, FSettings.Log);
  FStep = TStep::stRead1;
  FRelays[0]->ReadState();
  FPort->Later();
}

void TModuleSession::Acknowledged(uint8_t pins) {
  FHeardModule = true;
  // FOutstanding stays at 0 for an acknowledgement nobody waited for. The guard stops once every
  // frame sent has been answered.
  if (FOutstanding > 0) --FOutstanding;
  if (FOutstanding == 0) FAckGuard.stop();
  // One pin byte reports both channels, so both controllers see every acknowledgement; an idle one
  // only refreshes its bits.
  for (auto& relay : FRelays)
    if (relay) relay->PinsAcknowledged(pins);
  Log(AcknowledgeLogText(pins));
  FPort->Later();
}

void TModuleSession::Read() {
  // Tells a read that was asked for, which ends with OnDone, from the read after connecting, which
  // ends with OnReady.
  FReadCommand = true;
  FStep = TStep::stRead1;
  FRelays[0]->ReadState();
  FPort->Later();
}

void TModuleSession::Drive(int channel, bool on) {
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  // SetState toggles the pin, so it runs only when the state differs or is unknown. Otherwise
  // nothing is sent, and CheckStep can end the command at once.
  if (FChannels[channel].On() != on || !FChannels[channel].Display) FRelays[channel]->SetState();
  FPort->Later();
}

void TModuleSession::StartReset(int channel) {
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  FRelays[channel]->StartReset();
  FPort->Later();
}

void TModuleSession::FinishReset(int channel) {
  FStep = TStep::stCommand;
  FCommandChannel = channel;
  FRelays[channel]->FinishReset();
  FPort->Later();
}

void TModuleSession::CheckStep() {
  const auto idle = [this](int channel) {
    // A step waits for its channel's controller to be idle and for every frame sent to be
    // acknowledged.
    return FOutstanding == 0 && FRelays[channel] && FRelays[channel]->Phase() == rpIdle;
  };
  switch (FStep) {
    case TStep::stRead1:
      if (!idle(0)) return;
      FStep = TStep::stRead2;
      FRelays[1]->ReadState();
      FPort->Later();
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
    // Other steps have nothing to advance here.
    default:
      return;
  }
}
