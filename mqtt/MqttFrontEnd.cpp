#include "mqtt/MqttFrontEnd.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

#include "fleet/Fleet.h"
#include "fleet/FleetModule.h"
#include "fleet/ModuleJson.h"
#include "log/LogQuote.h"
#include "mqtt/MqttLog.h"
#include "mqtt/Payloads.h"
#include "platform/QtTimer.h"
#include "platform/TimeFormat.h"
#include "session/ModuleSession.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
}  // namespace

TMqttFrontEnd::TMqttFrontEnd(TFleet& fleet, TBrokerLink& broker, TTopics topics,
                             TInstanceFacts facts)
    : FFleet(fleet),
      FBroker(broker),
      FTopics(std::move(topics)),
      FFacts(std::move(facts)),
      FOwners(FTopics.Instance()) {
  FRetained[FTopics.OwnStatus()] = "online";
  if (Federated()) {
    FInfoWait = (FFacts.Timers ? FFacts.Timers : TQtTimer::Factory())();
    FInfoWait->OnTimeout = [this] {
      if (!std::exchange(FInfoDue, false)) return;
      PublishInstanceInfo();
    };
  }
  PublishInstanceInfo();
  FBroker.OnDisconnected = [this] {
    FSynced = false;
    // Without the broker nothing is known of the others: hold what is held, take nothing.
    FOwners.ForgetStatuses();
    for (auto& [id, role] : FRoles) role->Desynced();
  };
  if (Federated())
    FRemote = std::make_unique<TRemoteFleet>(FFleet, FBroker, FTopics, FOwners,
                                             FFacts.Timers ? FFacts.Timers : TQtTimer::Factory());
  if (Federated())
    FBroker.OnRequest = [this](const std::string& topic, const std::string& payload,
                               const TResponseTo& to) { Request(topic, payload, to); };
  FSubscription = FFleet.Events().Subscribe([this](const TFleetEvent& event) { Told(event); });
  FBroker.OnConnected = [this] { BrokerConnected(); };
  FBroker.OnMessage = [this](const std::string& topic, const std::string& payload, bool retained) {
    Message(topic, payload, retained);
  };
  if (FBroker.Connected()) BrokerConnected();
}

TMqttFrontEnd::~TMqttFrontEnd() {
  FBroker.OnConnected = nullptr;
  FBroker.OnDisconnected = nullptr;
  FBroker.OnRequest = nullptr;
  FBroker.OnMessage = nullptr;
}

void TMqttFrontEnd::Publish(const std::string& topic, const std::string& payload, bool retained) {
  if (retained) FRetained[topic] = payload;
  if (FBroker.Connected()) FBroker.Publish(topic, payload, retained);
}

void TMqttFrontEnd::Shutdown() {
  Publish(FTopics.OwnStatus(), "offline", true);
}

void TMqttFrontEnd::Told(const TFleetEvent& event) {
  if (!event.Module) return;  // not a module yet: nothing on the broker
  const TFleetModule& module = *event.Module;
  if (Federated() && event.Kind != TFleetEventKind::fkInfo && !FOwners.OwnedHere(event.Id))
    return;  // held by another instance, which publishes it
  switch (event.Kind) {
    case TFleetEventKind::fkInfo:
      PublishInstanceInfo();
      if (Federated()) {
        if (FSynced) {
          RoleOf(event.Id).Synced();
          TellListing(event.Id);
        }
        // Another instance's module: its owner publishes it.
        if (!FOwners.OwnedHere(event.Id)) return;
      }
      return PublishInfo(module);
    case TFleetEventKind::fkState:
      if (const auto on = module.Link().On(event.Channel))
        Publish(FTopics.Channel(event.Id, event.Channel, "state"), *on ? "ON" : "OFF", true);
      return;
    case TFleetEventKind::fkStatus:
      PublishInstanceInfo();
      return Publish(FTopics.Status(event.Id), module.Usable() ? "online" : "offline", true);
    case TFleetEventKind::fkCycle:
      return PublishCycle(module, event.Channel);
    case TFleetEventKind::fkWithdrawn:
      Withdraw(event.Id);
      return PublishInstanceInfo();
    case TFleetEventKind::fkError:
      return Publish(FTopics.Error(event.Id), event.Text, false);
    case TFleetEventKind::fkAudit:
      return Publish(FTopics.Audit(event.Id), JsonText(AuditJson(event.Audit)), false);
    default:
      return;
  }
}

