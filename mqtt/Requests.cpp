/*
 * Converts requests and answers between instances to and from compact JSON text, and remembers
 * recent request keys so that a request delivered twice runs once. Parsing goes through Object,
 * which turns anything but a JSON object into nothing, and writing goes through Text. The ACTIONS
 * and RESULTS tables map enums to wire names in both directions. TRecentRequests expects Begin
 * before Answered for a key, and Answered for a key it no longer keeps does nothing.
 */
#include "mqtt/Requests.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <utility>

#include "relay/PowerCycle.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Text(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<QJsonObject> Object(const std::string& payload) {
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  // Malformed text, arrays and scalars all give nothing, so callers have a single failure case.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

// One table serves both directions: ActionName reads it from enum to name and ParseRequest from
// name to enum, so an action added here is both written and accepted.
const std::array<std::pair<TChannelAction, const char*>, 4> ACTIONS{{
    {TChannelAction::caOn, "on"},
    {TChannelAction::caOff, "off"},
    {TChannelAction::caToggle, "toggle"},
    {TChannelAction::caReset, "reset"},
}};

// An unlisted result leaves AnswerJson without "result", and ParseAnswer returns nothing for such
// a name.
const std::array<std::pair<TCommandResult, const char*>, 8> RESULTS{{
    {TCommandResult::crOk, "ok"},
    {TCommandResult::crBadRequest, "bad-request"},
    {TCommandResult::crUnknownModule, "unknown-module"},
    {TCommandResult::crLent, "lent"},
    {TCommandResult::crCycling, "cycling"},
    {TCommandResult::crUnknownState, "unknown-state"},
    {TCommandResult::crQueueFull, "queue-full"},
    {TCommandResult::crNotAcknowledged, "not-acknowledged"},
}};
}  // namespace

TOrigin Relayed(TOrigin origin, const std::string& asker, const std::string& owner) {
  // An existing Via is kept and extended with a space: Via "x", asker "a", owner "b" gives "x via
  // instance a to b", while an empty Via gives "via instance a to b".
  origin.Via =
      (origin.Via.empty() ? "" : origin.Via + " ") + "via instance " + asker + " to " + owner;
  return origin;
}

std::string ActionName(TChannelAction action) {
  for (const auto& [each, name] : ACTIONS)
    if (each == action) return name;
  // An action missing from ACTIONS gives "".
  return "";
}

std::string RequestJson(const TRemoteRequest& request) {
  QJsonObject object{{"asker", Q(request.Asker)}};
  // A read request carries only the asker and the flag; channel, action and origin are left out.
  if (request.Read) {
    object["read"] = true;
    return Text(object);
  }
  const TChannelCommand& command = request.Command;
  // Channels are 0-based inside and 1-based on the wire, so channel 0 goes out as 1 and
  // ParseRequest subtracts the 1 again.
  object["channel"] = command.Channel + 1;
  object["action"] = Q(ActionName(command.Action));
  if (command.Action == TChannelAction::caReset) object["seconds"] = command.Seconds;
  object["origin"] = QJsonObject{{"who", Q(command.Origin.Who)},
                                 {"via", Q(command.Origin.Via)},
                                 {"detail", Q(command.Origin.Detail)}};
  return Text(object);
}

std::optional<TRemoteRequest> ParseRequest(const std::string& payload, std::string& error) {
  const auto object = Object(payload);
  if (!object || !(*object)["asker"].isString()) {
    error = "not a request";
    return std::nullopt;
  }
  TRemoteRequest request;
  request.Asker = (*object)["asker"].toString().toStdString();
  // A missing or non-boolean "read" counts as false; once it is true, every other field is
  // ignored.
  if ((*object)["read"].toBool()) {
    request.Read = true;
    return request;
  }
  // A missing or non-numeric channel reads as 0 and is refused with the same message as 3.
  const int channel = (*object)["channel"].toInt(0);
  if (channel != 1 && channel != 2) {
    error = "channel is not 1 or 2";
    return std::nullopt;
  }
  request.Command.Channel = channel - 1;
  const std::string action = (*object)["action"].toString().toStdString();
  bool known = false;
  for (const auto& [each, name] : ACTIONS)
    if (action == name) {
      request.Command.Action = each;
      known = true;
    }
  if (!known) {
    error = "action is not on, off, toggle or reset";
    return std::nullopt;
  }
  // A missing "seconds" becomes DEFAULT_RESET_SECONDS before the check, so given and defaulted
  // values pass the same CheckResetSeconds test.
  if (request.Command.Action == TChannelAction::caReset) {
    const TResetSeconds seconds =
        CheckResetSeconds((*object)["seconds"].toDouble(DEFAULT_RESET_SECONDS));
    if (!seconds.Valid()) {
      error = seconds.Error;
      return std::nullopt;
    }
    request.Command.Seconds = seconds.Seconds;
  }
  // A missing origin, or missing members, give empty strings rather than an error.
  const QJsonObject origin = (*object)["origin"].toObject();
  request.Command.Origin = {origin["who"].toString().toStdString(),
                            origin["via"].toString().toStdString(),
                            origin["detail"].toString().toStdString()};
  return request;
}

std::string AnswerJson(const TRemoteAnswer& answer) {
  QJsonObject object;
  for (const auto& [result, name] : RESULTS)
    if (result == answer.Result) object["result"] = name;
  if (!answer.Error.empty()) object["error"] = Q(answer.Error);
  // Module holds JSON text, and it is parsed again so that it nests as an object rather than as a
  // quoted string.
  if (!answer.Module.empty())
    object["module"] = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Module)).object();
  return Text(object);
}

std::optional<TRemoteAnswer> ParseAnswer(const std::string& payload) {
  const auto object = Object(payload);
  if (!object) return std::nullopt;
  const std::string result = (*object)["result"].toString().toStdString();
  for (const auto& [each, name] : RESULTS)
    if (result == name) {
      TRemoteAnswer answer{each, (*object)["error"].toString().toStdString(), {}};
      // A "module" that is not an object leaves Module empty.
      if ((*object)["module"].isObject()) answer.Module = Text((*object)["module"].toObject());
      return answer;
    }
  return std::nullopt;
}

// A first sighting records the key with no answer, marking it running. When more than KEPT keys
// are held, the oldest is dropped, even if it is still running: the 1025th new key evicts the
// first. Begin then reports that first key as new again, and Answered for it changes nothing.
TRecentRequests::TSeen TRecentRequests::Begin(const std::string& key, std::string& answer) {
  const auto kept = FAnswers.find(key);
  if (kept != FAnswers.end()) {
    if (!kept->second) return TSeen::rsRunning;
    answer = *kept->second;
    return TSeen::rsAnswered;
  }
  FAnswers.emplace(key, std::nullopt);
  FOrder.push_back(key);
  while (FOrder.size() > KEPT) {
    FAnswers.erase(FOrder.front());
    FOrder.pop_front();
  }
  return TSeen::rsNew;
}

void TRecentRequests::Answered(const std::string& key, const std::string& answer) {
  const auto kept = FAnswers.find(key);
  // Only keys still kept are updated, so an answer for an evicted key is not recorded.
  if (kept != FAnswers.end()) kept->second = answer;
}
