// Who may do what over HTTP, checked in front of every handler on TCP. The Unix socket is left
// to its file mode (0660, group twinlink): its clients are this machine's own programs.
//
// On TCP, in this order:
// - The control token the service hands out (GET /api/v1/token) is for the Unix socket only: 403.
// - Host names the service: an IP address literal (DNS rebinding needs a name), localhost, or one
//   of [http] hostnames. Otherwise 421.
// - Another site's page gets 403: an Origin other than the Host, Sec-Fetch-Site cross-site, or
//   same-site for a request that changes state (an <img> from another port of the same host).
// - With tokens, `Authorization: Bearer TOKEN`: a read token for GET and HEAD of the API and
//   /metrics, a control token for everything else (pdudaemon's GET routes change state).
//   Missing or wrong: 401; a read token for control: 403; no token usable at all (the token
//   files could not be read again): 503. The page and its assets (GET of any other path) need
//   none: the page asks for the token itself.
// - POST and PUT carry Content-Type application/json (a form can't send that cross-site without
//   asking first), else 415.
// No CORS header is ever sent, so no other site's script may read an answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/HttpServer.h"
#include "http/TokenFile.h"

struct TAccessRules {
  std::vector<TToken> Tokens;  // none: no token is asked for, unless Unreadable
  // The token files could not be read again: a token is asked for, and none is accepted.
  bool Unreadable = false;
  std::vector<std::string> Hostnames;  // further names the service is reached by
};

// Where a request came in.
struct TListener {
  bool Local = false;  // the Unix socket
};

class TAccess {
 public:
  explicit TAccess(TAccessRules rules) : FRules(std::move(rules)) {}

  // nullopt: the request goes on to the handlers; else the answer that refuses it.
  std::optional<THttpResponse> Check(const TListener& listener, const THttpRequest& request) const;
  // The name of the token that the request's Authorization carries ("alice", "control", "read");
  // "" when it carries none of the rules' tokens. Says who a request that passed Check came from.
  std::string TokenName(const THttpRequest& request) const;
  // The tokens from the next request on (read again on SIGHUP); the host names stay.
  void SetTokens(std::vector<TToken> tokens, bool unreadable = false);

 private:
  const TToken* Match(const THttpRequest& request) const;

  TAccessRules FRules;
};

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);
