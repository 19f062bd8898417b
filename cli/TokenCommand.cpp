/*
 * Fetches the service's control token and prints it alone, or prints the whole answer with --json,
 * turning each kind of failure into an exit code.
 */
#include "cli/TokenCommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {
constexpr long ANSWER_MS = 10000;

int Failed(const std::string& text, int code) {
  std::fprintf(stderr, "twinlinkctl: %s\n", text.c_str());
  return code;
}
}  // namespace

int RunToken(const TCliOptions& options, const TServiceClient* service) {
  if (!service) return Failed("no service runs (twinlinkd): the token is the service's", 3);
  const TServiceAnswer answer = service->Get("/api/v1/token", ANSWER_MS);
  const std::string reason =
      ServiceError(answer.Body, "the service answered " + std::to_string(answer.Status));
  // Status 0 means no answer came at all. Otherwise a 404 exits 3 and any other non-200 status
  // exits 1, each with the service's error text or the status.
  if (answer.Status == 0) return Failed("the service did not answer: " + answer.Error, 1);
  if (answer.Status == 404) return Failed(reason, 3);
  if (answer.Status != 200) return Failed(reason, 1);
  if (options.Json) {
    std::printf("%s\n", answer.Body.c_str());
    return 0;
  }
  const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body)).object();
  const std::string token = body["token"].toString().toStdString();
  // A 200 answer whose body is not JSON, or holds no token string, still exits 1.
  if (token.empty()) return Failed("the service's answer holds no token", 1);
  std::printf("%s\n", token.c_str());
  return 0;
}
