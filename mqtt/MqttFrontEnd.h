// The fleet on an MQTT broker: each module's info, status, modes, states and power cycles as
// retained topics, Home Assistant's discovery configs, and the set, reset and read commands.
// Each switch that ended, from whichever front-end, goes to ID/audit as JSON, not retained (the
// state topics stay as Home Assistant reads them). Every retained value is kept here, so that a
// broker that returns and a Home Assistant that announces itself get everything again; what can't
// be sent while the broker is away is sent as its current value once it is back. Retained messages
// on command topics are never acted on: they would run again at every start.
//
// One of several instances on the broker (an instance name) claims each module it holds at
// PREFIX/ID/owner (fleet/Claim.h) once it has read the claims retained there, and stays silent
// on modules it doesn't hold. docs/federation.md tells the whole of it.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fleet/EventHub.h"
#include "fleet/StateFolder.h"
#include "mqtt/BrokerLink.h"
#include "mqtt/ModuleRole.h"
#include "mqtt/Owners.h"
#include "mqtt/RemoteFleet.h"
#include "mqtt/Requests.h"
#include "mqtt/Topics.h"

class TFleet;
class TFleetModule;

// What an instance tells of itself besides its modules (only with an instance name).
struct TInstanceFacts {
  std::string Version;
  std::string ApiUrl;          // the TCP listener's URL; empty without one
  TTimerFactory Timers;        // for requests to other instances; empty: Qt's
  int64_t TakeoverMs = 10000;  // [mqtt] takeover-after
};

class TMqttFrontEnd {
 public:
  TMqttFrontEnd(TFleet& fleet, TBrokerLink& broker, TTopics topics, TInstanceFacts facts = {});
  ~TMqttFrontEnd();
  TMqttFrontEnd(const TMqttFrontEnd&) = delete;
  TMqttFrontEnd& operator=(const TMqttFrontEnd&) = delete;

  // Kept when retained, sent while the broker is there.
  void Publish(const std::string& topic, const std::string& payload, bool retained);
  // The service's own status offline: after the fleet's Shutdown, before the broker's close.
  void Shutdown();

  const std::map<std::string, std::string>& Retained() const { return FRetained; }
  const TTopics& Topics() const { return FTopics; }

 private:
  void Told(const TFleetEvent& event);
  void PublishInfo(const TFleetModule& module);
  // The instance's info again when the modules it owns changed.
  void PublishInstanceInfo();
  void PublishCycle(const TFleetModule& module, int channel);
  void Withdraw(const std::string& id);
  void BrokerConnected();
  void RepublishAll();
  // The retained values of a module another instance holds now: not sent again from here.
  void ForgetRetained(const std::string& id);
  void Message(const std::string& topic, const std::string& payload, bool retained);
  void Command(TFleetModule& module, const std::string& name, const TCommandTopic& topic,
               const std::string& payload);
  void Refuse(const std::string& id, const std::string& reason);
  // One of several instances: its claims, once the broker's retained ones are in.
  bool Federated() const { return !FTopics.Instance().empty(); }
  void Synced();
  // This instance's part in a module it lists (made at first).
  TModuleRole& RoleOf(const std::string& id);
  // The power cycles a module's owner published as running: a standby finishes them.
  std::vector<TRecordedCycle> Promised(const std::string& id) const;
  void OwnerMessage(const std::string& id, const std::string& payload);
  // An instance's info: the modules it reaches.
  void InstanceInfoMessage(const std::string& instance, const std::string& payload);
  // Whether id's owner, by its info, still has it: the role hears it.
  void TellListing(const std::string& id);
  // Another instance's command on a module this one owns: run once, answered when it ended.
  void Request(const std::string& topic, const std::string& payload, const TResponseTo& to);

  TFleet& FFleet;
  TBrokerLink& FBroker;
  TTopics FTopics;
  TInstanceFacts FFacts;
  TOwners FOwners;
  TRecentRequests FRequests;
  std::unique_ptr<TRemoteFleet> FRemote;
  std::map<std::string, std::unique_ptr<TModuleRole>> FRoles;  // by ID, of listed modules
  // Other instances' modules, with an instance name: the cycles their owners published, by topic,
  // and the modules each instance's info lists, by instance.
  std::map<std::string, std::string> FPromised;
  std::map<std::string, std::set<std::string>> FListed;
  // At most one instance info a second: a fleet connecting at start-up changes it once per
  // module, and each info lists them all.
  static constexpr int64_t INFO_EVERY_MS = 1000;
  std::unique_ptr<TTimer> FInfoWait;
  bool FInfoDue = false;  // changed while waiting: published at its end
  bool FSynced = false;   // the broker's retained claims and statuses are in since connecting
  std::map<std::string, std::string> FRetained;
  TEventHub::TSubscription FSubscription;
};
