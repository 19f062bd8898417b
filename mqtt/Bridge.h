// The bridge: the modules by ID, the broker, and the retained values between them. Every
// retained value is kept here, so that a broker that returns and a Home Assistant that
// announces itself get everything again; what can't be sent while the broker is away is sent
// as its current value once it is back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mqtt/BridgeModule.h"
#include "mqtt/BridgeOutput.h"
#include "mqtt/BrokerLink.h"
#include "mqtt/ModuleBridge.h"
#include "mqtt/Topics.h"
#include "platform/WindowPort.h"

class TBridge : public TBridgeOutput {
 public:
  using TModuleFactory = std::function<std::unique_ptr<TBridgeModule>(const TModuleIdentity&)>;
  using TPortFactory =
      std::function<std::unique_ptr<TWindowPort>(std::function<void(TMessage&)> dispatch)>;

  TBridge(TTopics topics, TBrokerLink* broker, TModuleFactory modules, TPortFactory ports);
  ~TBridge() override;
  TBridge(const TBridge&) = delete;
  TBridge& operator=(const TBridge&) = delete;

  // Adds and starts a module; null when its ID, or its address and port, is taken already.
  TModuleBridge* Add(TModuleIdentity identity);
  TModuleBridge* Find(const std::string& id);
  TModuleBridge* FindAddress(const std::string& address, int port);
  size_t ModuleCount() const { return FModules.size(); }
  std::vector<TModuleBridge*> Modules();

  // TBridgeOutput
  void Publish(const std::string& topic, const std::string& payload, bool retained) override;

  // Restores running power cycles first; true once none is left (call again to wait).
  bool RestoreAll();
  // Stops the modules and publishes them and the bridge offline.
  void Shutdown();

  const std::map<std::string, std::string>& Retained() const { return FRetained; }
  const TTopics& Topics() const { return FTopics; }

 private:
  struct TEntry {
    std::unique_ptr<TWindowPort> Port;  // first: outlives the module's use of it
    std::unique_ptr<TModuleBridge> Bridge;
  };

  void BrokerConnected();
  void Message(const std::string& topic, const std::string& payload);
  void RepublishAll();

  TTopics FTopics;
  TBrokerLink* FBroker;
  TModuleFactory FModuleFactory;
  TPortFactory FPortFactory;
  std::map<std::string, std::string> FRetained;
  std::vector<std::unique_ptr<TEntry>> FModules;
  bool FShutDown = false;
};
