// The fleet as the service's front-ends see it: the bridge's modules, each with its command
// queue, shown as values and driven through their queues. A module is named by its ID, its MAC,
// its stored name or ADDRESS:PORT.
#pragma once

#include "mqtt/Bridge.h"
#include "mqtt/ModuleStore.h"
#include "service/FleetApi.h"

class TFleet : public TFleetApi {
 public:
  TFleet(TBridge& bridge, TModuleStore& store);
  ~TFleet() override;
  TFleet(const TFleet&) = delete;
  TFleet& operator=(const TFleet&) = delete;

  std::vector<TModuleView> Modules() const override;
  std::optional<std::string> Find(const std::string& text) const override;
  std::optional<TModuleView> Module(const std::string& id) const override;
  void Command(const std::string& id, const TChannelCommand& command, TDone done) override;
  void Read(const std::string& id, TDone done) override;
  TCommandResult Rename(const std::string& id, const std::string& name) override;
  TCommandResult Lend(const std::string& id) override;
  void Return(const std::string& id) override;

 private:
  TBridge* FBridge;
  TModuleStore* FStore;
};

// What a front-end shows of one module.
TModuleView ModuleView(TServedModule& module);
