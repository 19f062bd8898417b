/*
 * Routes requests under PREFIX to the module, channel, audit, event-stream and watchdog handlers,
 * and acts on them through TFleetApi. Commands, reads and renames end in Answer, which sends
 * either the module's current JSON or an error status. The constructor subscribes to fleet events
 * and turns each into a server-sent event for every open stream in FStreams. The same events drop
 * that module's cached text in FListed, which ModuleList reuses while a module stays steady. Loans
 * are open exchanges kept in FLoans; closing one returns the module to the fleet. The destructor
 * detaches the callbacks that point back at this object.
 */
#include "http/Api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "fleet/ModuleJson.h"
#include "http/ApiJson.h"
#include "platform/TimeFormat.h"
#include "relay/PowerCycle.h"
#include "session/ModuleSession.h"

namespace {

THttpResponse Json(int status, const std::string& body) {
  // Every JSON answer is marked no-store, so a browser never shows a stale module state.
  return {status, "application/json", body, {{"Cache-Control", "no-store"}}};
}

THttpResponse Error(int status, const std::string& error) {
  return Json(status, ErrorJson(error));
}

// The result always has at least one part: "" gives [""], "modules/" gives ["modules", ""], and
// "modules/a/channels/1" gives four parts. Callers may read parts[0] without checking.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

THttpResponse NotAllowed(const std::string& allowed) {
  // The Allow header repeats the one method the route takes.
  THttpResponse response = Error(405, "method not allowed; use " + allowed);
  response.Headers.emplace_back("Allow", allowed);
  return response;
}

// A text that names no module (404), or more than one: 409 naming each.
THttpResponse NoModule(const TFleetApi& fleet, const std::string& text) {
  // An empty Ambiguous list means no module matched at all, so the answer is 404. Otherwise it is
  // 409, listing each module's ID and where it is.
  std::string each;
  for (const TModuleView& module : fleet.Ambiguous(text))
    each += (each.empty() ? "" : ", ") + module.Id + " (" + module.Where() + ")";
  if (each.empty()) return Error(404, "unknown module '" + text + "'");
  return Error(409, "'" + text + "' names more than one module: " + each +
                        "; use an ID or give each a name of its own");
}

// A JSON object body; nullopt when the body is not one.
std::optional<QJsonObject> BodyObject(const std::string& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(body), &error);
  // Invalid JSON, an array and a bare scalar all give nullopt. Callers answer each of these with
  // 400.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

}  // namespace

int StatusOf(TCommandResult result) {
  switch (result) {
    case TCommandResult::crOk:
      return 200;
    case TCommandResult::crBadRequest:
      return 400;
    case TCommandResult::crUnknownModule:
      return 404;
    case TCommandResult::crLent:
    case TCommandResult::crCycling:
    case TCommandResult::crUnknownState:
    case TCommandResult::crNameInUse:
      return 409;
    case TCommandResult::crQueueFull:
      return 503;
    // crNotAcknowledged, and any value not listed, gives 504.
    case TCommandResult::crNotAcknowledged:
      break;
  }
  return 504;
}

TApi::TApi(TFleetApi& fleet, TWatchdogsApi* watchdogs, const TAuditTrail* audit)
    : FFleet(fleet), FWatchdogs(watchdogs), FAudit(audit) {
  FSubscription = FFleet.Events().Subscribe([this](const TFleetEvent& event) {
    // Audit events only reach the streams. They change no module, so FListed is left alone.
    if (event.Kind == TFleetEventKind::fkAudit) {
      std::erase_if(FStreams, [](const auto& stream) { return !stream->Open(); });
      if (!FStreams.empty())
        Broadcast("event: audit\ndata: " + JsonText(AuditJson(event.Audit)) + "\n\n");
      return;
    }
    FListed.erase(event.Id);  // whatever was told of it, its text is written again
    if (event.Kind == TFleetEventKind::fkChanged) Changed(event.Id);
    if (event.Kind == TFleetEventKind::fkRestored) Restored(event.Id, event.Channel, event.On);
    if (event.Kind == TFleetEventKind::fkConflict) Conflict(event.Id, event.Text, event.On);
    if (event.Kind == TFleetEventKind::fkWithdrawn || event.Kind == TFleetEventKind::fkIdentified)
      Removed(event.Id);
  });
  // Watchdog changes reach the streams too. The destructor clears this hook again.
  if (FWatchdogs)
    FWatchdogs->OnWatchdogChanged = [this](const std::string& name) { WatchdogChanged(name); };
}

