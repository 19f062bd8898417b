// A module's link that keeps itself up, on the module session: the session connects,
// probes, configures the channels from the banner and reads both, then runs one command at a
// time through the real controllers. This adds what a long-lived connection needs: a keep-alive
// (FF F1 every 40 s), a new attempt after a failure or a missing acknowledge (1 s, doubling up
// to 30 s), and both channels read again on every reconnect. A module that stays offline is
// logged when its state changes: the first failure says so, the attempts after it are silent,
// and the one that succeeds is logged with its count.
#pragma once

#include <QTimer>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/ModuleLogs.h"
#include "session/Backoff.h"
#include "session/ModuleLink.h"
#include "session/ModuleSession.h"

struct TReconnectSettings {
  int TimeoutMs = 2000;  // connect, banner and each acknowledge
  int KeepAliveMs = 40000;
  int FirstBackoffMs = 1000;
  int LongestBackoffMs = 30000;
  int StoredModes[2] = {0, 0};  // when the banner names no known configuration
};

// Between the session and the module's log: while Holding, an attempt's lines wait, to be
// dropped if it fails too or logged once it succeeds.
class TAttemptLog : public TLogSink {
 public:
  explicit TAttemptLog(TLogSink* out) : FOut(out) {}
  void Log(const std::string& text, TLogLevel level) override;
  bool Holding = false;
  void Drop() { FHeld.clear(); }
  void Release();

 private:
  TLogSink* FOut;
  std::vector<std::pair<std::string, TLogLevel>> FHeld;
};

class TReconnectingSession : public TModuleLink {
 public:
  TReconnectingSession(std::string address, int port, TReconnectSettings settings,
                       TModuleLogs* log = nullptr);
  ~TReconnectingSession() override;
  TReconnectingSession(const TReconnectingSession&) = delete;
  TReconnectingSession& operator=(const TReconnectingSession&) = delete;

  void Start() override;
  void Stop() override;
  bool Up() const override { return FUp; }
  std::optional<uint8_t> Code() const override { return FSession->Code(); }
  std::string Configuration() const override { return FSession->Configuration(); }
  int Mode(int channel) const override { return FSession->Channel(channel).Mode; }
  std::optional<bool> On(int channel) const override;
  void Read() override;
  void Drive(int channel, bool on) override;
  void StartReset(int channel) override;
  void FinishReset(int channel) override;

  // The wait before the next attempt.
  int BackoffMs() const { return FBackoff.NextMs(); }

 private:
  void Ready();
  void Failed(TSessionFailure failure, const std::string& text);
  // A command only while up and idle; otherwise it ends at once, refused.
  bool MayRun();

  std::unique_ptr<TModuleLog> FLog;
  std::unique_ptr<TAttemptLog> FAttemptLog;
  int FFailedAttempts = 0;  // since the first failure that was logged
  std::unique_ptr<TModuleSession> FSession;
  TReconnectSettings FSettings;
  bool FRunning = false;  // between Start and Stop
  bool FUp = false;
  bool FBusy = false;  // a command is under way
  TBackoff FBackoff;
  QTimer FReconnect;
};
