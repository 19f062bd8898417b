// The broker link of a service that was given no broker: never connected, so the bridge keeps
// its retained values to itself and takes no commands from MQTT.
#pragma once

#include "mqtt/BrokerLink.h"

class TNoBroker : public TBrokerLink {
 public:
  bool Connected() const override { return false; }
  void Publish(const std::string&, const std::string&, bool) override {}
  void Subscribe(const std::string&) override {}
};
