// Every watchdog of the settings, as the front-ends see them (TWatchdogsApi). The checks share
// one network access manager; the first checks are spread over the interval so that a large
// fleet's checks don't all start at once.
#pragma once

#include <QNetworkAccessManager>
#include <memory>
#include <vector>

#include "watchdog/Watchdog.h"

class TWatchdogs : public TWatchdogsApi {
 public:
  TWatchdogs(const std::vector<TWatchdogSettings>& settings, TFleetApi& fleet, TMsClock steady,
             TMsClock wall);
  ~TWatchdogs() override;
  TWatchdogs(const TWatchdogs&) = delete;
  TWatchdogs& operator=(const TWatchdogs&) = delete;

  // Every change of a watchdog whose module is known, for MQTT (module ID, channel, view).
  std::function<void(const std::string& id, int channel, const TWatchdogView& view)> OnPublish;

  void Start();
  // No more checks or power cycles: the service is stopping.
  void Stop();

  std::vector<TWatchdogView> Watchdogs() const override;
  std::optional<TWatchdogView> Watchdog(const std::string& name) const override;
  bool Act(const std::string& name, TWatchdogAction action) override;

 private:
  void Changed(TWatchdog& watchdog);

  QNetworkAccessManager FNetwork;
  std::vector<std::unique_ptr<TWatchdog>> FWatchdogs;
};
