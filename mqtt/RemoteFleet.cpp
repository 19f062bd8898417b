/*
 * Mirrors other instances' modules from their retained topics and forwards commands to their
 * owners as MQTT requests. Told folds info, status, state and mode messages into FTold. Remote
 * picks which entries are shown, and Tell raises a changed event for them. Command and Read go
 * through Ask, which records a pending entry with a timer under fresh correlation data. An answer,
 * a timeout or the owner going offline then ends that entry through End.
 */
#include "mqtt/RemoteFleet.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "fleet/Fleet.h"
#include "fleet/FleetModule.h"
#include "fleet/ModuleJson.h"
#include "mqtt/MqttLog.h"
#include "mqtt/Requests.h"
#include "session/ModuleSession.h"

namespace {
QJsonObject Object(const std::string& payload) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}
}  // namespace

TRemoteFleet::TRemoteFleet(TFleet& fleet, TBrokerLink& broker, const TTopics& topics,
                           const TOwners& owners, TTimerFactory timers)
    : FFleet(fleet), FBroker(broker), FTopics(topics), FOwners(owners), FTimers(std::move(timers)) {
  // Registers with the fleet; the destructor unregisters, so the fleet must still exist when this
  // is destroyed.
  FFleet.SetRemote(this);
}

TRemoteFleet::~TRemoteFleet() {
  FFleet.SetRemote(nullptr);
}

bool TRemoteFleet::Told(const std::string& topic, const std::string& payload) {
  const auto place = FTopics.ParseModuleTopic(topic);
  if (!place) return false;
  // Any module topic creates an entry, so a status or state that arrives before the info is kept.
  TModuleView& told = FTold[place->Id];
  told.Id = place->Id;
  if (place->Leaf == "info" && !payload.empty()) {
    // New info replaces the view but keeps the status and channels already told, because those
    // come on other topics. An empty info payload changes nothing.
    TModuleView info = ModuleOfJson(Object(payload));
    info.Id = place->Id;
    info.Online = told.Online;
    info.Channels = told.Channels;
    told = info;
  } else if (place->Leaf == "status") {
    told.Online = payload == "online";
  } else if (place->Leaf == "state" && (payload == "ON" || payload == "OFF")) {
    TChannelView& channel = told.Channels[static_cast<size_t>(place->Channel)];
    channel.On = payload == "ON";
    channel.State = StateText(DisplayFor(channel.Mode, channel.On));
  } else if (place->Leaf == "mode") {
    // The state's text follows the mode: "Opened Contact" for an NC channel that is on.
    TChannelView& channel = told.Channels[static_cast<size_t>(place->Channel)];
    channel.Mode = ModeOfText(payload);
    // The text is recomputed only when a state was already told, so a mode that arrives first does
    // not invent one.
    if (channel.State) channel.State = StateText(DisplayFor(channel.Mode, channel.On));
  }
  // The view is updated either way, but an event is raised only for modules currently shown as
  // remote.
  if (Remote(place->Id)) Tell(place->Id);
  return true;
}

void TRemoteFleet::Changed(const std::string& id) {
  if (FTold.count(id)) Tell(id);
}

void TRemoteFleet::InstanceChanged(const std::string& instance, bool online) {
  // Each module of that instance changes view, because View folds the owner's online status into
  // it.
  for (const auto& [id, told] : FTold)
    if (FOwners.Owner(id).Instance == instance && Remote(id)) Tell(id);
  if (online) return;
  // Its answers won't come.
  std::vector<std::string> lost;
  // Correlations are gathered first because End erases entries from FPending.
  for (const auto& [correlation, pending] : FPending)
    if (pending.Owner == instance) lost.push_back(correlation);
  for (const std::string& correlation : lost)
    End(correlation, TCommandResult::crNotAcknowledged, "its owner " + instance + " went offline");
}

bool TRemoteFleet::Remote(const std::string& id) const {
  const TClaim owner = FOwners.Owner(id);
  const TFleetModule* member = FFleet.Member(id);
  return !owner.Empty() && owner.Instance != FOwners.Instance() && (!member || member->Standing());
}

TModuleView TRemoteFleet::View(const std::string& id, const TModuleView& told) const {
  TModuleView view = told;
  view.Owner = FOwners.Owner(id).Instance;
  view.Local = false;
  // A module reads online only while its own status says online and its owner is known to be
  // online. An owner whose status is unknown counts as not online.
  view.Online = told.Online && FOwners.Online(view.Owner);
  return view;
}

std::vector<TModuleView> TRemoteFleet::Modules() const {
  std::vector<TModuleView> views;
  for (const auto& [id, told] : FTold)
    if (Remote(id)) views.push_back(View(id, told));
  return views;
}

