/*
 * Lists the service's watchdogs, or sends one of them an action, and prints the answer as a table
 * or, with --json, exactly as the service sent it. "list" GETs all the watchdogs and prints one
 * row for each entry in the answer's watchdogs array. Any other action POSTs {"action": ...} to
 * that watchdog's path and prints the single object that comes back. Every non-200 answer goes to
 * Refused for its exit code.
 */
#include "cli/WatchdogCommand.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "fleet/ModuleJson.h"

namespace {

constexpr long ANSWER_MS = 10000;

int Failed(const std::string& text, int code) {
  std::fprintf(stderr, "twinlinkctl: %s\n", text.c_str());
  return code;
}

// Maps a failed answer to an exit code: no answer gives 1, 404 gives 3, 400 gives 2, and any other
// status gives 1.
int Refused(const TServiceAnswer& answer) {
  const std::string reason =
      ServiceError(answer.Body, "the service answered " + std::to_string(answer.Status));
  if (answer.Status == 0) return Failed("the service did not answer: " + answer.Error, 1);
  if (answer.Status == 404) return Failed(reason, 3);
  if (answer.Status == 400) return Failed("the service refused the request: " + reason, 2);
  return Failed(reason, 1);
}

// A missing or null field prints as a dash. Any other value prints as QVariant's text of it.
std::string Text(const QJsonValue& value) {
  return value.isNull() || value.isUndefined() ? "-" : value.toVariant().toString().toStdString();
}

void PrintRow(const QJsonObject& watchdog) {
  // An absent count prints as 0 because toInt falls back to 0. For example, 2 failures of 3 needed
  // print as "  2/3  ".
  std::printf("%-16s %-14s %-2s %-9s %3d/%-3d %6d  %-10s %s\n", Text(watchdog["name"]).c_str(),
              Text(watchdog["module"]).c_str(), Text(watchdog["channel"]).c_str(),
              Text(watchdog["state"]).c_str(), watchdog["failures"].toInt(),
              watchdog["failures_needed"].toInt(), watchdog["cycles"].toInt(),
              Text(watchdog["last_result"]).c_str(), Text(watchdog["last_cycle"]).c_str());
}

}  // namespace

int RunWatchdog(const TCliOptions& options, const TServiceClient* service) {
  if (!service)
    return Failed("no service runs (twinlinkd): the watchdogs are the service's; nothing was sent",
                  3);
  TServiceAnswer answer;
  if (options.WatchdogAction == "list") {
    answer = service->Get("/api/v1/watchdogs", ANSWER_MS);
  } else {
    const QJsonObject body{{"action", QString::fromStdString(options.WatchdogAction)}};
    answer = service->Post("/api/v1/watchdogs/" + PathSegment(options.Watchdog), JsonText(body),
                           ANSWER_MS);
  }
  if (answer.Status != 200) return Refused(answer);
  if (options.Json) {
    std::printf("%s\n", answer.Body.c_str());
    return 0;
  }
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body));
  std::printf("%-16s %-14s %-2s %-9s %-7s %6s  %-10s %s\n", "NAME", "MODULE", "CH", "STATE",
              "FAILED", "CYCLES", "LAST", "LAST CYCLE");
  // An action's answer is read as the one watchdog object it changed, not as a list.
  if (options.WatchdogAction != "list") {
    PrintRow(document.object());
    return 0;
  }
  for (const QJsonValue& each : document["watchdogs"].toArray()) PrintRow(each.toObject());
  return 0;
}
