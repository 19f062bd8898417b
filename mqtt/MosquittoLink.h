// The broker connection on libmosquitto, driven from the Qt event loop on one thread: its
// socket is watched by QSocketNotifiers (read always, write while libmosquitto has bytes to
// send), its keep-alive by a one-second timer, and a lost or unreachable connection is tried
// again after 1 s, doubling up to 30 s. The last will is the bridge's "offline".
//
// Only the connect itself runs elsewhere: libmosquitto looks the broker's name up inside
// mosquitto_connect_async, so each attempt runs on a short-lived worker thread and its result
// comes back to the event loop; the Qt thread leaves the client alone meanwhile (a stop during
// a slow look-up waits for the resolver's own time-out). Every other callback of the library
// runs on the Qt thread, and what it reports (connected, a message) is handed on once the
// library's call has returned, so that the bridge never calls back into it from within.
//
// A login the broker refuses and a certificate that can't be verified are settings that are
// wrong: they are reported once (OnRefused) and never tried again.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mqtt/BrokerLink.h"
#include "session/Backoff.h"

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

struct TBrokerSettings {
  std::string Host = "127.0.0.1";
  int Port = 1883;
  bool Tls = false;
  std::string CaFile;  // empty: the system's certificates
  std::string Username;
  std::string Password;  // never logged; wiped once handed to libmosquitto
  std::string ClientId;  // empty: one made from the host name and process id
  int KeepAliveSeconds = 30;
  std::string WillTopic;
  std::string WillPayload = "offline";
  bool Mqtt5 = false;  // one of several instances: MQTT 5 (request/response); else 3.1.1
};

// Overwrites a secret's bytes, then empties it.
void WipeSecret(std::string& secret);

class TMosquittoLink : public TBrokerLink {
 public:
  static constexpr int FIRST_BACKOFF_MS = 1000;
  static constexpr int LONGEST_BACKOFF_MS = 30000;

  // Takes the password out of settings (wiping it there). Throws std::runtime_error when
  // libmosquitto refuses the settings.
  explicit TMosquittoLink(TBrokerSettings& settings);
  ~TMosquittoLink() override;
  TMosquittoLink(const TMosquittoLink&) = delete;
  TMosquittoLink& operator=(const TMosquittoLink&) = delete;

  // A wrong setting the broker or its certificate showed: why, without secrets. No retry
  // follows; called from the event loop, outside the library's calls.
  std::function<void(const std::string& why)> OnRefused;

  void Start();
  // Waits (at most timeoutMs, on the event loop) while what was published is not yet written
  // to the socket, then disconnects cleanly and runs done.
  void Close(int timeoutMs, std::function<void()> done);

  bool Connected() const override { return FConnected; }
  void Publish(const std::string& topic, const std::string& payload, bool retained) override;
  void Subscribe(const std::string& filter) override;
  void PublishTo(const std::string& topic, const std::string& payload,
                 const TResponseTo& properties) override;

 private:
  static void ConnectCallback(mosquitto*, void* self, int code);
  static void DisconnectCallback(mosquitto*, void* self, int code);
  static void MessageCallback(mosquitto*, void* self, const mosquitto_message* message,
                              const mosquitto_property* properties);
  // Also on the worker: keeps the library's last error line (a TLS failure's reason).
  static void LogCallback(mosquitto*, void* self, int level, const char* text);

  void Attempt();
  // Back on the event loop after the worker's connect call: takes its result.
  void Attempted();
  void Watch();
  void Unwatch();
  // While connecting: true (and the connection given up) when the TCP connect failed.
  bool ConnectFailed();
  void AcknowledgeAtOnce();
  void Lost(const std::string& why);
  void Refused(const std::string& why);
  // After every call into libmosquitto: follow its socket and its wish to write.
  void Follow(int rc);
  void FinishClose();
  void HandOn();
  std::string TlsError() const;

  TBrokerSettings FSettings;
  mosquitto* FClient = nullptr;
  std::thread FConnector;
  // The worker wakes the event loop through an eventfd, not through Qt: nothing of Qt's is
  // touched from the worker.
  int FWake = -1;
  std::unique_ptr<QSocketNotifier> FWakeNotifier;
  mutable std::mutex FWorkerLock;
  int FAttemptRc = 0;         // guarded by FWorkerLock
  int FAttemptErrno = 0;      // guarded by FWorkerLock
  std::string FLibraryError;  // guarded by FWorkerLock
  QObject FContext;           // of the calls put off until the library's call has returned
  std::unique_ptr<QSocketNotifier> FRead;
  std::unique_ptr<QSocketNotifier> FWrite;
  int FSocket = -1;
  QTimer FMisc;
  QTimer FRetry;
  QTimer FConnack;  // an answer to CONNECT must come within this time
  QTimer FCloseGuard;
  TBackoff FBackoff{FIRST_BACKOFF_MS, LONGEST_BACKOFF_MS};
  bool FStarted = false;
  bool FConnecting = false;  // the worker has the client
  bool FConnected = false;
  bool FRefusedOnce = false;
  bool FClosing = false;
  bool FFinished = false;
  struct TEvent {
    bool Connected = false;  // else a message
    std::string Topic;
    std::string Payload;
    bool Retained = false;
    std::optional<TResponseTo> To;  // a request (MQTT 5)
  };
  std::deque<TEvent> FEvents;  // from libmosquitto's callbacks, for HandOn
  QTimer FHandOn;
  std::function<void()> FClosed;
};
