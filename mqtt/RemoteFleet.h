// The modules of other instances on the broker, for this instance's API, page and twinlinkctl:
// what their owners retain (info, status, channel states, owner) as views, and their commands as
// requests to the owner (PREFIX/ID/request, MQTT 5, correlation data) answered on this instance's
// response topic. An owner that is offline, or silent past the bound, leaves the command not
// acknowledged (an offline module). The MQTT front-end hands on what the broker says.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet/RemoteModules.h"
#include "mqtt/BrokerLink.h"
#include "mqtt/Owners.h"
#include "mqtt/Topics.h"
#include "platform/Timer.h"

class TFleet;

class TRemoteFleet : public TRemoteModules {
 public:
  // How long an owner may take to answer, beyond a power cycle's own seconds.
  static constexpr int ANSWER_MS = 15000;

  TRemoteFleet(TFleet& fleet, TBrokerLink& broker, const TTopics& topics, const TOwners& owners,
               TTimerFactory timers);
  ~TRemoteFleet() override;
  TRemoteFleet(const TRemoteFleet&) = delete;
  TRemoteFleet& operator=(const TRemoteFleet&) = delete;

  // A retained value of a module's topics; true when the topic was one of them.
  bool Told(const std::string& topic, const std::string& payload);
  // The owner of id changed, or an instance came or went: the views change.
  void Changed(const std::string& id);
  void InstanceChanged(const std::string& instance, bool online);
  // An answer on this instance's response topic.
  void Answered(const std::string& correlation, const std::string& payload);

  const std::string& Instance() const override { return FOwners.Instance(); }
  std::vector<TModuleView> Modules() const override;
  std::optional<TModuleView> Module(const std::string& id) const override;
  void Command(const std::string& id, const TChannelCommand& command, TCommandDone done) override;
  void Read(const std::string& id, TCommandDone done) override;

 private:
  struct TPending {
    TCommandDone Done;
    std::string Id;
    std::string Owner;
    std::unique_ptr<TTimer> Timer;
  };

  // Another live or offline instance's: not one of the fleet's members, or one standing by.
  bool Remote(const std::string& id) const;
  TModuleView View(const std::string& id, const TModuleView& told) const;
  void Ask(const std::string& id, const std::string& payload, int64_t waitMs, TCommandDone done);
  void End(const std::string& correlation, TCommandResult result, const std::string& error);
  void Tell(const std::string& id);
  // The asking instance's own record of a switch that ran on another's module.
  void Audit(const std::string& id, const TChannelCommand& command, const std::string& owner,
             TCommandResult result, const std::string& error);

  TFleet& FFleet;
  TBrokerLink& FBroker;
  const TTopics& FTopics;
  const TOwners& FOwners;
  TTimerFactory FTimers;
  std::map<std::string, TModuleView> FTold;  // by ID, as the broker told
  std::map<std::string, TPending> FPending;  // by correlation data
  uint64_t FNext = 0;
};
