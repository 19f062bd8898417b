/*
 * Builds one TWatchdog per settings entry, with its targets' checks joined into one, forwards each
 * watchdog's changes to publishing and to front-ends, and finds watchdogs by name.
 */
#include "watchdog/Watchdogs.h"

TWatchdogs::TWatchdogs(const std::vector<TWatchdogSettings>& settings, TFleetApi& fleet,
                       TMsClock steady, TMsClock wall) {
  for (const TWatchdogSettings& each : settings) {
    std::vector<std::unique_ptr<TWatchdogCheck>> checks;
    std::string why;
    for (const TWatchdogTarget& target : each.Targets) {
      // A target that yields no check drops all of this watchdog's checks, so the watchdog gets
      // none, with why as the reason.
      auto check = MakeCheck(target, FNetwork, why);
      if (!check) {
        checks.clear();
        break;
      }
      checks.push_back(std::move(check));
    }
    auto watchdog = std::make_unique<TWatchdog>(
        each, fleet, checks.empty() ? nullptr : MakeAnyCheck(std::move(checks)), why, steady, wall);
    TWatchdog* raw = watchdog.get();
    // The raw pointer stays valid because the unique_ptr keeps the watchdog's address when the
    // vector grows.
    watchdog->OnChanged = [this, raw] { Changed(*raw); };
    FWatchdogs.push_back(std::move(watchdog));
  }
}

TWatchdogs::~TWatchdogs() {
  // The callbacks are dropped before the watchdogs are destroyed, so none reaches this object.
  for (const auto& watchdog : FWatchdogs) watchdog->OnChanged = nullptr;
}

void TWatchdogs::Start() {
  const int64_t count = static_cast<int64_t>(FWatchdogs.size());
  for (int64_t i = 0; i < count; ++i) {
    TWatchdog& watchdog = *FWatchdogs[static_cast<size_t>(i)];
    // This staggers the first checks: three watchdogs of 30000 ms start at 0, 10000 and 20000 ms.
    watchdog.Start(watchdog.Settings().IntervalMs * i / std::max<int64_t>(count, 1));
  }
}

void TWatchdogs::Stop() {
  for (const auto& watchdog : FWatchdogs) watchdog->Stop();
}

std::vector<TWatchdogView> TWatchdogs::Watchdogs() const {
  std::vector<TWatchdogView> views;
  for (const auto& watchdog : FWatchdogs) views.push_back(watchdog->View());
  return views;
}

std::optional<TWatchdogView> TWatchdogs::Watchdog(const std::string& name) const {
  // With duplicate names, only the first one counts.
  for (const auto& watchdog : FWatchdogs)
    if (watchdog->Settings().Name == name) return watchdog->View();
  return std::nullopt;
}

bool TWatchdogs::Act(const std::string& name, TWatchdogAction action) {
  for (const auto& watchdog : FWatchdogs)
    if (watchdog->Settings().Name == name) {
      watchdog->Act(action);
      return true;
    }
  return false;
}

void TWatchdogs::Changed(TWatchdog& watchdog) {
  if (OnPublish && !watchdog.ModuleId().empty())
    OnPublish(watchdog.ModuleId(), watchdog.Settings().Channel, watchdog.View());
  if (OnWatchdogChanged) OnWatchdogChanged(watchdog.Settings().Name);
}