void TMqttFrontEnd::PublishInfo(const TFleetModule& module) {
  const TModuleIdentity& identity = module.Identity();
  const TModuleLink& link = module.Link();
  const std::string configuration = link.Configuration();
  Publish(FTopics.Info(identity.Id), InfoJson(identity, configuration, link.Code(), module.Lent()),
          true);
  // The discovery configs change only with the configuration (the model) and the identity.
  for (int channel = 0; channel < 2; ++channel) {
    const std::pair<std::string, std::string> configs[] = {
        {FTopics.SwitchConfig(identity.Id, channel),
         SwitchConfigJson(FTopics, identity, channel, configuration)},
        {FTopics.ButtonConfig(identity.Id, channel),
         ButtonConfigJson(FTopics, identity, channel, configuration)}};
    for (const auto& [topic, payload] : configs) {
      const auto kept = FRetained.find(topic);
      if (kept == FRetained.end() || kept->second != payload) Publish(topic, payload, true);
    }
  }
  if (module.Usable())
    for (int channel = 0; channel < 2; ++channel)
      Publish(FTopics.Channel(identity.Id, channel, "mode"), ModeText(link.Mode(channel)), true);
}

void TMqttFrontEnd::PublishInstanceInfo() {
  if (FTopics.Instance().empty()) return;
  // The modules this instance owns and reaches: one it owns but can't reach, it has lost, and a
  // standby may have better luck. A lent module is not lost.
  std::vector<std::string> ids;
  for (const TFleetModule* module : FFleet.Members()) {
    const std::string& id = module->Identity().Id;
    if (id.empty() || !FOwners.OwnedHere(id)) continue;
    const bool reached = module->Usable() || module->Lent();
    if (reached) ids.push_back(id);
    if (const auto role = FRoles.find(id); role != FRoles.end()) role->second->Reached(reached);
  }
  std::sort(ids.begin(), ids.end());
  const std::string topic = FTopics.InstanceInfo(FTopics.Instance());
  const std::string payload = InstanceInfoJson(FFacts.Version, FFacts.ApiUrl, ids);
  const auto kept = FRetained.find(topic);
  if (kept != FRetained.end() && kept->second == payload) return;
  if (FInfoWait->Active()) {
    FInfoDue = true;
    return;
  }
  Publish(topic, payload, true);
  FInfoWait->Start(INFO_EVERY_MS);
}

void TMqttFrontEnd::PublishCycle(const TFleetModule& module, int channel) {
  const std::string topic = FTopics.Channel(module.Identity().Id, channel, "cycle");
  const auto cycle = module.Cycle(channel);
  if (!cycle) return Publish(topic, "", true);
  const QJsonObject json{{"due", QString::fromStdString(UtcText(cycle->DueUtcMs))},
                         {"restore", cycle->RestoreOn ? "on" : "off"},
                         {"seconds", cycle->Seconds}};
  Publish(topic, JsonText(json), true);
}

void TMqttFrontEnd::Withdraw(const std::string& id) {
  // Empty retained payloads: the broker forgets them.
  std::vector<std::string> topics{FTopics.Info(id), FTopics.Status(id)};
  for (int channel = 0; channel < 2; ++channel) {
    topics.push_back(FTopics.Channel(id, channel, "state"));
    topics.push_back(FTopics.Channel(id, channel, "mode"));
    topics.push_back(FTopics.SwitchConfig(id, channel));
    topics.push_back(FTopics.ButtonConfig(id, channel));
    topics.push_back(FTopics.Channel(id, channel, "cycle"));
  }
  for (const std::string& topic : topics) Publish(topic, "", true);
  if (Federated() && FOwners.OwnedHere(id)) {
    FOwners.Forget(id);
    if (FBroker.Connected()) FBroker.Publish(FTopics.Owner(id), "", true);
  }
}

