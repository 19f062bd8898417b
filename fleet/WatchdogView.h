// What a watchdog shows of itself: kept beside the module model, so that one JSON writer
// (fleet/ModuleJson.h) writes both for the API, the events and MQTT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TWatchdogView {
  std::string Name;
  std::string Module;  // the module's ID once the fleet knows it, else the text of the settings
  int Channel = 0;     // 0 or 1, shown as 1 or 2
  bool Enabled = true;
  std::string State;  // "disabled", "arming", "armed", "failing", "cycling", "grace", "paused",
                      // "gave-up"
  int Failures = 0;
  int FailuresNeeded = 0;
  int64_t Cycles = 0;                     // power cycles the module acknowledged, since start
  std::optional<int64_t> LastCheck;       // milliseconds since the epoch (UTC)
  std::optional<std::string> LastResult;  // "ok", "failed", "cant-check"
  std::optional<int64_t> LastCycle;
};
