/*
 * Every TCP request passes through Check, whose steps run in a fixed order and stop at the first
 * refusal. NeedOf sorts the request into public, read or control from its method and path alone.
 * Match finds the token in the Authorization header by comparing it with each configured secret
 * through SameSecret. Refusal builds every refusing answer: a JSON error for paths under /api/,
 * plain text for any other path. SetTokens swaps the token list while keeping the host names, and
 * overwrites the old secrets first.
 */
#include "http/Access.h"

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>

#include "http/ApiJson.h"
#include "http/TokenRoute.h"

namespace {
// What a request asks of its token: nothing, a read token, or a control token.
enum class TNeed { nPublic, nRead, nControl };

std::string Lower(std::string text) {
  // Each byte goes through unsigned char, so std::tolower never sees a negative value from a byte
  // above 0x7F.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string Header(const THttpRequest& request, const char* name) {
  const auto found = request.Headers.find(name);
  return found == request.Headers.end() ? std::string() : found->second;
}

bool Has(const THttpRequest& request, const char* name) {
  return request.Headers.count(name) > 0;
}

// Any method but GET and HEAD needs control, and so does any /power/ path even as GET. For
// example, GET /metrics gives nRead, GET /index.html gives nPublic, and POST /index.html gives
// nControl.
TNeed NeedOf(const THttpRequest& request) {
  const bool reading = request.Method == "GET" || request.Method == "HEAD";
  const std::string& path = request.Path;
  if (StartsWith(path, "/power/") || !reading) return TNeed::nControl;
  if (StartsWith(path, "/api/") || path == "/metrics") return TNeed::nRead;
  return TNeed::nPublic;
}

// The host of a Host header's value, without its port and brackets, in lower case.
std::string HostName(const std::string& authority) {
  // A bracketed IPv6 host such as "[FE80::1]:8080" gives "fe80::1". Without a closing bracket the
  // text comes back as it is, not lowered.
  if (StartsWith(authority, "[")) {
    const size_t end = authority.find(']');
    return end == std::string::npos ? authority : Lower(authority.substr(1, end - 1));
  }
  // For example, "Lab.Example:8080" gives "lab.example".
  const size_t colon = authority.find(':');
  return Lower(colon == std::string::npos ? authority : authority.substr(0, colon));
}

bool IpLiteral(const std::string& host) {
  // The buffer is large enough for an IPv6 address. The result matters only as a yes or no: is the
  // host a numeric literal of either family?
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// scheme://host[:port] as host[:port] without the scheme's default port; empty when it is not.
std::string OriginAuthority(const std::string& origin) {
  const size_t scheme = origin.find("://");
  if (scheme == std::string::npos) return "";
  const std::string kind = Lower(origin.substr(0, scheme));
  std::string authority = Lower(origin.substr(scheme + 3));
  if (authority.empty() || authority.find('/') != std::string::npos) return "";
  const std::string port = kind == "http" ? ":80" : kind == "https" ? ":443" : "";
  if (!port.empty() && authority.ends_with(port)) authority.resize(authority.size() - port.size());
  return authority;
}

// Every refusal is marked no-store. A 401 also names the Bearer scheme, so a client knows how to
// retry.
THttpResponse Refusal(const THttpRequest& request, int status, const std::string& why) {
  THttpResponse response;
  response.Status = status;
  if (StartsWith(request.Path, "/api/")) {
    response.ContentType = "application/json";
    response.Body = ErrorJson(why);
  } else {
    response.ContentType = "text/plain";
    response.Body = why + "\n";
  }
  response.Headers.emplace_back("Cache-Control", "no-store");
  if (status == 401) response.Headers.emplace_back("WWW-Authenticate", "Bearer");
  return response;
}
}  // namespace

bool SameSecret(const std::string& a, const std::string& b) {
  // Every byte of the longer one is looked at; the lengths count as one more difference.
  const size_t length = std::max(a.size(), b.size());
  // A length mismatch counts as a difference before the loop starts. For "ab" against "abc", the
  // third byte is still compared, against 0.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

const TToken* TAccess::Match(const THttpRequest& request) const {
  const std::string authorization = Header(request, "authorization");
  // substr(0, 7) is harmless on a shorter header. The scheme is matched in any case, so "Bearer x"
  // and "BEARER x" both give "x".
  if (!StartsWith(Lower(authorization.substr(0, 7)), "bearer ")) return nullptr;
  const std::string token = authorization.substr(7);
  if (token.empty()) return nullptr;
  // Every token is compared, so the time taken tells nothing of which one matched.
  const TToken* matched = nullptr;
  // The loop never stops early. When two tokens share a secret, the first one listed wins.
  for (const TToken& each : FRules.Tokens)
    if (SameSecret(token, each.Secret) && !matched) matched = &each;
  return matched;
}

std::string TAccess::TokenName(const THttpRequest& request) const {
  const TToken* token = Match(request);
  return token ? token->Name : "";
}

void TAccess::SetTokens(std::vector<TToken> tokens, bool unreadable) {
  // The old secrets are zeroed in place before their strings are replaced, so they don't linger in
  // freed memory.
  for (TToken& old : FRules.Tokens) explicit_bzero(old.Secret.data(), old.Secret.size());
  FRules.Tokens = std::move(tokens);
  FRules.Unreadable = unreadable;
}

std::optional<THttpResponse> TAccess::Check(const TListener& listener,
                                            const THttpRequest& request) const {
  // The Unix socket skips every check below, the token route included.
  if (listener.Local) return std::nullopt;
  if (request.Path == TOKEN_PATH)
    return Refusal(request, 403,
                   "the control token is handed out on the API socket only: twinlinkctl token");
  const TNeed need = NeedOf(request);

  // A browser always sends Host; a name of someone else's (DNS rebinding) is refused.
  if (Has(request, "host")) {
    const std::string host = HostName(Header(request, "host"));
    const bool known = IpLiteral(host) || host == "localhost" ||
                       std::any_of(FRules.Hostnames.begin(), FRules.Hostnames.end(),
                                   [&](const std::string& name) { return Lower(name) == host; });
    if (!known)
      return Refusal(request, 421,
                     "unknown host name '" + host + "': add it to [http] hostnames to use it");
  }

  const std::string site = Lower(Header(request, "sec-fetch-site"));
  // same-site is refused only for control requests. A page on another port of the same host may
  // still read.
  if (site == "cross-site" || (site == "same-site" && need == TNeed::nControl))
    return Refusal(request, 403, "requests from another site are refused");
  if (Has(request, "origin") &&
      OriginAuthority(Header(request, "origin")) != Lower(Header(request, "host")))
    return Refusal(request, 403, "requests from another site are refused");

  // With no tokens configured and the files readable, every need passes here. A public request
  // never needs a token.
  if ((FRules.Unreadable || !FRules.Tokens.empty()) && need != TNeed::nPublic) {
    // Unreadable with an empty list means no token can be accepted, so this answers 503 rather
    // than 401.
    if (FRules.Tokens.empty())
      return Refusal(request, 503,
                     "no token is accepted now: the service could not read its token files "
                     "again (see its log)");
    const TToken* token = Match(request);
    if (!token) return Refusal(request, 401, "a token is needed: Authorization: Bearer TOKEN");
    if (!token->Control && need == TNeed::nControl)
      return Refusal(request, 403, "a read token does not allow this; use a control token");
  }

  if (request.Method == "POST" || request.Method == "PUT") {
    const std::string type = Header(request, "content-type");
    // Parameters after ';' and trailing blanks are dropped, so "Application/JSON ; charset=utf-8"
    // is accepted.
    std::string media = Lower(type.substr(0, type.find(';')));
    while (!media.empty() && media.back() == ' ') media.pop_back();
    if (media != "application/json")
      return Refusal(request, 415, "POST and PUT need Content-Type: application/json");
  }
  return std::nullopt;
}
