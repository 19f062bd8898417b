// The bridge's names on the broker and the reading of what arrives there: topics under the
// prefix (a module by the fleet's ID), and the payloads of the three commands. No broker and no
// module here.
#pragma once

#include <optional>
#include <string>

#include "fleet/ModuleModel.h"
#include "relay/PowerCycle.h"

enum class TCommandKind { ckSet, ckReset, ckRead };

// A message on a command topic: prefix/ID/CH/set, prefix/ID/CH/reset or prefix/ID/read.
struct TCommandTopic {
  std::string Id;
  TCommandKind Kind = TCommandKind::ckRead;
  int Channel = -1;   // 0 or 1; -1 for read
  std::string Error;  // set when the topic names a module but no valid command
};

class TTopics {
 public:
  explicit TTopics(std::string prefix = "twinlink", std::string discoveryPrefix = "homeassistant")
      : FPrefix(std::move(prefix)), FDiscoveryPrefix(std::move(discoveryPrefix)) {}

  const std::string& Prefix() const { return FPrefix; }
  const std::string& DiscoveryPrefix() const { return FDiscoveryPrefix; }

  std::string BridgeStatus() const { return FPrefix + "/bridge/status"; }
  std::string HomeAssistantStatus() const { return FDiscoveryPrefix + "/status"; }
  std::string Status(const std::string& id) const { return FPrefix + "/" + id + "/status"; }
  std::string Info(const std::string& id) const { return FPrefix + "/" + id + "/info"; }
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

  // Nothing for a topic that is not a command topic under the prefix.
  std::optional<TCommandTopic> ParseCommand(const std::string& topic) const;

 private:
  std::string FPrefix;
  std::string FDiscoveryPrefix;
};

// set: ON, OFF or TOGGLE (any case, blanks around ignored).
enum class TSetAction { saOn, saOff, saToggle };
std::optional<TSetAction> ParseSetPayload(const std::string& payload);

// reset: empty (or blank) for the default seconds, else as ParseResetSeconds takes them.
TResetSeconds ParseResetPayload(const std::string& payload);