TApi::~TApi() {
  // Both hooks capture this, so clearing them keeps a later watchdog change or loan close from
  // calling into a destroyed object.
  if (FWatchdogs) FWatchdogs->OnWatchdogChanged = nullptr;
  for (const auto& loan : FLoans) loan->OnClosed = nullptr;
}

bool TApi::Handle(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange,
                  const TOrigin& origin) {
  if (request.Path.rfind(PREFIX, 0) != 0) return false;
  // sizeof PREFIX - 1 is the prefix's length without its terminating NUL, which holds only while
  // PREFIX is a character array.
  const std::vector<std::string> parts = Split(request.Path.substr(sizeof PREFIX - 1));
  const std::string& method = request.Method;
  if (parts.size() == 1 && parts[0] == "modules") {
    // The comma operator sends the 405 and still returns true: the request was handled.
    if (method != "GET") return exchange->Respond(NotAllowed("GET")), true;
    exchange->Respond(Json(200, ModuleList()));
  } else if (parts.size() == 1 && parts[0] == "events") {
    if (method != "GET") return exchange->Respond(NotAllowed("GET")), true;
    Follow(exchange);
  } else if (parts.size() == 1 && parts[0] == "audit") {
    if (method != "GET") return exchange->Respond(NotAllowed("GET")), true;
    Audit(request, exchange);
  } else if (parts[0] == "watchdogs" && parts.size() <= 2) {
    HandleWatchdogs(request, parts, exchange);
  } else if (parts.size() >= 2 && parts[0] == "modules" &&
             (parts.size() > 2 || !parts[1].empty())) {
    HandleModule(request, parts, origin, exchange);
  } else {
    exchange->Respond(Error(404, "no such resource: " + request.Path));
  }
  return true;
}

void TApi::HandleModule(const THttpRequest& request, std::vector<std::string> parts,
                        const TOrigin& origin, const std::shared_ptr<THttpExchange>& exchange) {
  // The path comes decoded, so a stored name with a slash in it (sent as %2F) spans several
  // parts, the first of them empty for a name that starts with one: the route is read from the
  // end, and what lies between is the module.
  const auto joined = [&](size_t end) {
    std::string text = parts[1];
    for (size_t i = 2; i < end; ++i) text += "/" + parts[i];
    return text;
  };
  const std::string& method = request.Method;
  size_t end = parts.size();
  // A GET whose whole remaining path is itself a module's name, such as a name "lab/read", shows
  // that module. For any other request, a trailing channels/N or read/name/lend is split off. So
  // POST modules/a/b/channels/1 leaves end at 3, and the module is "a/b".
  if (!(method == "GET" && FFleet.Find(joined(end)))) {
    if (end >= 4 && parts[end - 2] == "channels")
      end -= 2;
    else if (end >= 3 &&
             (parts[end - 1] == "read" || parts[end - 1] == "name" || parts[end - 1] == "lend"))
      end -= 1;
  }
  if (end > 2) {
    // The route is rebuilt as ["modules", module, rest...], so the checks below see a single
    // module part.
    std::vector<std::string> route{parts[0], joined(end)};
    route.insert(route.end(), parts.begin() + static_cast<std::ptrdiff_t>(end), parts.end());
    parts = std::move(route);
  }
  const std::optional<std::string> id = FFleet.Find(parts[1]);
  const auto expect = [&](const char* wanted) {
    if (method == wanted) return true;
    exchange->Respond(NotAllowed(wanted));
    return false;
  };
  // A bare module path takes only GET and answers with its view.
  if (parts.size() == 2) {
    if (!expect("GET")) return;
    if (!id) return exchange->Respond(NoModule(FFleet, parts[1]));
    return Answer(exchange, *id, TCommandResult::crOk, "");
  }
  const std::string& what = parts[2];
  if (parts.size() == 4 && what == "channels") {
    if (!expect("POST")) return;
    if (!id) return exchange->Respond(NoModule(FFleet, parts[1]));
    return Channel(*id, parts[3], request.Body, origin, exchange);
  }
  // Anything left over is a route that doesn't exist, whatever its method.
  if (parts.size() != 3 || (what != "read" && what != "name" && what != "lend"))
    return exchange->Respond(Error(404, "no such resource: " + request.Path));
  if (!expect(what == "name" ? "PUT" : "POST")) return;
  if (!id) return exchange->Respond(NoModule(FFleet, parts[1]));
  if (what != "read")
    // Another instance's module is named and lent where it is held: there are its settings and
    // its connection.
    if (const auto module = FFleet.Module(*id); module && !module->Local)
      return exchange->Respond(Error(409, "the module is held by instance " + module->Owner + ": " +
                                              (what == "name" ? "rename" : "lend") + " it there"));
  if (what == "read") {
    // The callback holds the exchange's shared pointer, so the exchange stays alive until the
    // fleet answers.
    FFleet.Read(*id,
                [this, exchange, module = *id](TCommandResult result, const std::string& error) {
                  Answer(exchange, module, result, error);
                });
  } else if (what == "name") {
    const std::optional<QJsonObject> body = BodyObject(request.Body);
    if (!body || !(*body)["name"].isString())
      return exchange->Respond(Error(400, R"(the body must be {"name": "..."})"));
    const std::string name = (*body)["name"].toString().toStdString();
    if (const std::string error = ModuleNameError(name); !error.empty())
      return exchange->Respond(Error(400, error));
    const TCommandResult result = FFleet.Rename(*id, name);
    std::string error = result == TCommandResult::crOk ? "" : "the name was not stored";
    // For a name clash, every other module already holding that name is listed in the error.
    if (result == TCommandResult::crNameInUse) {
      error = "the name '" + name + "' is in use";
      for (const TModuleView& other : FFleet.Modules())
        if (other.Id != *id && other.Name == name) error += " by " + other.Id;
    }
    Answer(exchange, *id, result, error);
  } else {
    Lend(*id, exchange);
  }
}