void TMqttFrontEnd::BrokerConnected() {
  qCInfo(lcMqtt) << "connected; subscribing and publishing" << FRetained.size()
                 << "retained values";
  for (const std::string& filter : {FTopics.SetFilter(), FTopics.ResetFilter(),
                                    FTopics.ReadFilter(), FTopics.HomeAssistantStatus()})
    FBroker.Subscribe(filter);
  if (Federated()) {
    for (const std::string& filter :
         {FTopics.OwnerFilter(), FTopics.InstanceStatusFilter(), FTopics.RequestFilter(),
          FTopics.InfoFilter(), FTopics.StatusFilter(), FTopics.StateFilter(), FTopics.ModeFilter(),
          FTopics.CycleFilter(), FTopics.InstanceInfoFilter(), FTopics.Response(), FTopics.Sync()})
      FBroker.Subscribe(filter);
  }
  if (!Federated()) return RepublishAll();
  // The modules' values wait for the sync: another instance may have claimed one meanwhile (a
  // split broker link), and a stale copy must not overwrite what its owner published. The
  // instance's own status and info go at once: the info says what it holds now, so that an
  // instance that took a module over meanwhile sees it was held twice.
  for (const std::string& own : {FTopics.OwnStatus(), FTopics.InstanceInfo(FTopics.Instance())})
    if (const auto kept = FRetained.find(own); kept != FRetained.end())
      FBroker.Publish(own, kept->second, true);
  // Comes back after the retained values of the subscriptions above.
  FBroker.Publish(FTopics.Sync(), "", false);
}

void TMqttFrontEnd::Synced() {
  FSynced = true;
  for (const TFleetModule* module : FFleet.Members()) {
    const std::string& id = module->Identity().Id;
    if (id.empty()) continue;
    RoleOf(id).Synced();
    TellListing(id);
    // Again after a broker that lost its retained values.
    if (FOwners.OwnedHere(id))
      FBroker.Publish(FTopics.Owner(id), ClaimJson(FOwners.Owner(id)), true);
  }
  // Only what this instance still holds: the modules it let go were forgotten.
  RepublishAll();
}

void TMqttFrontEnd::ForgetRetained(const std::string& id) {
  const std::string below = FTopics.Prefix() + "/" + id + "/";
  std::erase_if(FRetained, [&](const auto& kept) { return kept.first.starts_with(below); });
  for (int channel = 0; channel < 2; ++channel) {
    FRetained.erase(FTopics.SwitchConfig(id, channel));
    FRetained.erase(FTopics.ButtonConfig(id, channel));
  }
}

TModuleRole& TMqttFrontEnd::RoleOf(const std::string& id) {
  auto& role = FRoles[id];
  if (role) return *role;
  TRoleActions actions;
  actions.Hold = [this, id] {
    qCInfo(lcMqtt).noquote() << Q(id + ": claimed, held here");
    FFleet.Stand(id, false, Promised(id));
    PublishInstanceInfo();
  };
  actions.LetGo = [this, id] {
    const std::string owner = FOwners.Owner(id).Instance;
    const TFleetModule* member = FFleet.Member(id);
    if (member && !member->Standing())
      // Claimed by another while connected here: the broker link was split, or the claims crossed.
      qCWarning(lcMqtt).noquote() << Q(id + ": held here and by " + owner +
                                       ", whose claim wins; handing it over");
    qCInfo(lcMqtt).noquote() << Q(id + ": standby for " + owner);
    // Its owner publishes it now: no copy of ours goes out again.
    ForgetRetained(id);
    FFleet.Stand(id, true);
    PublishInstanceInfo();
  };
  actions.Claim = [this, id](const TClaim& claim) {
    FBroker.Publish(FTopics.Owner(id), ClaimJson(claim), true);
  };
  role = std::make_unique<TModuleRole>(id, FOwners,
                                       FFacts.Timers ? FFacts.Timers : TQtTimer::Factory(),
                                       FFacts.TakeoverMs, std::move(actions));
  return *role;
}

