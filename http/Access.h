// Who may do what over HTTP, checked in front of every handler on TCP. The Unix socket is left
// to its file mode (0660, group twinlink): its clients are this machine's own programs.
//
// On TCP, in this order:
// - Host names the service: an IP address literal (DNS rebinding needs a name), localhost, or one
//   of [http] hostnames. Otherwise 421.
// - Another site's page gets 403: an Origin other than the Host, Sec-Fetch-Site cross-site, or
//   same-site for a request that changes state (an <img> from another port of the same host).
// - With token files, `Authorization: Bearer TOKEN`: the read token for GET and HEAD of the API
//   and /metrics, the control token for everything else (pdudaemon's GET routes change state).
//   Missing or wrong: 401; the read token for control: 403. The page and its assets (GET of any
//   other path) need none: the page asks for the token itself.
// - POST and PUT carry Content-Type application/json (a form can't send that cross-site without
//   asking first), else 415.
// No CORS header is ever sent, so no other site's script may read an answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/HttpServer.h"

struct TAccessRules {
  std::string ControlToken;            // empty: no tokens are asked for
  std::string ReadToken;               // empty: only the control token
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
  // The name of the token a request carries: "control" or "read"; "" for none (or no tokens).
  std::string TokenName(const THttpRequest& request) const;

 private:
  TAccessRules FRules;
};

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);