void TApi::Channel(const std::string& id, const std::string& channel, const std::string& body,
                   const TOrigin& origin, const std::shared_ptr<THttpExchange>& exchange) {
  if (channel != "1" && channel != "2")
    return exchange->Respond(Error(404, "channel '" + channel + "': there are channels 1 and 2"));
  const std::optional<QJsonObject> object = BodyObject(body);
  static const std::map<QString, TChannelAction> ACTIONS = {{"on", TChannelAction::caOn},
                                                            {"off", TChannelAction::caOff},
                                                            {"toggle", TChannelAction::caToggle},
                                                            {"reset", TChannelAction::caReset}};
  // A missing body, a non-object body or a non-string action all turn into an empty QString here,
  // which no action matches, so the answer is 400.
  const auto action = object ? ACTIONS.find((*object)["action"].toString()) : ACTIONS.end();
  if (action == ACTIONS.end())
    return exchange->Respond(
        Error(400, R"(the body must be {"action": "on"|"off"|"toggle"|"reset"})"));
  TChannelCommand command;
  command.Channel = channel == "1" ? 0 : 1;
  command.Action = action->second;
  // Without "seconds", a reset uses the default duration.
  command.Seconds = DEFAULT_RESET_SECONDS;
  command.Origin = origin;
  if (object->contains("seconds")) {
    // Anything but a JSON number (a text of one too) is refused, as NaN.
    const TResetSeconds checked = CheckResetSeconds((*object)["seconds"].toDouble(std::nan("")));
    if (!checked.Valid()) return exchange->Respond(Error(400, checked.Error));
    command.Seconds = checked.Seconds;
  }
  // The answer goes out when the fleet reports the command's end, through Answer.
  FFleet.Command(id, command,
                 [this, exchange, id](TCommandResult result, const std::string& error) {
                   Answer(exchange, id, result, error);
                 });
}

