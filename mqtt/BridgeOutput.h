// Where a module's part of the bridge publishes: the bridge keeps the retained values and sends
// them while the broker is there.
#pragma once

#include <string>

class TBridgeOutput {
 public:
  virtual ~TBridgeOutput() = default;
  virtual void Publish(const std::string& topic, const std::string& payload, bool retained) = 0;
};
