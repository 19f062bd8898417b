/*
 * Answers the power-control routes under PREFIX. Handle checks the path and method, takes the
 * command from the path's last part and the target from an alias or from hostname and port, and
 * resolves the module among the fleet's. It then hands a TChannelCommand to the fleet and answers
 * only in the fleet's callback. Every refusal goes through Fail, which logs the reason with a
 * shortened copy of the request and answers with one fixed 500 text.
 */
#include "http/PduRoutes.h"

#include "relay/PowerCycle.h"

namespace {
const char ACCEPTED[] = "OK - accepted request";
const char INVALID[] = "Invalid request";

THttpResponse Text(int status, const std::string& body) {
  // Every answer here is marked no-store, so no cache keeps a command's outcome.
  return {status, "text/plain", body, {{"Cache-Control", "no-store"}}};
}

std::optional<std::string> Value(const THttpRequest& request, const char* name) {
  const auto found = request.Query.find(name);
  if (found == request.Query.end()) return std::nullopt;
  return found->second;
}

// What a log line quotes of a request: printable ASCII only, cut short.
std::string Shown(const std::string& text) {
  std::string out;
  // Bytes outside printable ASCII become '?', including those at or above 0x80, which are negative
  // as char. A 70-character value shows as its first 64 and '...'.
  for (const char c : text.substr(0, 64)) out += c >= 0x20 && c < 0x7f ? c : '?';
  return text.size() > 64 ? out + "..." : out;
}
}  // namespace

TPduRoutes::TPduRoutes(TFleetApi& fleet, std::map<std::string, TPduAlias> aliases, TLog log)
    : FFleet(fleet), FAliases(std::move(aliases)), FLog(std::move(log)) {}

void TPduRoutes::Fail(const std::shared_ptr<THttpExchange>& exchange, const std::string& what,
                      const std::string& why) {
  // The reason goes only to the log: the client gets the same 500 body whatever failed.
  if (FLog) FLog("pdudaemon " + what + ": " + why);
  exchange->Respond(Text(500, INVALID));
}

void TPduRoutes::Handle(const THttpRequest& request,
                        const std::shared_ptr<THttpExchange>& exchange) {
  // rfind at position 0 is a prefix test.
  if (request.Path.rfind(PREFIX, 0) != 0) return exchange->Respond(Text(404, "Not found"));
  if (request.Method != "GET") {
    THttpResponse response = Text(405, "Use GET");
    response.Headers.emplace_back("Allow", "GET");
    return exchange->Respond(response);
  }
  // sizeof counts PREFIX's terminating null, hence the -1: /power/control/reboot gives "reboot".
  const std::string verb = request.Path.substr(sizeof PREFIX - 1);
  std::string what = Shown(verb);
  for (const char* name : {"alias", "hostname", "port", "delay"})
    if (const auto value = Value(request, name))
      what += std::string(" ") + name + "=" + Shown(*value);
  if (verb != "on" && verb != "off" && verb != "reboot")
    return Fail(exchange, what, "no such command (on, off or reboot)");

  std::string module;
  std::string channel;
  TChannelCommand command;
  command.Origin.Who = "pdudaemon";
  // An alias wins when one is given: hostname and port are then ignored.
  if (const auto alias = Value(request, "alias")) {
    command.Origin.Detail = "alias=" + Shown(*alias);
    const auto found = FAliases.find(*alias);
    if (found == FAliases.end()) return Fail(exchange, what, "no such alias");
    module = found->second.Module;
    // The alias's channel goes through the same string check as a port, so an alias holding a
    // channel other than 1 or 2 fails below.
    channel = std::to_string(found->second.Channel);
  } else {
    const auto hostname = Value(request, "hostname");
    const auto port = Value(request, "port");
    if (!hostname || !port) return Fail(exchange, what, "needs hostname and port, or alias");
    module = *hostname;
    channel = *port;
    command.Origin.Detail = "hostname=" + Shown(module) + " port=" + Shown(channel);
  }
  // A module as the API names it, or by its address alone.
  const std::vector<TModuleView> modules = FFleet.Modules();
  const TResolution found =
      ResolveModule({modules.begin(), modules.end()}, module, {.BareAddress = true});
  if (found.Ambiguous) {
    std::string each;
    for (const size_t index : found.Matches) each += " " + modules[index].Id;
    return Fail(exchange, what,
                std::string("more than one module has that ") +
                    (modules[found.Matches.front()].Name == module ? "name" : "address") + ":" +
                    each);
  }
  if (!found.Index) return Fail(exchange, what, "unknown module");
  const std::string id = modules[*found.Index].Id;
  if (channel != "1" && channel != "2") return Fail(exchange, what, "the port is 1 or 2");
  // Port 1 is channel 0, and port 2 is channel 1.
  command.Channel = channel == "1" ? 0 : 1;
  command.Action = verb == "on"    ? TChannelAction::caOn
                   : verb == "off" ? TChannelAction::caOff
                                   : TChannelAction::caReset;
  command.Seconds = DEFAULT_DELAY;
  if (const auto delay = Value(request, "delay")) {
    const TResetSeconds seconds = ParseResetSeconds(*delay);
    if (!seconds.Valid()) return Fail(exchange, what, "delay: " + seconds.Error);
    command.Seconds = seconds.Seconds;
  }
  // The callback holds the exchange, which keeps it alive until the module answers. It also holds
  // this, so the routes must outlive any command in flight. Respond is ignored if the client has
  // gone meanwhile.
  FFleet.Command(id, command,
                 [this, exchange, what, id](TCommandResult result, const std::string& error) {
                   if (result == TCommandResult::crOk)
                     return exchange->Respond(Text(200, ACCEPTED));
                   Fail(exchange, what + " (" + id + ")", error.empty() ? "refused" : error);
                 });
}