void TApi::Audit(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
  std::string module;
  // An empty module query leaves module empty. The texts are then passed to Entries as they stand.
  if (const auto given = request.Query.find("module");
      given != request.Query.end() && !given->second.empty()) {
    // A module as every route names it; an ID the fleet no longer knows names its history.
    module = FFleet.Find(given->second).value_or(given->second);
    // A text the fleet can't resolve is still accepted when the audit holds entries under it, as
    // for a removed module.
    if (!FFleet.Find(given->second) && (!FAudit || FAudit->Entries(module).empty()))
      return exchange->Respond(Error(404, "unknown module '" + given->second + "'"));
  }
  int64_t since = 0;
  if (const auto given = request.Query.find("since");
      given != request.Query.end() && !given->second.empty()) {
    const std::optional<int64_t> time = UtcMs(given->second);
    if (!time)
      return exchange->Respond(
          Error(400, "since: '" + given->second + "' is no time like 2027-01-15T08:00:00Z"));
    since = *time;
  }
  QJsonArray entries;
  // Without an audit trail the list is always empty, not an error.
  if (FAudit)
    for (const TAuditEntry& entry : FAudit->Entries(module, since))
      entries.append(AuditJson(entry));
  exchange->Respond(Json(200, JsonText(QJsonObject{{"entries", entries}})));
}

void TApi::Lend(const std::string& id, const std::shared_ptr<THttpExchange>& exchange) {
  const TCommandResult result = FFleet.Lend(id);
  // Each refusal gets a text of its own, and the status comes from StatusOf.
  if (result != TCommandResult::crOk)
    return Answer(exchange, id, result,
                  result == TCommandResult::crCycling ? "a power cycle runs on this module"
                  : result == TCommandResult::crLent  ? "the module is lent already"
                                                      : "the module can't be lent");
  // The loan is the connection: it ends when the borrower closes it or goes.
  std::erase_if(FLoans, [](const auto& loan) { return !loan->Open(); });
  FLoans.push_back(exchange);
  // Closing the loan's connection hands the module back to the fleet.
  exchange->OnClosed = [this, id] { FFleet.Return(id); };
  // The stream's first line is the module's state at the moment the loan starts.
  exchange->StartStream("application/json", "\n");
  if (const auto module = FFleet.Module(id)) exchange->Send(JsonText(ModuleJson(*module)) + "\n");
}

void TApi::Follow(const std::shared_ptr<THttpExchange>& exchange) {
  std::erase_if(FStreams, [](const auto& stream) { return !stream->Open(); });
  // StartBoundedStream refusing means the listener already carries its maximum of streams, so the
  // client gets a 503.
  if (!exchange->StartBoundedStream("text/event-stream", ": keep-alive\n\n"))
    return exchange->Respond(
        Error(503, "too many event streams on this listener; try again later"));
  FStreams.push_back(exchange);
}

void TApi::Changed(const std::string& id) {
  // Closed streams are pruned first. No JSON is built while nobody is listening.
  std::erase_if(FStreams, [](const auto& stream) { return !stream->Open(); });
  if (FStreams.empty()) return;
  const auto module = FFleet.Module(id);
  if (!module) return;
  Broadcast("event: module\ndata: " + JsonText(ModuleJson(*module)) + "\n\n");
}

void TApi::Restored(const std::string& id, int channel, bool on) {
  std::erase_if(FStreams, [](const auto& stream) { return !stream->Open(); });
  if (FStreams.empty()) return;
  const auto module = FFleet.Module(id);
  if (!module) return;
  const TChannelView& view = module->Channels[static_cast<size_t>(channel)];
  // The channel is shown one-based. The state text comes from the channel's mode and the level
  // restored.
  const QJsonObject restore{{"module", QString::fromStdString(id)},
                            {"channel", channel + 1},
                            {"on", on},
                            {"state", StateText(DisplayFor(view.Mode, on))}};
  Broadcast("event: restore\ndata: " + JsonText(restore) + "\n\n");
}

void TApi::Conflict(const std::string& id, const std::string& other, bool active) {
  std::erase_if(FStreams, [](const auto& stream) { return !stream->Open(); });
  if (FStreams.empty()) return;
  const auto module = FFleet.Module(id);
  if (!module) return;
  const QJsonObject conflict{{"module", QString::fromStdString(id)},
                             {"mac", QString::fromStdString(module->Mac)},
                             {"connected", QString::fromStdString(module->Where())},
                             {"other", QString::fromStdString(other)},
                             {"active", active}};
  Broadcast("event: conflict\ndata: " + JsonText(conflict) + "\n\n");
}

