#include "mqtt/MosquittoLink.h"

#include <mosquitto.h>
#include <unistd.h>

#include <QHostInfo>
#include <cstring>
#include <stdexcept>

#include "mqtt/BridgeLog.h"

namespace {
constexpr int QOS = 1;  // subscriptions and the will
// Publishes go at QoS 0: with QoS 1 the broker's PUBACK, left unanswered, holds its next packet to
// us (a command) in Nagle's buffer until our delayed ACK, some 40 ms. Nothing retained is lost by
// it: every retained value is sent again when a connection is made.
constexpr int PUBLISH_QOS = 0;
constexpr int CONNACK_TIMEOUT_MS = 10000;
// Packets handled per wake-up of the socket notifier.
constexpr int MAX_PACKETS = 64;

QString Q(const std::string& text) {
  return QString::fromStdString(text);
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

TMosquittoLink::TMosquittoLink(const TBrokerSettings& settings) : FSettings(settings) {
  static TLibrary library;
  if (FSettings.ClientId.empty())
    FSettings.ClientId = "twinlink-mqtt-" + QHostInfo::localHostName().toStdString() + "-" +
                         std::to_string(getpid());
  FClient = mosquitto_new(FSettings.ClientId.c_str(), true, this);
  if (!FClient) throw std::runtime_error("libmosquitto could not make a client");
  auto check = [](int rc, const std::string& what) {
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error(what + ": " + mosquitto_strerror(rc));
  };
  check(mosquitto_int_option(FClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311),
        "protocol version");
  // States are small packets sent as they come: don't let Nagle hold them for an ACK.
  check(mosquitto_int_option(FClient, MOSQ_OPT_TCP_NODELAY, 1), "TCP_NODELAY");
  if (!FSettings.WillTopic.empty())
    check(mosquitto_will_set(FClient, FSettings.WillTopic.c_str(),
                             static_cast<int>(FSettings.WillPayload.size()),
                             FSettings.WillPayload.data(), QOS, true),
          "last will");
  if (!FSettings.Username.empty())
    check(mosquitto_username_pw_set(
              FClient, FSettings.Username.c_str(),
              FSettings.Password.empty() ? nullptr : FSettings.Password.c_str()),
          "user name");
  if (FSettings.Tls)
    check(mosquitto_tls_set(FClient, FSettings.CaFile.empty() ? nullptr : FSettings.CaFile.c_str(),
                            FSettings.CaFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                            nullptr),
          "TLS");
  mosquitto_connect_callback_set(FClient, ConnectCallback);
  mosquitto_disconnect_callback_set(FClient, DisconnectCallback);
  mosquitto_message_callback_set(FClient, MessageCallback);
  mosquitto_publish_callback_set(FClient, PublishCallback);

  FMisc.setInterval(1000);
  QObject::connect(&FMisc, &QTimer::timeout, [this] { Follow(mosquitto_loop_misc(FClient)); });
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
  Unwatch();
  mosquitto_destroy(FClient);
}

void TMosquittoLink::Start() {
  FMisc.start();
  Attempt();
}

void TMosquittoLink::Attempt() {
  if (FClosing) return;
  qCInfo(lcBroker).noquote() << "connecting to" << Q(FSettings.Host) << "port" << FSettings.Port
                             << (FSettings.Tls ? "(TLS)" : "");
  int rc = FStarted ? mosquitto_reconnect_async(FClient)
                    : mosquitto_connect_async(FClient, FSettings.Host.c_str(), FSettings.Port,
                                              FSettings.KeepAliveSeconds);
  FStarted = true;
  if (rc != MOSQ_ERR_SUCCESS) {
    const std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    Lost(why);
    return;
  }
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
  QObject::connect(FRead.get(), &QSocketNotifier::activated,
                   [this] { Follow(mosquitto_loop_read(FClient, MAX_PACKETS)); });
  FWrite = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
  FWrite->setEnabled(false);
  QObject::connect(FWrite.get(), &QSocketNotifier::activated,
                   [this] { Follow(mosquitto_loop_write(FClient, MAX_PACKETS)); });
}

void TMosquittoLink::Unwatch() {
  Dispose(FRead);
  Dispose(FWrite);
  FSocket = -1;
}

void TMosquittoLink::Follow(int rc) {
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
    if (mosquitto_socket(FClient) >= 0) mosquitto_disconnect(FClient);
    Lost(rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
    return;
  }
  if (mosquitto_socket(FClient) != FSocket) Watch();
  if (FWrite) FWrite->setEnabled(mosquitto_want_write(FClient));
}

void TMosquittoLink::Lost(const std::string& why) {
  Unwatch();
  FConnack.stop();
  FUnacknowledged.clear();
  const bool was = FConnected;
  FConnected = false;
  if (FClosing) {
    FinishClose();
    return;
  }
  if (FRetry.isActive()) return;
  qCWarning(lcBroker).noquote() << "connection" << (was ? "lost:" : "failed:") << Q(why)
                                << "- trying again in" << FBackoffMs / 1000.0 << "s";
  FRetry.start(FBackoffMs);
  FBackoffMs = std::min(FBackoffMs * 2, LONGEST_BACKOFF_MS);
  if (was && OnDisconnected) OnDisconnected();
}

void TMosquittoLink::ConnectCallback(mosquitto*, void* self, int code) {
  auto* link = static_cast<TMosquittoLink*>(self);
  link->FConnack.stop();
  if (code != 0) {
    link->Lost(std::string("refused: ") + mosquitto_connack_string(code));
    return;
  }
  qCInfo(lcBroker) << "connected";
  link->FConnected = true;
  link->FBackoffMs = FIRST_BACKOFF_MS;
  link->FEvents.push_back({true, {}, {}});
  link->FHandOn.start();
}

void TMosquittoLink::HandOn() {
  while (!FEvents.empty() && !FClosing) {
    const TEvent event = std::move(FEvents.front());
    FEvents.pop_front();
    if (event.Connected) {
      if (FConnected && OnConnected) OnConnected();
    } else if (OnMessage) {
      OnMessage(event.Topic, event.Payload, event.Retained);
    }
  }
}

void TMosquittoLink::DisconnectCallback(mosquitto*, void* self, int code) {
  auto* link = static_cast<TMosquittoLink*>(self);
  link->Lost(code == 0 ? "closed" : mosquitto_strerror(code));
}

void TMosquittoLink::MessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
  auto* link = static_cast<TMosquittoLink*>(self);
  const std::string topic = message->topic ? message->topic : "";
  const std::string payload(static_cast<const char*>(message->payload),
                            static_cast<size_t>(message->payloadlen));
  qCDebug(lcBroker).noquote() << "received" << Q(topic) << Q(payload);
  link->FEvents.push_back({false, topic, payload, message->retain});
  link->FHandOn.start();
}

void TMosquittoLink::PublishCallback(mosquitto*, void* self, int mid) {
  auto* link = static_cast<TMosquittoLink*>(self);
  link->FUnacknowledged.erase(mid);
  if (link->FClosing && link->FUnacknowledged.empty())
    QTimer::singleShot(0, [link] { link->FinishClose(); });
}

void TMosquittoLink::Publish(const std::string& topic, const std::string& payload, bool retained) {
  if (!FConnected) return;
  qCDebug(lcBroker).noquote() << "publish" << Q(topic) << Q(payload) << (retained ? "(r)" : "");
  int mid = 0;
  const int rc = mosquitto_publish(FClient, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), PUBLISH_QOS, retained);
  if (rc == MOSQ_ERR_SUCCESS) FUnacknowledged.insert(mid);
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
  if (!FConnected || FUnacknowledged.empty()) {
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
  if (mosquitto_socket(FClient) >= 0) {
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
