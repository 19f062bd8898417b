/*
 * Wraps one TModuleSession in a link that reconnects after each failure with a growing wait, holds
 * the log lines of failed attempts until one succeeds, and admits one command at a time. The
 * session's callbacks lead to Ready and Failed, which set FUp and FBusy and report link changes
 * through OnLink. The single-shot FReconnect calls Connect again while running.
 */
#include "session/ReconnectingSession.h"

#include <QString>

void TAttemptLog::Log(const std::string& text, TLogLevel level) {
  // While holding, a line waits with its level instead of being written.
  if (Holding)
    FHeld.emplace_back(text, level);
  else
    FOut->Log(text, level);
}

void TAttemptLog::Release() {
  Holding = false;
  // Held lines go out in the order they came, then are cleared so that a later Release can't
  // repeat them.
  for (const auto& [text, level] : FHeld) FOut->Log(text, level);
  FHeld.clear();
}

TReconnectingSession::TReconnectingSession(std::string address, int port,
                                           TReconnectSettings settings, TModuleLogs* log)
    : FLog(std::make_unique<TModuleLog>(log, address + ":" + std::to_string(port))),
      FAttemptLog(std::make_unique<TAttemptLog>(FLog.get())),
      FSettings(settings),
      FBackoff(settings.FirstBackoffMs, settings.LongestBackoffMs) {
  TSessionSettings session;
  session.TimeoutMs = FSettings.TimeoutMs;
  session.KeepAliveMs = FSettings.KeepAliveMs;
  session.StoredModes[0] = FSettings.StoredModes[0];
  session.StoredModes[1] = FSettings.StoredModes[1];
  // The session logs through the attempt log so that lines from failed attempts can be held.
  session.Log = FAttemptLog.get();
  FSession = std::make_unique<TModuleSession>(std::move(address), port, session);
  FSession->OnReady = [this] { Ready(); };
  FSession->OnDone = [this] {
    FBusy = false;
    if (OnCommandEnded) OnCommandEnded(true, "");
  };
  FSession->OnFailed = [this](TSessionFailure failure, const std::string& text) {
    Failed(failure, text);
  };
  FSession->OnState = [this](int channel) {
    // States from the reads during connecting are not forwarded, since FUp turns true only in
    // Ready.
    if (FUp && OnState) OnState(channel);
  };
  FReconnect.setSingleShot(true);
  QObject::connect(&FReconnect, &QTimer::timeout, [this] {
    if (FRunning) FSession->Connect();
  });
}

TReconnectingSession::~TReconnectingSession() {
  FSession->OnFailed = nullptr;
  // OnFailed is cleared before Close so that nothing reaches Failed during destruction.
  FSession->Close();
}

std::optional<bool> TReconnectingSession::On(int channel) const {
  const TChannelState& state = FSession->Channel(channel);
  if (!state.Display) return std::nullopt;
  return state.On();
}

void TReconnectingSession::Start() {
  FRunning = true;
  FSession->Connect();
}

void TReconnectingSession::Stop() {
  FRunning = false;
  FReconnect.stop();
  FSession->Close();  // reports no failure
  FAttemptLog->Drop();
  // The next Start logs its first failure again and counts from zero.
  FAttemptLog->Holding = false;
  FFailedAttempts = 0;
  FBusy = false;
  if (FUp) {
    FUp = false;
    if (OnLink) OnLink(false);
  }
}

void TReconnectingSession::Ready() {
  if (FAttemptLog->Holding) {
    FAttemptLog->Release();
    // Example: up, lost (count 0), two attempts fail, the third connects: "Connected after 2
    // failed attempt(s)".
    FLog->Log("Connected after " + std::to_string(FFailedAttempts) + " failed attempt(s)", llInfo);
  }
  FFailedAttempts = 0;
  FUp = true;
  FBusy = false;
  // The next loss waits the first backoff again.
  FBackoff.Reset();
  if (OnLink) OnLink(true);
}

void TReconnectingSession::Failed(TSessionFailure, const std::string& text) {
  const bool wasUp = FUp;
  FUp = false;
  FBusy = false;
  if (FRunning) {
    if (!wasUp) ++FFailedAttempts;
    // Only the first failure of an outage is logged, with the coming wait (1000 ms shows as "1
    // s"); later ones are silent while Holding.
    if (!FAttemptLog->Holding)
      FLog->Log((wasUp ? "Connection lost (" : "No connection (") + text +
                    "); connecting again in " +
                    QString::number(FBackoff.NextMs() / 1000.0, 'g', 3).toStdString() +
                    " s, then less often, silently until connected",
                llWarning);
    // The attempts that follow are logged only if one succeeds.
    FAttemptLog->Drop();
    FAttemptLog->Holding = true;
    // Take gives the current wait and advances the backoff.
    FReconnect.start(FBackoff.Take());
  }
  // A failed attempt while offline reports no link change.
  if (wasUp && OnLink) OnLink(false);
}

bool TReconnectingSession::MayRun() {
  if (FUp && !FBusy) {
    // Busy until OnDone or a failure clears it.
    FBusy = true;
    return true;
  }
  // Not reachable through the service's queue, which asks only while up and idle.
  FLog->Log("A command while the module is busy or not connected: refused", llWarning);
  // Sent on a later turn of the event loop, after the caller returns; with FReconnect as context
  // it is dropped if the session is destroyed first.
  QTimer::singleShot(0, &FReconnect, [this] {
    if (OnCommandEnded) OnCommandEnded(false, "the module is busy or not connected");
  });
  return false;
}

void TReconnectingSession::Read() {
  if (MayRun()) FSession->Read();
}

void TReconnectingSession::Drive(int channel, bool on) {
  if (MayRun()) FSession->Drive(channel, on);
}

void TReconnectingSession::StartReset(int channel) {
  if (MayRun()) FSession->StartReset(channel);
}

void TReconnectingSession::FinishReset(int channel) {
  if (MayRun()) FSession->FinishReset(channel);
}
