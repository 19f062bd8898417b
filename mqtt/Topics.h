// The bridge's names on the broker and the reading of what arrives there: topics under the
// prefix (a module by the fleet's ID), and the payloads of the three commands. No broker and no
// module here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fleet/ModuleModel.h"
#include "relay/PowerCycle.h"

enum class TCommandKind { ckSet, ckReset, ckRead };

// A module's retained topic: PREFIX/ID/info, PREFIX/ID/status, PREFIX/ID/CH/state, mode or cycle.
struct TModuleTopic {
  std::string Id;
  int Channel = -1;  // 0 or 1 for state
  std::string Leaf;  // "info", "status", "state", "mode" or "cycle"
};

// A message on a command topic: prefix/ID/CH/set, prefix/ID/CH/reset or prefix/ID/read.
struct TCommandTopic {
  std::string Id;
  TCommandKind Kind = TCommandKind::ckRead;
  int Channel = -1;   // 0 or 1; -1 for read
  std::string Error;  // set when the topic names a module but no valid command
};

class TTopics {
 public:
  // instance: this service's name among several on the broker; empty when it is the only one.
  explicit TTopics(std::string prefix = "twinlink", std::string discoveryPrefix = "homeassistant",
                   std::string instance = "")
      : FPrefix(std::move(prefix)),
        FDiscoveryPrefix(std::move(discoveryPrefix)),
        FInstance(std::move(instance)) {}

  const std::string& Prefix() const { return FPrefix; }
  const std::string& DiscoveryPrefix() const { return FDiscoveryPrefix; }
  const std::string& Instance() const { return FInstance; }

  std::string BridgeStatus() const { return FPrefix + "/bridge/status"; }
  // The service's own online/offline (its last will): its instance's, else the bridge's.
  std::string OwnStatus() const {
    return FInstance.empty() ? BridgeStatus() : InstanceStatus(FInstance);
  }
  std::string InstanceStatus(const std::string& name) const {
    return FPrefix + "/instances/" + name + "/status";
  }
  std::string InstanceInfo(const std::string& name) const {
    return FPrefix + "/instances/" + name + "/info";
  }
  std::string HomeAssistantStatus() const { return FDiscoveryPrefix + "/status"; }
  std::string Status(const std::string& id) const { return FPrefix + "/" + id + "/status"; }
  std::string Info(const std::string& id) const { return FPrefix + "/" + id + "/info"; }
  std::string Owner(const std::string& id) const { return FPrefix + "/" + id + "/owner"; }
  std::string Request(const std::string& id) const { return FPrefix + "/" + id + "/request"; }
  // Back to this instance only after its subscriptions' retained values: all of them are in.
  std::string Sync() const { return FPrefix + "/instances/" + FInstance + "/sync"; }
  std::string Error(const std::string& id) const { return FPrefix + "/" + id + "/error"; }
  std::string Audit(const std::string& id) const { return FPrefix + "/" + id + "/audit"; }
  std::string Read(const std::string& id) const { return FPrefix + "/" + id + "/read"; }
  // channel 0 or 1, shown as 1 or 2
  std::string Channel(const std::string& id, int channel, const char* leaf) const;
  std::string SwitchConfig(const std::string& id, int channel) const;
  std::string ButtonConfig(const std::string& id, int channel) const;

  // What the bridge subscribes to.
  std::string SetFilter() const { return FPrefix + "/+/+/set"; }
  std::string ResetFilter() const { return FPrefix + "/+/+/reset"; }
  std::string ReadFilter() const { return FPrefix + "/+/read"; }
  std::string RequestFilter() const { return FPrefix + "/+/request"; }
  // Where this instance's requests are answered.
  std::string Response() const { return FPrefix + "/instances/" + FInstance + "/response"; }
  std::string OwnerFilter() const { return FPrefix + "/+/owner"; }
  std::string InstanceStatusFilter() const { return FPrefix + "/instances/+/status"; }
  std::string InstanceInfoFilter() const { return FPrefix + "/instances/+/info"; }

  // Nothing for a topic that is not a command topic under the prefix.
  std::optional<TCommandTopic> ParseCommand(const std::string& topic) const;
  // The module of PREFIX/ID/owner, the instance of PREFIX/instances/NAME/status.
  std::optional<std::string> ParseOwner(const std::string& topic) const;
  std::optional<TModuleTopic> ParseModuleTopic(const std::string& topic) const;
  std::string InfoFilter() const { return FPrefix + "/+/info"; }
  std::string StatusFilter() const { return FPrefix + "/+/status"; }
  std::string StateFilter() const { return FPrefix + "/+/+/state"; }
  std::string ModeFilter() const { return FPrefix + "/+/+/mode"; }
  std::string CycleFilter() const { return FPrefix + "/+/+/cycle"; }
  // The module of PREFIX/ID/request.
  std::optional<std::string> ParseRequest(const std::string& topic) const;
  // The instance of PREFIX/instances/NAME/status, of PREFIX/instances/NAME/info.
  std::optional<std::string> ParseInstanceStatus(const std::string& topic) const {
    return ParseInstanceTopic(topic, "status");
  }
  std::optional<std::string> ParseInstanceInfo(const std::string& topic) const {
    return ParseInstanceTopic(topic, "info");
  }

 private:
  // The levels below the prefix; none when the topic is not under it.
  std::vector<std::string> BelowPrefix(const std::string& topic) const;
  std::optional<std::string> ParseInstanceTopic(const std::string& topic, const char* leaf) const;

  std::string FPrefix;
  std::string FDiscoveryPrefix;
  std::string FInstance;
};

// set: ON, OFF or TOGGLE (any case, blanks around ignored).
enum class TSetAction { saOn, saOff, saToggle };
std::optional<TSetAction> ParseSetPayload(const std::string& payload);

// reset: empty (or blank) for the default seconds, else as ParseResetSeconds takes them.
TResetSeconds ParseResetPayload(const std::string& payload);
