#include "mqtt/MosquittoLink.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "log/LogQuote.h"
#include "mqtt/MqttLog.h"

namespace {
constexpr int QOS = 1;  // subscriptions and the will
// Publishes go at QoS 0: with QoS 1 the broker's PUBACK, left unanswered, holds its next packet to
// us (a command) in Nagle's buffer until our delayed ACK, some 40 ms. Nothing retained is lost by
// it: every retained value is sent again when a connection is made.
constexpr int PUBLISH_QOS = 0;
constexpr int CONNACK_TIMEOUT_MS = 10000;
// Packets handled per wake-up of the socket notifier.
constexpr int MAX_PACKETS = 64;
// CONNACK codes of MQTT 3.1.1 that say the user name, password or client may not log in.
constexpr int CONNACK_BAD_LOGIN = 4;
constexpr int CONNACK_NOT_AUTHORISED = 5;
// MQTT 5's reason codes for the same.
constexpr int CONNACK_V5_BAD_LOGIN = 134;
constexpr int CONNACK_V5_NOT_AUTHORISED = 135;

bool BadLogin(int code) {
  return code == CONNACK_BAD_LOGIN || code == CONNACK_NOT_AUTHORISED ||
         code == CONNACK_V5_BAD_LOGIN || code == CONNACK_V5_NOT_AUTHORISED;
}

// MQTT 3.1.1's codes end at 5; above are MQTT 5's reason codes.
std::string ConnackText(int code) {
  return code <= CONNACK_NOT_AUTHORISED ? mosquitto_connack_string(code)
                                        : mosquitto_reason_string(code);
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string ErrorText(int rc, int error) {
  return rc == MOSQ_ERR_ERRNO ? std::strerror(error) : mosquitto_strerror(rc);
}

// Deleting a notifier inside its own signal is not allowed: let the event loop do it.
void Dispose(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  notifier.release()->deleteLater();
}

struct TLibrary {
  TLibrary() { mosquitto_lib_init(); }
  ~TLibrary() { mosquitto_lib_cleanup(); }
};
}  // namespace

void WipeSecret(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

TMosquittoLink::TMosquittoLink(TBrokerSettings& settings) : FSettings(settings) {
  WipeSecret(settings.Password);
  static TLibrary library;
  if (FSettings.ClientId.empty())
    FSettings.ClientId =
        "twinlinkd-" + QHostInfo::localHostName().toStdString() + "-" + std::to_string(getpid());
  FClient = mosquitto_new(FSettings.ClientId.c_str(), true, this);
  if (!FClient) {
    WipeSecret(FSettings.Password);
    throw std::runtime_error("libmosquitto could not make a client");
  }
  auto check = [this](int rc, const std::string& what) {
    if (rc == MOSQ_ERR_SUCCESS) return;
    WipeSecret(FSettings.Password);
    throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
  };
  check(mosquitto_int_option(FClient, MOSQ_OPT_PROTOCOL_VERSION,
                             FSettings.Mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311),
        "protocol version");
  // States are small packets sent as they come: don't let Nagle hold them for an ACK.
  check(mosquitto_int_option(FClient, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");
  if (!FSettings.WillTopic.empty())
    check(mosquitto_will_set_v5(FClient, FSettings.WillTopic.c_str(),
                                static_cast<int>(FSettings.WillPayload.size()),
                                FSettings.WillPayload.data(), QOS, true, nullptr),
          "last will");
  if (!FSettings.Username.empty())
    check(mosquitto_username_pw_set(
              FClient, FSettings.Username.c_str(),
              FSettings.Password.empty() ? nullptr : FSettings.Password.c_str()),
          "user name");
  // The library keeps its own copy for reconnecting; ours goes.
  WipeSecret(FSettings.Password);
  if (FSettings.Tls)
    check(mosquitto_tls_set(FClient, FSettings.CaFile.empty() ? nullptr : FSettings.CaFile.c_str(),
                            FSettings.CaFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                            nullptr),
          "TLS");
  mosquitto_connect_callback_set(FClient, ConnectCallback);
  mosquitto_disconnect_callback_set(FClient, DisconnectCallback);
  mosquitto_message_v5_callback_set(FClient, MessageCallback);
  mosquitto_log_callback_set(FClient, LogCallback);
  FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FWake < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  FWakeNotifier = std::make_unique<QSocketNotifier>(FWake, QSocketNotifier::Read);
  QObject::connect(FWakeNotifier.get(), &QSocketNotifier::activated, [this] {
    uint64_t count = 0;
    if (read(FWake, &count, sizeof count) == sizeof count) Attempted();
  });

  FMisc.setInterval(1000);
  QObject::connect(&FMisc, &QTimer::timeout, [this] {
    if (!FConnecting) Follow(mosquitto_loop_misc(FClient));
  });
  FRetry.setSingleShot(true);
  QObject::connect(&FRetry, &QTimer::timeout, [this] { Attempt(); });
  FConnack.setSingleShot(true);
  QObject::connect(&FConnack, &QTimer::timeout, [this] {
    mosquitto_disconnect(FClient);
    Lost("no answer to the connection request");
  });
  FHandOn.setSingleShot(true);
  FHandOn.setInterval(0);
  QObject::connect(&FHandOn, &QTimer::timeout, [this] { HandOn(); });
  FCloseGuard.setSingleShot(true);
  QObject::connect(&FCloseGuard, &QTimer::timeout, [this] { FinishClose(); });
}

TMosquittoLink::~TMosquittoLink() {
  if (FConnector.joinable()) FConnector.join();
  Unwatch();
  FWakeNotifier.reset();
  if (FWake >= 0) close(FWake);
  mosquitto_destroy(FClient);
}

void TMosquittoLink::Start() {
  FMisc.start();
  Attempt();
}

void TMosquittoLink::Attempt() {
  if (FClosing || FConnecting || FRefusedOnce) return;
  qCInfo(lcMqtt).noquote() << "connecting to" << Q(FSettings.Host) << "port" << FSettings.Port
                           << (FSettings.Tls ? "(TLS)" : "");
  // The last worker has posted its result already; it is ending, if not gone.
  if (FConnector.joinable()) FConnector.join();
  Unwatch();
  {
    const std::lock_guard lock(FWorkerLock);
    FLibraryError.clear();
  }
  FConnecting = true;
  const bool first = !FStarted;
  FStarted = true;
  // The host name goes to the library as it is: for mqtts the certificate is checked against it.
  FConnector = std::thread([this, first] {
    const int rc = first ? mosquitto_connect_async(FClient, FSettings.Host.c_str(), FSettings.Port,
                                                   FSettings.KeepAliveSeconds)
                         : mosquitto_reconnect_async(FClient);
    const int error = errno;
    {
      const std::lock_guard lock(FWorkerLock);
      FAttemptRc = rc;
      FAttemptErrno = error;
    }
    const uint64_t one = 1;
    // Can't fail: the counter is far from full.
    if (write(FWake, &one, sizeof one) != sizeof one) return;
  });
}

void TMosquittoLink::Attempted() {
  int rc = 0, error = 0;
  {
    const std::lock_guard lock(FWorkerLock);
    rc = FAttemptRc;
    error = FAttemptErrno;
  }
  FConnecting = false;
  if (FClosing) return FinishClose();
  if (rc == MOSQ_ERR_TLS) return Refused("TLS: " + TlsError());
  if (rc != MOSQ_ERR_SUCCESS) return Lost(ErrorText(rc, error));
  FConnack.start(CONNACK_TIMEOUT_MS);
  Watch();
  Follow(MOSQ_ERR_SUCCESS);
}

void TMosquittoLink::Watch() {
  const int socket = mosquitto_socket(FClient);
  if (socket == FSocket) return;
  Unwatch();
  if (socket < 0) return;
  FSocket = socket;
  FRead = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
  QObject::connect(FRead.get(), &QSocketNotifier::activated, [this] {
    if (ConnectFailed()) return;
    AcknowledgeAtOnce();
    Follow(mosquitto_loop_read(FClient, MAX_PACKETS));
  });
  FWrite = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
  FWrite->setEnabled(false);
  QObject::connect(FWrite.get(), &QSocketNotifier::activated, [this] {
    if (!ConnectFailed()) Follow(mosquitto_loop_write(FClient, MAX_PACKETS));
  });
}

void TMosquittoLink::AcknowledgeAtOnce() {
  // A broker as it comes leaves Nagle's algorithm on: with other traffic on the connection it
  // holds its next packet until ours acknowledges the last, and a delayed acknowledgement costs
  // up to 40 ms per state message. The kernel drops the flag again when it sees fit, so it is set
  // before every read. On a connection that is not TCP the call fails, harmlessly.
  const int one = 1;
  setsockopt(FSocket, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool TMosquittoLink::ConnectFailed() {
  // Over TLS, libmosquitto takes a refused TCP connect for a handshake still under way and would
  // wait for the CONNACK time-out, woken by the socket all along: ask the socket itself. Woken,
  // its connect has ended; with no peer it failed (the error may have gone to a write already).
  if (FConnected || FSocket < 0) return false;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  sockaddr_storage peer{};
  socklen_t peerSize = sizeof peer;
  if (error == 0 && getpeername(FSocket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
    error = errno == ENOTCONN ? ECONNREFUSED : errno;
  if (error == 0) return false;
  mosquitto_disconnect(FClient);
  Lost(std::strerror(error));
  return true;
}

void TMosquittoLink::Unwatch() {
  Dispose(FRead);
  Dispose(FWrite);
  FSocket = -1;
}

void TMosquittoLink::Follow(int rc) {
  if (FRefusedOnce) return;
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    const int error = errno;
    if (rc == MOSQ_ERR_TLS && !FConnected) return Refused("TLS: " + TlsError());
    if (mosquitto_socket(FClient) >= 0) mosquitto_disconnect(FClient);
    Lost(ErrorText(rc, error));
    return;
  }
  if (mosquitto_socket(FClient) != FSocket) Watch();
  const bool unsent = mosquitto_want_write(FClient);
  if (FWrite) FWrite->setEnabled(unsent);
  // A stop waits only while something is really unsent.
  if (FClosing && !unsent) FinishClose();
}

void TMosquittoLink::Lost(const std::string& why) {
  Unwatch();
  FConnack.stop();
  const bool was = FConnected;
  FConnected = false;
  if (FRefusedOnce) return;
  if (FClosing) {
    FinishClose();
    return;
  }
  if (FRetry.isActive()) return;
  qCWarning(lcMqtt).noquote() << "connection" << (was ? "lost:" : "failed:") << Q(why)
                              << "- trying again in" << FBackoff.NextMs() / 1000.0 << "s";
  FRetry.start(FBackoff.Take());
  if (was && OnDisconnected) OnDisconnected();
}

void TMosquittoLink::Refused(const std::string& why) {
  if (FRefusedOnce) return;
  FRefusedOnce = true;
  FRetry.stop();
  FConnack.stop();
  const bool was = FConnected;
  FConnected = false;
  qCCritical(lcMqtt).noquote() << Q(why) << "- a setting is wrong; not trying again";
  // Outside the library's call: the owner may close the link.
  QTimer::singleShot(0, &FContext, [this, why, was] {
    if (mosquitto_socket(FClient) >= 0) mosquitto_disconnect(FClient);
    Unwatch();
    if (was && OnDisconnected) OnDisconnected();
    if (OnRefused) OnRefused(why);
  });
}

std::string TMosquittoLink::TlsError() const {
  const std::lock_guard lock(FWorkerLock);
  if (FLibraryError.empty()) return "the connection could not be secured";
  return FLibraryError +
         (FLibraryError.find("certificate verify failed") != std::string::npos
              ? " (is ca-file the CA that signed the broker's certificate, and does the "
                "certificate name the host in the url?)"
              : "");
}

void TMosquittoLink::LogCallback(mosquitto*, void* self, int level, const char* text) {
  auto* link = static_cast<TMosquittoLink*>(self);
  if (!(level & MOSQ_LOG_ERR) || !text) return;
  const std::lock_guard lock(link->FWorkerLock);
  link->FLibraryError = text;
}

void TMosquittoLink::ConnectCallback(mosquitto*, void* self, int code) {
  auto* link = static_cast<TMosquittoLink*>(self);
  link->FConnack.stop();
  if (BadLogin(code)) {
    link->Refused("the broker refused the login: " + ConnackText(code) +
                  " (check username and password-file)");
    return;
  }
  if (code != 0) {
    link->Lost("refused: " + ConnackText(code));
    return;
  }
  qCInfo(lcMqtt) << "connected";
  link->FConnected = true;
  link->FBackoff.Reset();
  link->FEvents.push_back({true, {}, {}, false, std::nullopt});
  link->FHandOn.start();
}

void TMosquittoLink::HandOn() {
  while (!FEvents.empty() && !FClosing) {
    const TEvent event = std::move(FEvents.front());
    FEvents.pop_front();
    if (event.Connected) {
      if (FConnected && OnConnected) OnConnected();
    } else if (event.To && OnRequest) {
      OnRequest(event.Topic, event.Payload, *event.To);
    } else if (OnMessage) {
      OnMessage(event.Topic, event.Payload, event.Retained);
    }
  }
}

void TMosquittoLink::DisconnectCallback(mosquitto*, void* self, int code) {
  auto* link = static_cast<TMosquittoLink*>(self);
  if (code == MOSQ_ERR_TLS && !link->FConnected) return link->Refused("TLS: " + link->TlsError());
  // libmosquitto 2.0 has no text of its own for a keep-alive that ran out.
  link->Lost(code == 0                    ? "closed"
             : code == MOSQ_ERR_KEEPALIVE ? "no answer from the broker within the keep-alive"
                                          : mosquitto_strerror(code));
}

void TMosquittoLink::MessageCallback(mosquitto*, void* self, const mosquitto_message* message,
                                     const mosquitto_property* properties) {
  auto* link = static_cast<TMosquittoLink*>(self);
  const std::string topic = message->topic ? message->topic : "";
  const std::string payload(static_cast<const char*>(message->payload),
                            static_cast<size_t>(message->payloadlen));
  qCDebug(lcMqtt).noquote() << "received" << Q(LogQuoted(topic)) << Q(LogQuoted(payload));
  TEvent event{false, topic, payload, message->retain, std::nullopt};
  // A request carries a response topic, an answer its correlation data alone.
  char* responseTopic = nullptr;
  void* correlation = nullptr;
  uint16_t length = 0;
  const bool hasTopic =
      mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false);
  const bool hasCorrelation = mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA,
                                                             &correlation, &length, false);
  if (hasTopic || hasCorrelation) {
    event.To =
        TResponseTo{hasTopic ? responseTopic : "",
                    hasCorrelation ? std::string(static_cast<const char*>(correlation), length)
                                   : std::string()};
  }
  free(responseTopic);
  free(correlation);
  link->FEvents.push_back(std::move(event));
  link->FHandOn.start();
}

void TMosquittoLink::Publish(const std::string& topic, const std::string& payload, bool retained) {
  if (!FConnected) return;
  qCDebug(lcMqtt).noquote() << "publish" << Q(LogQuoted(topic)) << Q(LogQuoted(payload))
                            << (retained ? "(r)" : "");
  Follow(mosquitto_publish(FClient, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), PUBLISH_QOS, retained));
}

void TMosquittoLink::PublishTo(const std::string& topic, const std::string& payload,
                               const TResponseTo& properties) {
  if (!FConnected) return;
  qCDebug(lcMqtt).noquote() << "publish" << Q(LogQuoted(topic)) << Q(LogQuoted(payload)) << "to"
                            << Q(LogQuoted(properties.Topic));
  mosquitto_property* list = nullptr;
  if (!properties.Topic.empty())
    mosquitto_property_add_string(&list, MQTT_PROP_RESPONSE_TOPIC, properties.Topic.c_str());
  mosquitto_property_add_binary(&list, MQTT_PROP_CORRELATION_DATA, properties.Correlation.data(),
                                static_cast<uint16_t>(properties.Correlation.size()));
  const int rc =
      mosquitto_publish_v5(FClient, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), PUBLISH_QOS, false, list);
  mosquitto_property_free_all(&list);
  Follow(rc);
}

void TMosquittoLink::Subscribe(const std::string& filter) {
  if (!FConnected) return;
  Follow(mosquitto_subscribe(FClient, nullptr, filter.c_str(), QOS));
}

void TMosquittoLink::Close(int timeoutMs, std::function<void()> done) {
  FClosed = std::move(done);
  FClosing = true;
  FRetry.stop();
  // Publishes go at QoS 0: once written to the socket there is nothing left to wait for.
  if (!FConnected || FConnecting || !mosquitto_want_write(FClient)) {
    FinishClose();
    return;
  }
  FCloseGuard.start(timeoutMs);
}

void TMosquittoLink::FinishClose() {
  if (FFinished) return;
  FFinished = true;
  FCloseGuard.stop();
  FMisc.stop();
  // While the worker has the client nothing was sent: leave the client to it.
  if (!FConnecting && mosquitto_socket(FClient) >= 0) {
    mosquitto_disconnect(FClient);
    mosquitto_loop_write(FClient, 1);
  }
  Unwatch();
  FConnected = false;
  if (auto done = std::move(FClosed)) {
    FClosed = nullptr;
    done();
  }
}
