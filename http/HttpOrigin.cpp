/*
 * Builds a request's TOrigin. The client program comes from its User-Agent. The sender is either
 * the socket peer's user name, looked up once per uid and cached, or the TCP token's name together
 * with the peer address.
 */
#include "http/HttpOrigin.h"

#include <pwd.h>

#include <vector>

namespace {
constexpr size_t MAX_CLIENT = 32;  // what a log line takes of a User-Agent's product
}

std::string ClientOf(const std::string& userAgent) {
  if (userAgent.rfind("Mozilla/", 0) == 0) return "browser";
  // The product name ends at the first slash or space, so "twinlinkctl/1.4" gives "twinlinkctl". A
  // User-Agent with neither is kept whole before the length cut.
  std::string name = userAgent.substr(0, userAgent.find_first_of("/ "));
  if (name.size() > MAX_CLIENT) name = name.substr(0, MAX_CLIENT) + "...";
  for (char& c : name)
    if (c < 0x20 || c > 0x7e) c = '?';
  return name;
}

TOrigin THttpOrigins::Of(const THttpRequest& request, const std::string& tokenName) {
  TOrigin origin;
  const auto agent = request.Headers.find("user-agent");
  if (agent != request.Headers.end()) origin.Via = ClientOf(agent->second);
  if (request.PeerUid) {
    origin.Who = UserName(*request.PeerUid);
    origin.Detail = "socket";
  } else {
    origin.Who = tokenName.empty() ? "anonymous" : tokenName;
    origin.Detail = request.PeerAddress;
  }
  return origin;
}

std::string THttpOrigins::UserName(uid_t uid) {
  const auto known = FNames.find(uid);
  if (known != FNames.end()) return known->second;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A failed lookup gives text such as "uid 1000". That text is cached too, so the same unknown
  // uid is not looked up again.
  const bool named = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found;
  const std::string name = named ? std::string(entry.pw_name) : "uid " + std::to_string(uid);
  FNames.emplace(uid, name);
  return name;
}
