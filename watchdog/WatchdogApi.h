// What the service's front-ends see of the watchdogs: each one as a value, and the operator's
// three actions. The API, MQTT, the events, the page and the metrics are written against this
// alone, so a front-end is tested with a fake.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fleet/WatchdogView.h"

// Every state a watchdog can be in, as the views and the metrics name them.
inline constexpr std::array<const char*, 8> WATCHDOG_STATES = {
    "disabled", "arming", "armed", "failing", "cycling", "grace", "paused", "gave-up"};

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
