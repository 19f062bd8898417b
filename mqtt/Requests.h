// A command on a module held by another instance, as it travels on the broker: the request to the
// module's owner at PREFIX/ID/request (MQTT 5, with a response topic and correlation data) and the
// owner's answer once the command ended. No broker here.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "session/Command.h"

// {"asker": INSTANCE, "read": true} or {"asker", "channel": 1|2, "action": "on"|"off"|"toggle"|
// "reset", "seconds", "origin": {"who", "via", "detail"}}.
struct TRemoteRequest {
  std::string Asker;
  bool Read = false;
  TChannelCommand Command;
};
std::string RequestJson(const TRemoteRequest& request);
// Nothing, with error, for what is not a request.
std::optional<TRemoteRequest> ParseRequest(const std::string& payload, std::string& error);

// Who asked, as both instances' audits name a command that went from one to the other: its
// client "via instance ASKER to OWNER".
TOrigin Relayed(TOrigin origin, const std::string& asker, const std::string& owner);
// "on", "off", "toggle" or "reset", as requests and the audit name them.
std::string ActionName(TChannelAction action);

// {"result": "ok"|"bad-request"|..., "error", "module": the module as the API shows it}.
struct TRemoteAnswer {
  TCommandResult Result = TCommandResult::crNotAcknowledged;
  std::string Error;
  std::string Module;  // JSON text of the module after the command; "" for none
};
std::string AnswerJson(const TRemoteAnswer& answer);
std::optional<TRemoteAnswer> ParseAnswer(const std::string& payload);

// The correlation data of recent requests, so that one delivered twice runs once: the first
// starts it, a later one while it runs is dropped, and one after its end gets the same answer.
class TRecentRequests {
 public:
  static constexpr size_t KEPT = 1024;

  enum class TSeen { rsNew, rsRunning, rsAnswered };
  // key: the asker's response topic and correlation data. rsNew records it as running.
  TSeen Begin(const std::string& key, std::string& answer);
  void Answered(const std::string& key, const std::string& answer);

 private:
  std::map<std::string, std::optional<std::string>> FAnswers;
  std::deque<std::string> FOrder;  // oldest first, for the bound
};