std::optional<TModuleView> TRemoteFleet::Module(const std::string& id) const {
  const auto told = FTold.find(id);
  if (told == FTold.end() || !Remote(id)) return std::nullopt;
  return View(id, told->second);
}

void TRemoteFleet::Command(const std::string& id, const TChannelCommand& command,
                           TCommandDone done) {
  TRemoteRequest request{FOwners.Instance(), false, command};
  const int64_t waitMs =
      ANSWER_MS + (command.Action == TChannelAction::caReset ? command.Seconds * 1000LL : 0);
  // The owner is captured now, so the audit names the instance that was asked even if the claim
  // moves before the answer comes.
  const std::string owner = FOwners.Owner(id).Instance;
  Ask(id, RequestJson(request), waitMs,
      [this, id, command, owner, done = std::move(done)](TCommandResult result,
                                                         const std::string& error) {
        Audit(id, command, owner, result, error);
        done(result, error);
      });
}

void TRemoteFleet::Audit(const std::string& id, const TChannelCommand& command,
                         const std::string& owner, TCommandResult result,
                         const std::string& error) {
  TFleetEvent event =
      AuditEvent(nullptr, id, command.Channel, FFleet.WallNow(), result == TCommandResult::crOk,
                 error, Relayed(command.Origin, FOwners.Instance(), owner));
  TAuditEntry& entry = event.Audit;
  entry.Action = ActionName(command.Action);
  if (command.Action == TChannelAction::caReset) entry.Seconds = command.Seconds;
  // The level a toggle drove, as the owner's answer showed the module.
  const auto told = FTold.find(id);
  // Answered stores the owner's module in FTold before End runs this callback, so the toggle's
  // resulting level is read from fresh data.
  if (entry.Ok && command.Action == TChannelAction::caToggle && told != FTold.end())
    entry.On = told->second.Channels[static_cast<size_t>(command.Channel)].On;
  FFleet.Events().Publish(event);
}

void TRemoteFleet::Read(const std::string& id, TCommandDone done) {
  TRemoteRequest request;
  request.Asker = FOwners.Instance();
  request.Read = true;
  Ask(id, RequestJson(request), ANSWER_MS, std::move(done));
}

void TRemoteFleet::Ask(const std::string& id, const std::string& payload, int64_t waitMs,
                       TCommandDone done) {
  const std::string owner = FOwners.Owner(id).Instance;
  // Fails at once, without a pending entry, when the owner is not known online or the broker is
  // down; the message says which.
  if (!FOwners.Online(owner) || !FBroker.Connected())
    return done(TCommandResult::crNotAcknowledged,
                "its owner " + owner + (FBroker.Connected() ? " is offline" : " is out of reach"));
  // The instance name plus an increasing counter gives each request from this instance distinct
  // correlation data.
  const std::string correlation =
      JsonText(QJsonObject{{"instance", QString::fromStdString(FOwners.Instance())},
                           {"request", static_cast<double>(++FNext)}});
  TPending& pending = FPending[correlation];
  pending.Done = std::move(done);
  pending.Id = id;
  pending.Owner = owner;
  pending.Timer = FTimers();
  pending.Timer->OnTimeout = [this, correlation, owner] {
    End(correlation, TCommandResult::crNotAcknowledged,
        "its owner " + owner + " did not answer in time");
  };
  pending.Timer->Start(waitMs);
  // The pending entry exists before publishing, so even an immediate answer finds its match.
  FBroker.PublishTo(FTopics.Request(id), payload, {FTopics.Response(), correlation});
}

void TRemoteFleet::Answered(const std::string& correlation, const std::string& payload) {
  const auto pending = FPending.find(correlation);
  if (pending == FPending.end()) return;  // late, or twice
  const auto answer = ParseAnswer(payload);
  // An answer that does not parse ends the request at once instead of leaving it to time out.
  if (!answer) return End(correlation, TCommandResult::crNotAcknowledged, "a bad answer");
  if (!answer->Module.empty()) {
    TModuleView module = ModuleOfJson(Object(answer->Module));
    FTold[pending->second.Id] = module;
  }
  End(correlation, answer->Result, answer->Error);
}

void TRemoteFleet::End(const std::string& correlation, TCommandResult result,
                       const std::string& error) {
  const auto pending = FPending.find(correlation);
  if (pending == FPending.end()) return;
  // The entry is erased before the callback runs, so a late answer or timer finds nothing and each
  // request is completed only once.
  TCommandDone done = std::move(pending->second.Done);
  const std::string id = pending->second.Id;
  FPending.erase(pending);
  if (result == TCommandResult::crOk) Tell(id);
  done(result, error);
}

void TRemoteFleet::Tell(const std::string& id) {
  TFleetEvent event;
  event.Kind = TFleetEventKind::fkChanged;
  event.Id = id;
  FFleet.Events().Publish(event);
}
