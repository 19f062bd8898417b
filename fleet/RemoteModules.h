// Modules that other instances on the broker own, as the broker tells of them: one more source of
// the fleet's list beside its own members, and where their commands go (to their owner). The MQTT
// front-end provides it when the service is one of several instances; without it the fleet is
// its members alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fleet/ModuleModel.h"
#include "session/Command.h"

class TRemoteModules {
 public:
  virtual ~TRemoteModules() = default;

  // This instance's name: the owner of the fleet's own members.
  virtual const std::string& Instance() const = 0;
  virtual std::vector<TModuleView> Modules() const = 0;
  virtual std::optional<TModuleView> Module(const std::string& id) const = 0;
  // Ends with done once: the owner's answer, or not acknowledged when it is offline or silent.
  virtual void Command(const std::string& id, const TChannelCommand& command,
                       TCommandDone done) = 0;
  virtual void Read(const std::string& id, TCommandDone done) = 0;
};
