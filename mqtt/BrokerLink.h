// The bridge's connection to the broker as the bridge sees it; TMosquittoLink is the real one,
// tests use a recording fake. Everything happens on the Qt event loop's thread.
#pragma once

#include <functional>
#include <string>

// MQTT 5's request/response properties of a message: where the answer goes and what it carries
// back. Only between instances (MQTT 5).
struct TResponseTo {
  std::string Topic;
  std::string Correlation;
};

class TBrokerLink {
 public:
  virtual ~TBrokerLink() = default;

  // Connected, or connected again after a loss: subscriptions must be made again.
  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;
  // `retained`: the broker kept it and hands it on because a subscription was just made.
  std::function<void(const std::string& topic, const std::string& payload, bool retained)>
      OnMessage;

  // A message with a response topic or correlation data (MQTT 5), when set; else it goes to
  // OnMessage without them.
  std::function<void(const std::string& topic, const std::string& payload, const TResponseTo& to)>
      OnRequest;

  virtual bool Connected() const = 0;
  // Only while connected; otherwise dropped (the bridge republishes retained values).
  virtual void Publish(const std::string& topic, const std::string& payload, bool retained) = 0;
  virtual void Subscribe(const std::string& filter) = 0;
  // Not retained, with MQTT 5's response topic (when not empty) and correlation data.
  virtual void PublishTo(const std::string& topic, const std::string& payload,
                         const TResponseTo& properties) {
    (void)properties;
    Publish(topic, payload, false);
  }
};
