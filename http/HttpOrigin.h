// Who sent an HTTP request, for the commands it makes: on the Unix socket the peer's user name
// (SO_PEERCRED) and "socket"; on TCP the name of the token it carried and the client's address.
// Both name the client program from its User-Agent: "twinlinkctl/1.4" is twinlinkctl, a browser
// is "browser", anything else its first product's name.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "http/HttpServer.h"
#include "session/Origin.h"

class THttpOrigins {
 public:
  // tokenName: the token's name on TCP ("" for none: "anonymous"); not used on the socket.
  TOrigin Of(const THttpRequest& request, const std::string& tokenName);

 private:
  std::string UserName(uid_t uid);

  std::map<uid_t, std::string> FNames;  // each user's name, looked up once
};

// The client program a User-Agent names.
std::string ClientOf(const std::string& userAgent);
