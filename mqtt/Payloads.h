// The JSON the bridge publishes: a module's info and the Home Assistant discovery configs.
#pragma once

#include <optional>
#include <string>

#include "mqtt/Topics.h"

// Who a module is, as far as the bridge knows; the address changes when the module moves, the
// ID when a module first published under ADDRESS_PORT tells its MAC.
struct TModuleIdentity {
  std::string Id;
  std::string Mac;  // "02:54:4C:01:A0:00", empty when not found by discovery
  std::string Address;
  int Port = 0;
  std::optional<std::string> Name;  // from the window's settings file
};

// {"mac", "address", "port", "name", "configuration", "code", "lent"}; unknown ones are null.
std::string InfoJson(const TModuleIdentity& identity, const std::string& configuration,
                     std::optional<uint8_t> code, bool lent = false);
// A switch per channel (0 or 1) and a power-cycle button.
std::string SwitchConfigJson(const TTopics& topics, const TModuleIdentity& identity, int channel,
                             const std::string& configuration);
std::string ButtonConfigJson(const TTopics& topics, const TModuleIdentity& identity, int channel,
                             const std::string& configuration);
