// The service's handling of a request as libmicrohttpd hands it over (method, path, query,
// headers, body): the server's refusal of a body announced too large, the access check, then the
// API, /metrics and pdudaemon's routes, against a fake fleet. Besides crashes it checks that a
// request without a control token, or a GET of the API, never reaches a command, a rename or a
// loan, that the token route is refused on TCP, and that over TCP a Content-Length over 64 KiB
// (and only that) is refused unread.
//
// Input: a flags byte (bit 0 the Unix socket, bits 1-3 the method, bits 4-7 how a command
// ends), then lines: the path, query lines "name=value" up to an empty line, header lines
// "name: value" up to an empty line, and the rest as the body.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "http/Access.h"
#include "http/Api.h"
#include "http/PduRoutes.h"
#include "http/TokenRoute.h"
#include "metrics/Metrics.h"
#include "support/FakeFleet.h"

namespace {
const char* const METHODS[] = {"GET", "POST", "PUT", "HEAD", "DELETE", "OPTIONS", "PATCH", ""};
const TCommandResult RESULTS[] = {TCommandResult::crOk,        TCommandResult::crBadRequest,
                                  TCommandResult::crLent,      TCommandResult::crCycling,
                                  TCommandResult::crQueueFull, TCommandResult::crNotAcknowledged,
                                  TCommandResult::crNameInUse};

// The next line of text from position, or the rest.
std::string Line(const std::string& text, size_t& position) {
  const size_t end = text.find('\n', position);
  std::string line =
      text.substr(position, end == std::string::npos ? std::string::npos : end - position);
  position = end == std::string::npos ? text.size() : end + 1;
  return line;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  THttpRequest request;
  request.Method = METHODS[(flags >> 1) & 7];
  size_t position = 0;
  request.Path = Line(text, position);
  for (std::string line; position < text.size() && !(line = Line(text, position)).empty();) {
    const size_t equals = line.find('=');
    request.Query[line.substr(0, equals)] =
        equals == std::string::npos ? "" : line.substr(equals + 1);
  }
  for (std::string line; position < text.size() && !(line = Line(text, position)).empty();) {
    const size_t colon = line.find(':');
    const size_t value = colon == std::string::npos ? line.size() : colon + 1;
    request.Headers[line.substr(0, colon)] =
        line.substr(std::min(line.find_first_not_of(' ', value), line.size()));
  }
  request.Body = text.substr(position);

  TFakeFleet fleet;
  TCommandStats stats;
  TApi api(fleet);
  TMetrics metrics(fleet, stats, "0.0.0");
  TPduRoutes pdu(fleet, {{"board", {"Router", 2}}}, nullptr);
  const TAccess access(
      {{{"control", "c0ntrol", true}, {"ci-1", "c1", true}, {"read", "r3ad", false}},
       false,
       {"twinlink.lab"}});
  const TListener listener{(flags & 1) != 0};
  const auto names = [&] {
    std::string all;
    for (const TModuleView& module : fleet.Modules()) all += module.Name.value_or("-") + "\n";
    return all;
  };
  const std::string namesBefore = names();

  // The server's own refusal comes first, on the headers alone.
  const bool tooLarge = !listener.Local && AnnouncedBodySize(request) > THttpServer::MAX_BODY;
  if (const auto length = request.Headers.find("content-length");
      length != request.Headers.end() && !length->second.empty() &&
      length->second.find_first_not_of("0123456789") == std::string::npos) {
    const std::string digits = length->second.substr(
        std::min(length->second.find_first_not_of('0'), length->second.size() - 1));
    const bool over = digits.size() > 5 || std::stoul(digits) > THttpServer::MAX_BODY;
    if (tooLarge != (over && !listener.Local)) std::abort();
  }
  auto exchange = std::make_shared<THttpExchange>();
  // The control token the service hands out never goes over TCP, with whatever token.
  if (!listener.Local && request.Path == TOKEN_PATH && !access.Check(listener, request))
    std::abort();
  if (!tooLarge && !access.Check(listener, request)) {
    if (!api.Handle(request, exchange) && !metrics.Handle(request, exchange))
      pdu.Handle(request, exchange);
  }
  const bool changed = !fleet.Commands.empty() || !fleet.Lends.empty() || names() != namesBefore;
  const auto authorization = request.Headers.find("authorization");
  const std::string given =
      authorization == request.Headers.end() || authorization->second.size() < 7
          ? ""
          : authorization->second.substr(7);
  const bool control = given == "c0ntrol" || given == "c1";
  if (changed && !listener.Local && !control) std::abort();  // switched without the token
  if (changed && request.Method == "GET" && request.Path.rfind("/power/", 0) != 0)
    std::abort();  // a GET of the API changed something
  // The command ends somehow, and is counted.
  const TCommandResult result = RESULTS[(flags >> 4) % std::size(RESULTS)];
  if (fleet.Pending) std::exchange(fleet.Pending, nullptr)(result, "ended");
  TCommandEnd end;
  end.Result = result;
  end.Seconds = static_cast<double>(size) / 7.0;
  stats.Count(fleet.Commands.empty() ? "02544C01A00A" : fleet.Commands.front().first, end);
  return metrics.Text().empty() ? 1 : 0;
}
