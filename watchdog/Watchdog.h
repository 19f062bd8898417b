// One watched channel at work: its check every interval, its rules (TWatchdogMachine), and its
// power cycle put on the module's queue like any front-end's command. What it sees of the
// channel is read from the fleet before each check and again before its outcome counts, and
// whenever the fleet tells that the module changed (an operator's switch pauses it at once).
#pragma once

#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fleet/FleetApi.h"
#include "watchdog/WatchdogApi.h"
#include "watchdog/WatchdogChecks.h"
#include "watchdog/WatchdogMachine.h"
#include "watchdog/WatchdogSettings.h"

using TMsClock = std::function<int64_t()>;

class TWatchdog {
 public:
  // check: empty when it can't be made here (why says so): the watchdog then never starts.
  TWatchdog(TWatchdogSettings settings, TFleetApi& fleet, std::unique_ptr<TWatchdogCheck> check,
            const std::string& why, TMsClock steady, TMsClock wall);
  ~TWatchdog();
  TWatchdog(const TWatchdog&) = delete;
  TWatchdog& operator=(const TWatchdog&) = delete;

  std::function<void()> OnChanged;

  // The first check after firstMs, then one every interval.
  void Start(int64_t firstMs);
  void Stop();
  void Act(TWatchdogAction action);
  TWatchdogView View() const;
  const TWatchdogSettings& Settings() const { return FSettings; }
  // The module's ID once the fleet knows it.
  const std::string& ModuleId() const { return FId; }

 private:
  void Tick();
  // Reads the channel and pauses or resumes the rules; false when the module is not known.
  bool Look();
  void Cycle();
  void Log(const std::string& line) const;

  TWatchdogSettings FSettings;
  TFleetApi& FFleet;
  std::unique_ptr<TWatchdogCheck> FCheck;
  TMsClock FSteady;
  TMsClock FWall;
  TWatchdogMachine FMachine;
  QTimer FTimer;
  std::string FId;
  bool FChecking = false;
  bool FStopped = false;
  bool FUnknownLogged = false;
  std::optional<int64_t> FLastCheck;
  std::optional<int64_t> FLastCycle;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  TEventHub::TSubscription FSubscription;  // last: ends first
};
