// What the service's front-ends see of the watchdogs: each one as a value, and the operator's
// three actions. The API, MQTT, the events, the page and the metrics are written against this
// alone, so a front-end is tested with a fake.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Every state a watchdog can be in, as the views and the metrics name them.
inline constexpr std::array<const char*, 8> WATCHDOG_STATES = {
    "disabled", "arming", "armed", "failing", "cycling", "grace", "paused", "gave-up"};

struct TWatchdogView {
  std::string Name;
  std::string Module;  // the MQTT ID once the module is known, else the text of the settings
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

enum class TWatchdogAction { waEnable, waDisable, waClear };

class TWatchdogsApi {
 public:
  virtual ~TWatchdogsApi() = default;

  // A watchdog's view changed (state, counts or a check's result): set by a front-end.
  std::function<void(const std::string& name)> OnWatchdogChanged;

  virtual std::vector<TWatchdogView> Watchdogs() const = 0;
  virtual std::optional<TWatchdogView> Watchdog(const std::string& name) const = 0;
  // False for an unknown name. Enable and disable last until the service restarts.
  virtual bool Act(const std::string& name, TWatchdogAction action) = 0;
};
