// The access check in front of the service's handlers: one row per rule, each with the headers a
// browser or curl sends.
#include <gtest/gtest.h>

#include "http/Access.h"

namespace {

// One case of the parameterized test: the listener and request it builds, and what Check must
// answer. Name becomes the instance's test name, so each must be unique and made of letters and
// digits only.
struct TRow {
  const char* Name;
  bool Tokens;  // TOKENS set: control "c0ntrol" and "c1-t0ken", read "r3ad"
  bool Local;   // the Unix socket
  const char* Method;
  const char* Path;
  // Keys are written in lower case in every row. A row without "host" sends no Host header at all,
  // and NoHostHeader expects that request to go on.
  std::map<std::string, std::string> Headers;
  int Status;  // 0: goes on to the handlers
};

// Two tokens have a true third field and can switch and reboot. "r3ad" has false and may only
// read. The first field is the name TokenName reports for each token.
const std::vector<TToken> TOKENS = {
    {"control", "c0ntrol", true}, {"ci-1", "c1-t0ken", true}, {"grafana", "r3ad", false}};

// OwnOrigin passes because its origin is this exact host and port. OriginOfAnotherPort differs
// only in the port (3000) and is refused with 403.
const std::string HOST = "127.0.0.1:8080";
// The least a JSON request needs to pass without tokens. Rows build their variants from it with
// With.
const std::map<std::string, std::string> JSON = {{"host", HOST},
                                                 {"content-type", "application/json"}};

// Takes the map by value, so each row gets its own copy with one header added or replaced and JSON
// stays as it is. Nesting two calls, as OwnOrigin does, sets two headers.
std::map<std::string, std::string> With(std::map<std::string, std::string> headers,
                                        const std::string& name, const std::string& value) {
  headers[name] = value;
  return headers;
}

// Each row runs alone against a fresh TAccess, so their order does not matter.
// TokenBeforeContentType fixes the order of the checks: a POST with neither a token nor JSON
// answers 401, not 415.
const TRow ROWS[] = {
    // Without tokens (loopback): the API as it is.
    {"ApiRead", false, false, "GET", "/api/v1/modules", {{"host", HOST}}, 0},
    {"ApiPostJson", false, false, "POST", "/api/v1/modules/x/read", JSON, 0},
    {"PostWithoutJson", false, false, "POST", "/api/v1/modules/x/read", {{"host", HOST}}, 415},
    {"PostAsForm", false, false, "POST", "/api/v1/modules/x/read",
     With(JSON, "content-type", "application/x-www-form-urlencoded"), 415},
    {"PutJsonWithCharset", false, false, "PUT", "/api/v1/modules/x/name",
     With(JSON, "content-type", "Application/JSON; charset=utf-8"), 0},
    {"PduGet", false, false, "GET", "/power/control/reboot", {{"host", HOST}}, 0},
    {"NoHostHeader", false, false, "GET", "/api/v1/modules", {}, 0},
    // DNS rebinding: a name that is not ours.
    {"ReboundName", false, false, "GET", "/api/v1/modules", {{"host", "evil.example:8080"}}, 421},
    {"Localhost", false, false, "GET", "/api/v1/modules", {{"host", "LOCALHOST:8080"}}, 0},
    {"Ipv6Literal", false, false, "GET", "/metrics", {{"host", "[::1]:8080"}}, 0},
    {"ConfiguredName", false, false, "GET", "/metrics", {{"host", "twinlink.lab:8080"}}, 0},
    // Another site's page.
    {"ImgFromAnotherSite",
     false,
     false,
     "GET",
     "/power/control/reboot",
     {{"host", HOST}, {"sec-fetch-site", "cross-site"}, {"sec-fetch-dest", "image"}},
     403},
    {"ImgFromAnotherPort",
     false,
     false,
     "GET",
     "/power/control/on",
     {{"host", HOST}, {"sec-fetch-site", "same-site"}},
     403},
    {"ReadFromSameSite",
     false,
     false,
     "GET",
     "/metrics",
     {{"host", HOST}, {"sec-fetch-site", "same-site"}},
     0},
    {"OriginOfAnotherSite", false, false, "POST", "/api/v1/modules/x/read",
     With(JSON, "origin", "http://evil.example"), 403},
    {"OriginOfAnotherPort", false, false, "POST", "/api/v1/modules/x/read",
     With(JSON, "origin", "http://127.0.0.1:3000"), 403},
    {"NullOrigin", false, false, "GET", "/api/v1/modules", With(JSON, "origin", "null"), 403},
    {"OwnOrigin", false, false, "POST", "/api/v1/modules/x/read",
     With(With(JSON, "origin", "http://127.0.0.1:8080"), "sec-fetch-site", "same-origin"), 0},
    {"OwnOriginDefaultPort",
     false,
     false,
     "GET",
     "/api/v1/modules",
     {{"host", "twinlink.lab"}, {"origin", "https://twinlink.lab:443"}},
     0},
    // Tokens.
    {"NoToken", true, false, "GET", "/api/v1/modules", {{"host", HOST}}, 401},
    {"WrongToken",
     true,
     false,
     "GET",
     "/metrics",
     {{"host", HOST}, {"authorization", "Bearer c0ntrol2"}},
     401},
    {"TokenPrefixOnly",
     true,
     false,
     "GET",
     "/metrics",
     {{"host", HOST}, {"authorization", "Bearer c0ntro"}},
     401},
    {"NotBearer",
     true,
     false,
     "GET",
     "/metrics",
     {{"host", HOST}, {"authorization", "Basic c0ntrol"}},
     401},
    {"ReadTokenReads",
     true,
     false,
     "GET",
     "/metrics",
     {{"host", HOST}, {"authorization", "Bearer r3ad"}},
     0},
    {"ReadTokenEvents",
     true,
     false,
     "GET",
     "/api/v1/events",
     {{"host", HOST}, {"authorization", "bearer r3ad"}},
     0},
    {"ReadTokenCannotSwitch", true, false, "POST", "/api/v1/modules/x/channels/1",
     With(JSON, "authorization", "Bearer r3ad"), 403},
    {"ReadTokenCannotReboot",
     true,
     false,
     "GET",
     "/power/control/reboot",
     {{"host", HOST}, {"authorization", "Bearer r3ad"}},
     403},
    {"ControlTokenSwitches", true, false, "POST", "/api/v1/modules/x/channels/1",
     With(JSON, "authorization", "Bearer c0ntrol"), 0},
    {"SecondControlTokenSwitches", true, false, "POST", "/api/v1/modules/x/channels/1",
     With(JSON, "authorization", "Bearer c1-t0ken"), 0},
    {"ControlTokenReboots",
     true,
     false,
     "GET",
     "/power/control/reboot",
     {{"host", HOST}, {"authorization", "Bearer c0ntrol"}},
     0},
    {"PageNeedsNoToken", true, false, "GET", "/", {{"host", HOST}}, 0},
    {"AssetNeedsNoToken", true, false, "GET", "/page.js", {{"host", HOST}}, 0},
    {"PostToPageNeedsToken", true, false, "POST", "/", JSON, 401},
    {"TokenBeforeContentType",
     true,
     false,
     "POST",
     "/api/v1/modules/x/read",
     {{"host", HOST}},
     401},
    // The control token the service hands out: on the Unix socket alone, whatever the token.
    {"TokenRouteOnTcp", false, false, "GET", "/api/v1/token", {{"host", HOST}}, 403},
    {"TokenRouteOnTcpWithToken",
     true,
     false,
     "GET",
     "/api/v1/token",
     {{"host", HOST}, {"authorization", "Bearer c0ntrol"}},
     403},
    {"TokenRouteOnSocket", true, true, "GET", "/api/v1/token", {{"host", "localhost"}}, 0},
    // The Unix socket: its file mode decides.
    {"SocketNeedsNothing",
     true,
     true,
     "POST",
     "/api/v1/modules/x/read",
     {{"host", "localhost"}},
     0},
};

class AccessTest : public testing::TestWithParam<TRow> {};

TEST_P(AccessTest, AnswersAsTheRuleSays) {
  const TRow& row = GetParam();
  // The extra host name is written "Twinlink.Lab" without tokens and "twinlink.lab" with them.
  // ConfiguredName sends the lower-case form with a port and still passes, as does LOCALHOST:8080,
  // so host names compare without regard to case or port.
  const TAccess access(row.Tokens ? TAccessRules{TOKENS, false, {"twinlink.lab"}}
                                  : TAccessRules{{}, false, {"Twinlink.Lab"}});
  // The body stays empty, so a 415 can come only from the content-type header, never from the
  // body.
  THttpRequest request{row.Method, row.Path, {}, row.Headers, ""};
  // Check returns nothing to let the request go on to the handlers, or returns the response to
  // send instead. TListener{row.Local} marks a request that came over the Unix socket.
  const std::optional<THttpResponse> refused = access.Check(TListener{row.Local}, request);
  // Prints the refusal's body when the status is wrong, so the failure shows which rule refused.
  EXPECT_EQ(refused ? refused->Status : 0, row.Status) << (refused ? refused->Body : "");
  if (!refused) return;
  // No CORS header, ever; a 401 says how to authenticate.
  bool challenge = false;
  // Looks at every refusal, whatever its status. rfind with start 0 tests for the prefix only, so
  // no refusal may carry any Access-Control- header a browser could read as a cross-origin grant.
  for (const auto& [name, value] : refused->Headers) {
    EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
    // Counts only the exact pair WWW-Authenticate: Bearer. The check below then demands it on each
    // 401 and forbids it on 403, 415, 421 and 503-free rows alike.
    challenge |= name == "WWW-Authenticate" && value == "Bearer";
  }
  EXPECT_EQ(challenge, row.Status == 401);
}

// Names each instance after its row, e.g. Rows/AccessTest.AnswersAsTheRuleSays/ReadTokenReads.
INSTANTIATE_TEST_SUITE_P(Rows, AccessTest, testing::ValuesIn(ROWS),
                         [](const auto& row) { return std::string(row.param.Name); });

// Which named token a request carried, for the audit; tokens replaced (SIGHUP) take effect at
// the next request, and files that could not be read again leave none usable.
TEST(Access, NamesTheTokenAndTakesTokensBack) {
  // Not const, since SetTokens below replaces the tokens of this same object. The host list is
  // empty, so only the loopback names pass, and HOST is one of them.
  TAccess access({TOKENS, false, {}});
  // A channel switch that meets every other rule, so only the authorization header decides the
  // outcome.
  const auto request = [](const std::string& authorization) {
    return THttpRequest{
        "POST",
        "/api/v1/modules/x/channels/1",
        {},
        {{"host", HOST}, {"content-type", "application/json"}, {"authorization", authorization}},
        ""};
  };
  // A known token gives the name configured with it. An unknown token, or an empty header, gives
  // the empty string.
  EXPECT_EQ(access.TokenName(request("Bearer c1-t0ken")), "ci-1");
  EXPECT_EQ(access.TokenName(request("Bearer r3ad")), "grafana");
  EXPECT_EQ(access.TokenName(request("Bearer c0ntrol")), "control");
  EXPECT_EQ(access.TokenName(request("Bearer nobody")), "");
  EXPECT_EQ(access.TokenName(request("")), "");

  // Keeps the first control token and the read token. The second control token then fails at the
  // very next Check, with no new TAccess, and is no longer named either.
  access.SetTokens({TOKENS[0], TOKENS[2]});  // ci-1 taken back
  // 0 means the request goes on to the handlers.
  const auto status = [&](const std::string& authorization) {
    const auto refused = access.Check(TListener{}, request(authorization));
    return refused ? refused->Status : 0;
  };
  EXPECT_EQ(status("Bearer c1-t0ken"), 401);
  EXPECT_EQ(access.TokenName(request("Bearer c1-t0ken")), "");
  EXPECT_EQ(status("Bearer c0ntrol"), 0);

  // With the second argument true, a TCP request answers 503 even with a token that passed a
  // moment ago, not 401.
  access.SetTokens({}, true);
  EXPECT_EQ(status("Bearer c0ntrol"), 503);
  // The Unix socket listener still lets a request through with no token at all while TCP answers
  // 503.
  EXPECT_EQ(access.Check(TListener{true}, request("")), std::nullopt);  // the socket still works
}

// Whole texts must match: a string one character shorter or longer fails, as TokenPrefixOnly and
// WrongToken also show for tokens.
TEST(SameSecret, ComparesWholeTexts) {
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  EXPECT_FALSE(SameSecret("", "a"));
  EXPECT_TRUE(SameSecret("", ""));
}

}  // namespace