std::string TApi::ModuleList() {
  // The same text as one QJsonDocument of {"modules": [...]}: compact, each object's keys sorted.
  std::string text = R"({"modules":[)";
  bool first = true;
  for (const std::string& id : FFleet.Ids()) {
    auto listed = FListed.find(id);
    if (listed == FListed.end()) {
      const auto module = FFleet.Module(id);
      // A module that vanished between Ids and Module is simply left out.
      if (!module) continue;
      std::string json = JsonText(ModuleJson(*module));
      // A wait's seconds change without being told: written again each time.
      const bool steady = module->Online && !module->Channels[0].ResetSecondsLeft &&
                          !module->Channels[1].ResetSecondsLeft;
      if (!steady) {
        text += (first ? "" : ",") + json;
        first = false;
        continue;
      }
      listed = FListed.emplace(id, std::move(json)).first;
    }
    if (!first) text += ',';
    text += listed->second;
    first = false;
  }
  return text + "]}";
}

void TApi::Removed(const std::string& id) {
  // Both a withdrawn module and one now known under another ID are announced as removed under the
  // old ID.
  std::erase_if(FStreams, [](const auto& stream) { return !stream->Open(); });
  if (FStreams.empty()) return;
  Broadcast("event: removed\ndata: " + JsonText(QJsonObject{{"id", QString::fromStdString(id)}}) +
            "\n\n");
}

void TApi::WatchdogChanged(const std::string& name) {
  std::erase_if(FStreams, [](const auto& stream) { return !stream->Open(); });
  if (FStreams.empty()) return;
  const auto watchdog = FWatchdogs->Watchdog(name);
  if (!watchdog) return;
  Broadcast("event: watchdog\ndata: " + JsonText(WatchdogJson(*watchdog)) + "\n\n");
}

void TApi::Broadcast(const std::string& event) {
  for (const auto& stream : FStreams) stream->Send(event);
}

void TApi::HandleWatchdogs(const THttpRequest& request, const std::vector<std::string>& parts,
                           const std::shared_ptr<THttpExchange>& exchange) {
  if (parts.size() == 1) {
    if (request.Method != "GET") return exchange->Respond(NotAllowed("GET"));
    QJsonArray watchdogs;
    // Without watchdogs the list is empty, and any POST gets a 404.
    if (FWatchdogs)
      for (const TWatchdogView& watchdog : FWatchdogs->Watchdogs())
        watchdogs.append(WatchdogJson(watchdog));
    return exchange->Respond(Json(200, JsonText(QJsonObject{{"watchdogs", watchdogs}})));
  }
  // The method is checked before the name, so a GET of an unknown watchdog gets 405, not 404.
  if (request.Method != "POST") return exchange->Respond(NotAllowed("POST"));
  const std::string& name = parts[1];
  const auto known = [&] { return FWatchdogs && FWatchdogs->Watchdog(name); };
  if (!known()) return exchange->Respond(Error(404, "unknown watchdog '" + name + "'"));
  static const std::map<QString, TWatchdogAction> ACTIONS = {
      {"enable", TWatchdogAction::waEnable},
      {"disable", TWatchdogAction::waDisable},
      {"clear", TWatchdogAction::waClear}};
  const std::optional<QJsonObject> object = BodyObject(request.Body);
  const auto action = object ? ACTIONS.find((*object)["action"].toString()) : ACTIONS.end();
  if (action == ACTIONS.end())
    return exchange->Respond(
        Error(400, R"(the body must be {"action": "enable"|"disable"|"clear"})"));
  FWatchdogs->Act(name, action->second);
  // The answer shows the watchdog's state after the action.
  exchange->Respond(Json(200, JsonText(WatchdogJson(*FWatchdogs->Watchdog(name)))));
}

void TApi::Answer(const std::shared_ptr<THttpExchange>& exchange, const std::string& id,
                  TCommandResult result, const std::string& error) {
  // A refusal without its own text is reported as "refused".
  if (result != TCommandResult::crOk)
    return exchange->Respond(Error(StatusOf(result), error.empty() ? "refused" : error));
  const auto module = FFleet.Module(id);
  // The module may be gone by the time a command ends, which gives a 404 even after success.
  if (!module) return exchange->Respond(Error(404, "unknown module '" + id + "'"));
  exchange->Respond(Json(200, JsonText(ModuleJson(*module))));
}
