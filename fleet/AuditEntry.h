// One entry of the audit: a switch of a module's channel, who asked for it and how it ended. The
// fleet tells it on its hub (fkAudit); the log, the audit ring, the API, MQTT and twinlinkctl
// write and read it with these functions, so that it reads the same everywhere.
#pragma once

#include <QJsonObject>
#include <cstdint>
#include <optional>
#include <string>

#include "session/Origin.h"

struct TAuditEntry {
  int64_t Time = 0;          // when it ended, milliseconds since the epoch
  std::string Module{};      // the module's ID then
  int Channel = 0;           // 0 or 1
  std::string Action{};      // "on", "off", "toggle" or "reset"
  std::optional<bool> On{};  // the level a toggle drove, when it ran
  int Seconds = 0;           // a reset's off time
  bool Ok = false;
  std::string Error{};  // why not, when not Ok
  TOrigin Origin{};
  friend bool operator==(const TAuditEntry&, const TAuditEntry&) = default;
};

// "by alice (twinlinkctl, socket)"; "by unknown" when nobody was named.
std::string OriginText(const TOrigin& origin);
// "ch1 off by alice (twinlinkctl, socket): ok", the result's text when it failed: what follows
// the module in the log's line and in twinlinkctl's.
std::string AuditText(const TAuditEntry& entry);
// {"time": "2027-01-15T08:00:00.123Z", "module", "channel": 1, "action", "on": null|bool,
//  "seconds": null|N, "ok", "result": "ok"|error, "who", "via", "detail"}
QJsonObject AuditJson(const TAuditEntry& entry);
// Such an object read back; none when it is not one.
std::optional<TAuditEntry> AuditOfJson(const QJsonObject& object);
