// Who sent an HTTP request, as the audit names it: the user on the Unix socket, the token's name
// and the client's address on TCP, and the client program from its User-Agent.
#include <gtest/gtest.h>

#include "http/HttpOrigin.h"

namespace {

TEST(HttpOrigin, NamesTheClientProgramFromItsUserAgent) {
  const std::pair<std::string, std::string> rows[] = {
      {"twinlinkctl/1.7.0.4", "twinlinkctl"},
      {"twinlink-control/1.7.0.4", "twinlink-control"},
      {"curl/7.88.1", "curl"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0", "browser"},
      {"Python-urllib/3.11", "Python-urllib"},
      {"lava dispatcher", "lava"},
      {"", ""},
      {std::string(40, 'a'), std::string(32, 'a') + "..."},
      {"bad\x01name\x7f/1", "bad?name?"},
  };
  for (const auto& [agent, client] : rows) EXPECT_EQ(ClientOf(agent), client) << agent;
}

TEST(HttpOrigin, TheSocketNamesItsUserAndTcpItsTokenAndAddress) {
  THttpOrigins origins;
  THttpRequest local;
  local.PeerUid = 0;
  local.Headers["user-agent"] = "twinlinkctl/1.7.0.4";
  EXPECT_EQ(origins.Of(local, "control"), (TOrigin{"root", "twinlinkctl", "socket"}));
  local.PeerUid = 54321;  // nobody's: its number
  EXPECT_EQ(origins.Of(local, ""), (TOrigin{"uid 54321", "twinlinkctl", "socket"}));

  THttpRequest tcp;
  tcp.PeerAddress = "10.0.0.7";
  tcp.Headers["user-agent"] = "curl/7.88.1";
  EXPECT_EQ(origins.Of(tcp, "control"), (TOrigin{"control", "curl", "10.0.0.7"}));
  tcp.Headers.clear();
  EXPECT_EQ(origins.Of(tcp, ""), (TOrigin{"anonymous", "", "10.0.0.7"}));
}

}  // namespace