std::vector<TRecordedCycle> TMqttFrontEnd::Promised(const std::string& id) const {
  std::vector<TRecordedCycle> cycles;
  for (int channel = 0; channel < 2; ++channel) {
    const auto kept = FPromised.find(FTopics.Channel(id, channel, "cycle"));
    if (kept == FPromised.end() || kept->second.empty()) continue;
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(kept->second)).object();
    const auto due = UtcMs(json["due"].toString().toStdString());
    if (!due) continue;
    cycles.push_back({channel, json["restore"].toString() == "on", json["seconds"].toInt(), *due});
  }
  return cycles;
}

void TMqttFrontEnd::RepublishAll() {
  // The service's own status first: Home Assistant then sees each module's values as it comes.
  const auto own = FRetained.find(FTopics.OwnStatus());
  FBroker.Publish(own->first, own->second, true);
  for (const auto& [topic, payload] : FRetained)
    if (topic != own->first) FBroker.Publish(topic, payload, true);
}

void TMqttFrontEnd::Request(const std::string& topic, const std::string& payload,
                            const TResponseTo& to) {
  if (topic == FTopics.Response()) return FRemote->Answered(to.Correlation, payload);
  const auto id = FTopics.ParseRequest(topic);
  // Another instance's module: its owner answers.
  if (!id || !FOwners.OwnedHere(*id) || !FFleet.Member(*id)) return;
  const std::string key = to.Topic + "\n" + to.Correlation;
  const TResponseTo back{"", to.Correlation};
  std::string answer;
  switch (FRequests.Begin(key, answer)) {
    case TRecentRequests::TSeen::rsRunning:
      return;
    case TRecentRequests::TSeen::rsAnswered:
      return FBroker.PublishTo(to.Topic, answer, back);
    case TRecentRequests::TSeen::rsNew:
      break;
  }
  std::string error;
  auto request = ParseRequest(payload, error);
  const auto done = [this, id = *id, key, topic = to.Topic, back](TCommandResult result,
                                                                  const std::string& why) {
    TRemoteAnswer reply{result, why, {}};
    if (const auto module = FFleet.Module(id))
      reply.Module = JsonText(ModuleJson(*module, TModuleJsonForm::mjService));
    const std::string text = AnswerJson(reply);
    FRequests.Answered(key, text);
    FBroker.PublishTo(topic, text, back);
  };
  if (!request) return done(TCommandResult::crBadRequest, error);
  if (request->Read) return FFleet.Read(*id, done);
  // Who asked, and through which instance: the audit names both.
  request->Command.Origin = Relayed(request->Command.Origin, request->Asker, FTopics.Instance());
  FFleet.Command(*id, request->Command, done);
}

void TMqttFrontEnd::OwnerMessage(const std::string& id, const std::string& payload) {
  const auto claim = ParseClaim(payload);
  if (!claim) return;  // forgotten, or not a claim
  if (!FOwners.Seen(id, *claim)) return;
  FRemote->Changed(id);
  const auto role = FRoles.find(id);
  if (role != FRoles.end()) role->second->Changed();
  TellListing(id);
}

void TMqttFrontEnd::InstanceInfoMessage(const std::string& instance, const std::string& payload) {
  if (instance == FTopics.Instance()) return;
  const auto modules = InstanceModulesOfJson(payload);
  if (!modules) {
    FListed.erase(instance);  // gone, or not an info: nothing is known of what it reaches
    return;
  }
  FListed[instance] = {modules->begin(), modules->end()};
  // A live instance that lists a module held here: both held it while the broker link was split
  // (the other hands it over once it sees the winning claim). A dead one's info is only stale.
  if (FOwners.Online(instance))
    for (const std::string& id : *modules) {
      const TFleetModule* member = FFleet.Member(id);
      if (member && !member->Standing() && FOwners.OwnedHere(id))
        qCWarning(lcMqtt).noquote()
            << Q(id + ": held here and by " + instance + ", whose info lists it too");
    }
  for (const auto& [id, role] : FRoles)
    if (FOwners.Owner(id).Instance == instance) TellListing(id);
}

