/*
 * Runs one TModuleSession with reconnection on a growing delay, holds the log of retry attempts,
 * and lets one command run at a time. The constructor wires the session's callbacks to Ready,
 * Failed and the busy flag, and hands the session the TAttemptLog so that its messages can be
 * held. After Start, each failure while running schedules a single-shot reconnect. The log of the
 * attempts that follow is held until Ready releases it. Commands pass through MayRun, which admits
 * one only while connected and idle, and OnDone clears the busy flag and reports the end through
 * OnCommandEnded.
 */
#include "mqtt/SessionModule.h"

#include <QString>

void TAttemptLog::Log(const std::string& text, TLogLevel level) {
  // While holding, lines are kept with their level in arrival order; otherwise they go straight
  // out.
  if (Holding)
    FHeld.emplace_back(text, level);
  else
    FOut->Log(text, level);
}

void TAttemptLog::Release() {
  Holding = false;
  // Held lines are replayed in their original order, and later lines go out directly.
  for (const auto& [text, level] : FHeld) FOut->Log(text, level);
  FHeld.clear();
}

TSessionModule::TSessionModule(std::string address, int port, TSessionModuleSettings settings,
                               TModuleLogs* log)
    : FLog(std::make_unique<TModuleLog>(log, address + ":" + std::to_string(port))),
      FAttemptLog(std::make_unique<TAttemptLog>(FLog.get())),
      FSettings(settings),
      FBackoffMs(settings.FirstBackoffMs) {
  TSessionSettings session;
  session.TimeoutMs = FSettings.TimeoutMs;
  session.KeepAliveMs = FSettings.KeepAliveMs;
  session.StoredModes[0] = FSettings.StoredModes[0];
  session.StoredModes[1] = FSettings.StoredModes[1];
  session.Log = FAttemptLog.get();
  // FAttemptLog is built in the initializer list before this line, so the session receives a valid
  // log.
  FSession = std::make_unique<TModuleSession>(TModuleAddress{std::move(address), port}, session);
  FSession->OnReady = [this] { Ready(); };
  FSession->OnDone = [this] {
    FBusy = false;
    if (OnCommandEnded) OnCommandEnded(true, "");
  };
  FSession->OnFailed = [this](TSessionFailure failure, const std::string& text) {
    Failed(failure, text);
  };
  FSession->OnState = [this](int channel) {
    // State changes are forwarded only while the link is up.
    if (FUp && OnState) OnState(channel);
  };
  FReconnect.setSingleShot(true);
  QObject::connect(&FReconnect, &QTimer::timeout, [this] {
    // A timeout arriving after Stop does nothing, since FRunning is then false.
    if (FRunning) FSession->Connect();
  });
}

TSessionModule::~TSessionModule() {
  // OnFailed is cleared before Close so that closing cannot call Failed on an object being
  // destroyed.
  FSession->OnFailed = nullptr;
  FSession->Close();
}

std::optional<bool> TSessionModule::On(int channel) const {
  const TChannelState& state = FSession->Channel(channel);
  // Nothing while the channel has no Display, that is while its state is not known.
  if (!state.Display) return std::nullopt;
  return state.On();
}

void TSessionModule::Start() {
  FRunning = true;
  FSession->Connect();
}

void TSessionModule::Stop() {
  FRunning = false;
  FReconnect.stop();
  FSession->Close();  // reports no failure
  // No success will release the held attempt lines, so they are dropped rather than kept for the
  // next run.
  FAttemptLog->Drop();
  FAttemptLog->Holding = false;
  FFailedAttempts = 0;
  FBusy = false;
  // OnLink(false) fires only when the link was up, so listeners see each change once.
  if (FUp) {
    FUp = false;
    if (OnLink) OnLink(false);
  }
}

void TSessionModule::Ready() {
  // Lines are held only after a failure, and the summary follows the released lines, e.g.
  // "Connected after 3 failed attempt(s)".
  if (FAttemptLog->Holding) {
    FAttemptLog->Release();
    FLog->Log("Connected after " + std::to_string(FFailedAttempts) + " failed attempt(s)", llInfo);
  }
  FFailedAttempts = 0;
  FUp = true;
  FBusy = false;
  FBackoffMs = FSettings.FirstBackoffMs;
  if (OnLink) OnLink(true);
}

void TSessionModule::Failed(TSessionFailure, const std::string& text) {
  const bool wasUp = FUp;
  FUp = false;
  FBusy = false;
  if (FRunning) {
    // Only failed connects are counted; losing an established link leaves the count at 0.
    if (!wasUp) ++FFailedAttempts;
    // Only the first failure of a series is logged as a warning; later ones happen while holding
    // and stay silent.
    if (!FAttemptLog->Holding)
      FLog->Log((wasUp ? "Connection lost (" : "No connection (") + text +
                    "); connecting again in " +
                    QString::number(FBackoffMs / 1000.0, 'g', 3).toStdString() +
                    " s, then less often, silently until connected",
                llWarning);
    // The attempts that follow are logged only if one succeeds.
    FAttemptLog->Drop();
    FAttemptLog->Holding = true;
    FReconnect.start(FBackoffMs);
    // The delay doubles up to the cap: with a first delay of 1000 ms and a cap of 8000 ms, the
    // waits are 1000, 2000, 4000, 8000, 8000 ms.
    FBackoffMs = std::min(FBackoffMs * 2, FSettings.LongestBackoffMs);
  }
  if (wasUp && OnLink) OnLink(false);
}

bool TSessionModule::MayRun() {
  if (FUp && !FBusy) {
    FBusy = true;
    return true;
  }
  // Not reachable through the bridge, which asks only while up and idle.
  FLog->Log("A command while the module is busy or not connected: refused", llWarning);
  // The refusal is reported through a zero-delay timer, so OnCommandEnded never runs inside the
  // caller's own call. With FReconnect as the context, the report is dropped if this object is
  // destroyed first.
  QTimer::singleShot(0, &FReconnect, [this] {
    if (OnCommandEnded) OnCommandEnded(false, "the module is busy or not connected");
  });
  return false;
}

void TSessionModule::Read() {
  // Each command is forwarded to the session only when MayRun admits it and marks the module busy.
  if (MayRun()) FSession->Read();
}

void TSessionModule::Drive(int channel, bool on) {
  if (MayRun()) FSession->Drive(channel, on);
}

void TSessionModule::StartReset(int channel) {
  if (MayRun()) FSession->StartReset(channel);
}

void TSessionModule::FinishReset(int channel) {
  if (MayRun()) FSession->FinishReset(channel);
}
