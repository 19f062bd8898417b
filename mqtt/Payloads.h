// The JSON the bridge publishes: a module's info and the Home Assistant discovery configs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fleet/ModuleModel.h"
#include "mqtt/Topics.h"

// {"mac", "address", "port", "name", "configuration", "code", "lent"}; unknown ones are null.
std::string InfoJson(const TModuleIdentity& identity, const std::string& configuration,
                     std::optional<uint8_t> code, bool lent = false);
// A switch per channel (0 or 1) and a power-cycle button.
std::string SwitchConfigJson(const TTopics& topics, const TModuleIdentity& identity, int channel,
                             const std::string& configuration);
std::string ButtonConfigJson(const TTopics& topics, const TModuleIdentity& identity, int channel,
                             const std::string& configuration);
// An instance's info: {"version", "api" (its TCP listener's URL, or null), "modules" (the IDs
// it owns and reaches, or has lent)}.
std::string InstanceInfoJson(const std::string& version, const std::string& apiUrl,
                             const std::vector<std::string>& modules);
// The modules of such an info; none when it is not one (or empty: the instance is gone).
std::optional<std::vector<std::string>> InstanceModulesOfJson(const std::string& payload);
