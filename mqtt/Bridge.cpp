#include "mqtt/Bridge.h"

#include "mqtt/BridgeLog.h"

TBridge::TBridge(TTopics topics, TBrokerLink* broker, TModuleFactory modules, TPortFactory ports)
    : FTopics(std::move(topics)),
      FBroker(broker),
      FModuleFactory(std::move(modules)),
      FPortFactory(std::move(ports)) {
  FRetained[FTopics.BridgeStatus()] = "online";
  FBroker->OnConnected = [this] { BrokerConnected(); };
  FBroker->OnMessage = [this](const std::string& topic, const std::string& payload) {
    Message(topic, payload);
  };
  if (FBroker->Connected()) BrokerConnected();
}

TBridge::~TBridge() {
  FBroker->OnConnected = nullptr;
  FBroker->OnMessage = nullptr;
  FModules.clear();
}

TModuleBridge* TBridge::Add(TModuleIdentity identity) {
  if (FShutDown || Find(identity.Id) || FindAddress(identity.Address, identity.Port))
    return nullptr;
  auto entry = std::make_unique<TEntry>();
  TEntry* raw = entry.get();
  entry->Port = FPortFactory([raw](TMessage& message) {
    if (raw->Bridge) raw->Bridge->Dispatch(message);
  });
  auto module = FModuleFactory(identity);
  qCInfo(lcBridge).noquote() << QString::fromStdString(
      "module " + identity.Id + " at " + identity.Address + ":" + std::to_string(identity.Port));
  entry->Bridge = std::make_unique<TModuleBridge>(std::move(identity), std::move(module),
                                                  entry->Port.get(), this, FTopics);
  FModules.push_back(std::move(entry));
  raw->Bridge->Start();
  return raw->Bridge.get();
}

TModuleBridge* TBridge::Find(const std::string& id) {
  for (const auto& entry : FModules)
    if (entry->Bridge->Identity().Id == id) return entry->Bridge.get();
  return nullptr;
}

TModuleBridge* TBridge::FindAddress(const std::string& address, int port) {
  for (const auto& entry : FModules) {
    const TModuleIdentity& identity = entry->Bridge->Identity();
    if (identity.Address == address && identity.Port == port) return entry->Bridge.get();
  }
  return nullptr;
}

std::vector<TModuleBridge*> TBridge::Modules() {
  std::vector<TModuleBridge*> modules;
  for (const auto& entry : FModules) modules.push_back(entry->Bridge.get());
  return modules;
}

void TBridge::Publish(const std::string& topic, const std::string& payload, bool retained) {
  if (retained) FRetained[topic] = payload;
  if (FBroker->Connected()) FBroker->Publish(topic, payload, retained);
}

void TBridge::BrokerConnected() {
  qCInfo(lcBroker) << "connected; subscribing and publishing" << FRetained.size()
                   << "retained values";
  for (const std::string& filter : {FTopics.SetFilter(), FTopics.ResetFilter(),
                                    FTopics.ReadFilter(), FTopics.HomeAssistantStatus()})
    FBroker->Subscribe(filter);
  RepublishAll();
}

void TBridge::RepublishAll() {
  // The bridge's own status first: Home Assistant then sees each module's values as it comes.
  const auto bridge = FRetained.find(FTopics.BridgeStatus());
  FBroker->Publish(bridge->first, bridge->second, true);
  for (const auto& [topic, payload] : FRetained)
    if (topic != bridge->first) FBroker->Publish(topic, payload, true);
}

void TBridge::Message(const std::string& topic, const std::string& payload) {
  if (topic == FTopics.HomeAssistantStatus()) {
    if (payload == "online") {
      qCInfo(lcBridge) << "Home Assistant is online: publishing discovery and states again";
      RepublishAll();
    }
    return;
  }
  const auto command = FTopics.ParseCommand(topic);
  if (!command) return;
  if (TModuleBridge* module = Find(command->Id)) return module->Command(*command, payload);
  const std::string reason = "unknown module " + LogQuoted(command->Id);
  qCWarning(lcBridge).noquote() << QString::fromStdString(reason + " (" + LogQuoted(topic) + ")");
  Publish(FTopics.Error(command->Id), reason, false);
}

bool TBridge::RestoreAll() {
  bool done = true;
  for (const auto& entry : FModules) {
    entry->Bridge->RestoreNow();
    if (entry->Bridge->PowerCycleRunning() && entry->Bridge->Module().Up()) done = false;
  }
  return done;
}

void TBridge::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  for (const auto& entry : FModules) entry->Bridge->Shutdown();
  Publish(FTopics.BridgeStatus(), "offline", true);
}
