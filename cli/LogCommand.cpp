/*
 * Fetches the service's audit over its API and prints it either as the JSON array it arrived in or
 * as one local-time line per entry.
 */
#include "cli/LogCommand.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

#include "fleet/AuditEntry.h"
#include "fleet/ModuleJson.h"

namespace {

constexpr long ANSWER_MS = 10000;

int Failed(const std::string& text, int code) {
  std::fprintf(stderr, "twinlinkctl: %s\n", text.c_str());
  return code;
}

// The local time of day, as the rest of a person's terminal shows it.
std::string LocalTime(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd hh:mm:ss").toStdString();
}

}  // namespace

int RunLog(const TCliOptions& options, const TServiceClient* service) {
  if (!service) return Failed("no service runs (twinlinkd): the audit is the service's", 3);
  std::string path = "/api/v1/audit";
  // The module is sent as typed, escaped by PathSegment into the query.
  if (!options.Modules.empty()) path += "?module=" + PathSegment(options.Modules.front());
  const TServiceAnswer answer = service->Get(path, ANSWER_MS);
  // Status 0 means no HTTP answer came at all, which is exit 1.
  if (answer.Status == 0) return Failed("the service did not answer: " + answer.Error, 1);
  if (answer.Status != 200) {
    const std::string reason =
        ServiceError(answer.Body, "the service answered " + std::to_string(answer.Status));
    // 404 gives 3, 400 gives 2 and any other status 1; the reason comes from ServiceError, with
    // the bare status as its fallback text.
    return Failed(reason, answer.Status == 404 ? 3 : answer.Status == 400 ? 2 : 1);
  }
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body));
  const QJsonArray entries = document["entries"].toArray();
  if (options.Json) {
    std::printf("%s", JsonText(entries, QJsonDocument::Indented).c_str());
    return 0;
  }
  // Entries that AuditOfJson cannot read are skipped without a message.
  for (const QJsonValue& each : entries)
    if (const auto entry = AuditOfJson(each.toObject()))
      std::printf("%s %s %s\n", LocalTime(entry->Time).c_str(), entry->Module.c_str(),
                  AuditText(*entry).c_str());
  return 0;
}