void TMqttFrontEnd::TellListing(const std::string& id) {
  const auto role = FRoles.find(id);
  const std::string owner = FOwners.Owner(id).Instance;
  const auto listed = FListed.find(owner);
  if (role == FRoles.end() || owner == FTopics.Instance() || listed == FListed.end()) return;
  if (listed->second.count(id))
    role->second->OwnerHolds();
  else
    role->second->OwnerLost();
}

void TMqttFrontEnd::Message(const std::string& topic, const std::string& payload, bool retained) {
  if (topic == FTopics.HomeAssistantStatus()) {
    if (payload == "online") {
      qCInfo(lcMqtt) << "Home Assistant is online: publishing discovery and states again";
      RepublishAll();
    }
    return;
  }
  if (Federated()) {
    if (topic == FTopics.Sync()) return Synced();
    if (const auto id = FTopics.ParseOwner(topic)) return OwnerMessage(*id, payload);
    if (const auto name = FTopics.ParseInstanceStatus(topic)) {
      FOwners.Status(*name, payload == "online");
      for (auto& [id, role] : FRoles) role->Changed();
      return FRemote->InstanceChanged(*name, payload == "online");
    }
    if (const auto name = FTopics.ParseInstanceInfo(topic))
      return InstanceInfoMessage(*name, payload);
    const auto place = FTopics.ParseModuleTopic(topic);
    if (place && place->Leaf == "cycle") {
      FPromised[topic] = payload;  // what a standby finishes when it takes over
      return;
    }
    if (FRemote->Told(topic, payload)) return;
  }
  const auto command = FTopics.ParseCommand(topic);
  if (!command) return;
  if (retained) {
    // Kept by the broker, it would run again at every start of the service and every return of
    // the broker: nobody sent it now.
    return Refuse(command->Id, "retained command on " + topic +
                                   " ignored: publish commands without the retain flag");
  }
  if (TFleetModule* module = FFleet.Member(command->Id))
    return Command(*module, topic, *command, payload);
  // Another instance's, perhaps: not ours to answer.
  if (Federated()) return;
  const std::string reason = "unknown module " + LogQuoted(command->Id);
  qCWarning(lcMqtt).noquote() << Q(reason + " (" + LogQuoted(topic) + ")");
  Publish(FTopics.Error(command->Id), reason, false);
}

void TMqttFrontEnd::Command(TFleetModule& module, const std::string& name,
                            const TCommandTopic& topic, const std::string& payload) {
  const std::string& id = module.Identity().Id;
  if (!topic.Error.empty()) return Refuse(id, topic.Error);
  if (topic.Kind == TCommandKind::ckRead) return module.SubmitRead(nullptr);
  TChannelCommand command;
  command.Channel = topic.Channel;
  command.Origin = {"mqtt", "", name};
  if (topic.Kind == TCommandKind::ckSet) {
    const auto action = ParseSetPayload(payload);
    if (!action)
      return Refuse(id, "set: unknown payload " + LogQuoted(payload) + " (ON, OFF or TOGGLE)");
    command.Action = *action == TSetAction::saOn    ? TChannelAction::caOn
                     : *action == TSetAction::saOff ? TChannelAction::caOff
                                                    : TChannelAction::caToggle;
  } else {
    const TResetSeconds seconds = ParseResetPayload(payload);
    if (!seconds.Valid()) return Refuse(id, "reset: " + LogQuoted(payload) + ": " + seconds.Error);
    command.Action = TChannelAction::caReset;
    command.Seconds = seconds.Seconds;
  }
  // Nobody waits for it: a failure comes back as the module's error event.
  module.Submit(command, nullptr);
}

void TMqttFrontEnd::Refuse(const std::string& id, const std::string& reason) {
  qCWarning(lcMqtt).noquote() << Q(id + ": " + reason);
  Publish(FTopics.Error(id), reason, false);
}
