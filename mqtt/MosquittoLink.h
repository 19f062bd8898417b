// The broker connection on libmosquitto, driven from the Qt event loop on one thread: its
// socket is watched by QSocketNotifiers (read always, write while libmosquitto has bytes to
// send), its keep-alive by a one-second timer, and a lost or refused connection is tried again
// after 1 s, doubling up to 30 s. The last will is the bridge's "offline". What libmosquitto
// reports from inside its calls (connected, a message) is handed on once those calls have
// returned, so that the bridge never calls back into the library from within it.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "mqtt/BrokerLink.h"

struct mosquitto;
struct mosquitto_message;

struct TBrokerSettings {
  std::string Host = "127.0.0.1";
  int Port = 1883;
  bool Tls = false;
  std::string CaFile;  // empty: the system's certificates
  std::string Username;
  std::string Password;  // never logged
  std::string ClientId;  // empty: one made from the host name and process id
  int KeepAliveSeconds = 30;
  std::string WillTopic;
  std::string WillPayload = "offline";
};

class TMosquittoLink : public TBrokerLink {
 public:
  static constexpr int FIRST_BACKOFF_MS = 1000;
  static constexpr int LONGEST_BACKOFF_MS = 30000;

  // Throws std::runtime_error when libmosquitto refuses the settings.
  explicit TMosquittoLink(const TBrokerSettings& settings);
  ~TMosquittoLink() override;
  TMosquittoLink(const TMosquittoLink&) = delete;
  TMosquittoLink& operator=(const TMosquittoLink&) = delete;

  void Start();
  // Waits (at most timeoutMs, on the event loop) until what was published has been sent, then
  // disconnects cleanly and runs done.
  void Close(int timeoutMs, std::function<void()> done);

  bool Connected() const override { return FConnected; }
  void Publish(const std::string& topic, const std::string& payload, bool retained) override;
  void Subscribe(const std::string& filter) override;

 private:
  static void ConnectCallback(mosquitto*, void* self, int code);
  static void DisconnectCallback(mosquitto*, void* self, int code);
  static void MessageCallback(mosquitto*, void* self, const mosquitto_message* message);
  static void PublishCallback(mosquitto*, void* self, int mid);

  void Attempt();
  void Watch();
  void Unwatch();
  void Lost(const std::string& why);
  // After every call into libmosquitto: follow its socket and its wish to write.
  void Follow(int rc);
  void FinishClose();
  void HandOn();

  TBrokerSettings FSettings;
  mosquitto* FClient = nullptr;
  std::unique_ptr<QSocketNotifier> FRead;
  std::unique_ptr<QSocketNotifier> FWrite;
  int FSocket = -1;
  QTimer FMisc;
  QTimer FRetry;
  QTimer FConnack;  // an answer to CONNECT must come within this time
  QTimer FCloseGuard;
  int FBackoffMs = FIRST_BACKOFF_MS;
  bool FStarted = false;
  bool FConnected = false;
  bool FClosing = false;
  bool FFinished = false;
  std::set<int> FUnacknowledged;  // ids of messages not sent yet
  struct TEvent {
    bool Connected = false;  // else a message
    std::string Topic;
    std::string Payload;
    bool Retained = false;
  };
  std::deque<TEvent> FEvents;  // from libmosquitto's callbacks, for HandOn
  QTimer FHandOn;
  std::function<void()> FClosed;
};
