/*
 * Builds the bridge's broker topics from the prefix, parses incoming topics back into module,
 * instance and command parts, and reads the set and reset payloads. Each parser splits the topic
 * at '/' and compares the prefix level by level through BelowPrefix. A prefix of several levels
 * therefore works, and "twinlinkx/m/read" does not match the prefix "twinlink". The level
 * "instances" is reserved for instance topics, and ParseModuleTopic also reserves "bridge".
 */
#include "mqtt/Topics.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "log/LogQuote.h"

namespace {
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // A payload made only of blanks gives an empty string.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::vector<std::string> Levels(const std::string& topic) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (true) {
    const size_t slash = topic.find('/', start);
    // Empty levels are kept: "a//b" gives "a", "", "b", and "a/" gives "a", "". At the last level,
    // slash is npos and substr takes the rest of the topic.
    levels.push_back(topic.substr(start, slash - start));
    if (slash == std::string::npos) return levels;
    start = slash + 1;
  }
}
}  // namespace

std::string TTopics::Channel(const std::string& id, int channel, const char* leaf) const {
  // With id "m", channel 0 and leaf "state", this gives PREFIX/m/1/state.
  return FPrefix + "/" + id + "/" + std::to_string(channel + 1) + "/" + leaf;
}

std::string TTopics::SwitchConfig(const std::string& id, int channel) const {
  // With the default prefix, id "m" and channel 1 give homeassistant/switch/m_2/config.
  return FDiscoveryPrefix + "/switch/" + id + "_" + std::to_string(channel + 1) + "/config";
}

std::string TTopics::ButtonConfig(const std::string& id, int channel) const {
  return FDiscoveryPrefix + "/button/" + id + "_" + std::to_string(channel + 1) + "_reset/config";
}

std::vector<std::string> TTopics::BelowPrefix(const std::string& topic) const {
  const std::vector<std::string> levels = Levels(topic);
  const std::vector<std::string> prefix = Levels(FPrefix);
  // At least one level must follow the prefix, so a topic equal to the prefix gives nothing.
  if (levels.size() <= prefix.size() || !std::equal(prefix.begin(), prefix.end(), levels.begin()))
    return {};
  return {levels.begin() + static_cast<long>(prefix.size()), levels.end()};
}

std::optional<std::string> TTopics::ParseOwner(const std::string& topic) const {
  const std::vector<std::string> rest = BelowPrefix(topic);
  if (rest.size() != 2 || rest[0].empty() || rest[0] == "instances" || rest[1] != "owner")
    return std::nullopt;
  return rest[0];
}

std::optional<std::string> TTopics::ParseRequest(const std::string& topic) const {
  const std::vector<std::string> rest = BelowPrefix(topic);
  if (rest.size() != 2 || rest[0].empty() || rest[0] == "instances" || rest[1] != "request")
    return std::nullopt;
  return rest[0];
}

std::optional<TModuleTopic> TTopics::ParseModuleTopic(const std::string& topic) const {
  const std::vector<std::string> rest = BelowPrefix(topic);
  if (rest.empty() || rest[0].empty() || rest[0] == "instances" || rest[0] == "bridge")
    return std::nullopt;
  if (rest.size() == 2 && (rest[1] == "info" || rest[1] == "status"))
    return TModuleTopic{rest[0], -1, rest[1]};
  if (rest.size() == 3 && (rest[2] == "state" || rest[2] == "mode" || rest[2] == "cycle") &&
      (rest[1] == "1" || rest[1] == "2"))
    return TModuleTopic{rest[0], rest[1][0] - '1', rest[2]};
  return std::nullopt;
}

std::optional<std::string> TTopics::ParseInstanceTopic(const std::string& topic,
                                                       const char* leaf) const {
  const std::vector<std::string> rest = BelowPrefix(topic);
  if (rest.size() != 3 || rest[0] != "instances" || rest[1].empty() || rest[2] != leaf)
    return std::nullopt;
  return rest[1];
}

std::optional<TCommandTopic> TTopics::ParseCommand(const std::string& topic) const {
  const std::vector<std::string> rest = BelowPrefix(topic);
  if (rest.empty() || rest.front().empty()) return std::nullopt;
  TCommandTopic command;
  command.Id = rest.front();
  // A read names no channel, so Kind stays ckRead and Channel stays -1.
  if (rest.size() == 2 && rest[1] == "read") return command;
  if (rest.size() != 3 || (rest[2] != "set" && rest[2] != "reset")) return std::nullopt;
  command.Kind = rest[2] == "set" ? TCommandKind::ckSet : TCommandKind::ckReset;
  // A bad channel still returns a command, with an Error naming it, so the caller can answer for
  // that module. PREFIX/m/3/set gives Id "m", Kind ckSet, Channel -1 and that Error.
  if (rest[1] == "1" || rest[1] == "2")
    command.Channel = rest[1][0] - '1';
  else
    command.Error = "unknown channel " + LogQuoted(rest[1]) + " (1 or 2)";
  return command;
}

std::optional<TSetAction> ParseSetPayload(const std::string& payload) {
  std::string word = Trimmed(payload);
  // Each character goes through unsigned char before toupper, which keeps bytes above 127 in its
  // defined range; "  on\n" becomes "ON".
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (word == "ON") return TSetAction::saOn;
  if (word == "OFF") return TSetAction::saOff;
  if (word == "TOGGLE") return TSetAction::saToggle;
  return std::nullopt;
}

TResetSeconds ParseResetPayload(const std::string& payload) {
  // A blank payload means the default; any other payload goes to ParseResetSeconds exactly as
  // received.
  if (Trimmed(payload).empty()) return {DEFAULT_RESET_SECONDS, ""};
  return ParseResetSeconds(payload);
}
