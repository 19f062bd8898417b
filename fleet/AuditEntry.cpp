/*
 * Turns an audit entry into the one-line text of the log and into its JSON object, and reads that
 * object back. Channel is held 0-based but written 1-based in both forms. The result reads "ok",
 * the error, or "failed" when a failure gave no reason. AuditOfJson reverses AuditJson and refuses
 * an object without a readable time, module and action, or with a channel other than 1 or 2.
 */
#include "fleet/AuditEntry.h"

#include "platform/TimeFormat.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Text(const QJsonValue& value) {
  return value.toString().toStdString();
}
}  // namespace

std::string OriginText(const TOrigin& origin) {
  // Who falls back to "unknown". Via and Detail are joined by ", " and appended in parentheses
  // only when at least one is set: Via "socket" with no Detail gives "by X (socket)".
  std::string text = "by " + (origin.Who.empty() ? std::string("unknown") : origin.Who);
  std::string where = origin.Via;
  if (!origin.Detail.empty()) where += (where.empty() ? "" : ", ") + origin.Detail;
  return where.empty() ? text : text + " (" + where + ")";
}

std::string AuditText(const TAuditEntry& entry) {
  // Appended piece by piece: GCC 12 at -O3 sees a false overlap in "text" + std::to_string(...).
  std::string text = "ch";
  // Channel 0 prints as "ch1" and channel 1 as "ch2".
  text += std::to_string(entry.Channel + 1);
  text += " " + entry.Action;
  // Only a toggle that recorded the level it drove adds " to on" or " to off".
  if (entry.Action == "toggle" && entry.On) text += *entry.On ? " to on" : " to off";
  // A reset adds its off time, so Seconds 5 gives "ch1 reset 5 s".
  if (entry.Action == "reset") {
    text += ' ';
    text += std::to_string(entry.Seconds);
    text += " s";
  }
  // A failure without an error text reads "failed", so the line always ends in a result.
  return text + " " + OriginText(entry.Origin) + ": " +
         (entry.Ok              ? std::string("ok")
          : entry.Error.empty() ? "failed"
                                : entry.Error);
}

QJsonObject AuditJson(const TAuditEntry& entry) {
  // Absent optional fields become JSON null, so readers always find the same keys: "on" is null
  // when no level was recorded, and "seconds" is null for any action but reset.
  return {{"time", Q(UtcText(entry.Time))},
          {"module", Q(entry.Module)},
          {"channel", entry.Channel + 1},
          {"action", Q(entry.Action)},
          {"on", entry.On ? QJsonValue(*entry.On) : QJsonValue()},
          {"seconds", entry.Action == "reset" ? QJsonValue(entry.Seconds) : QJsonValue()},
          {"ok", entry.Ok},
          {"result", entry.Ok ? QString("ok") : Q(entry.Error.empty() ? "failed" : entry.Error)},
          {"who", Q(entry.Origin.Who)},
          {"via", Q(entry.Origin.Via)},
          {"detail", Q(entry.Origin.Detail)}};
}

std::optional<TAuditEntry> AuditOfJson(const QJsonObject& object) {
  const auto time = UtcMs(Text(object["time"]));
  const int channel = object["channel"].toInt(0);
  TAuditEntry entry;
  entry.Module = Text(object["module"]);
  entry.Action = Text(object["action"]);
  // A missing "channel" reads as 0, so it is refused just like channel 3.
  if (!time || entry.Module.empty() || entry.Action.empty() || (channel != 1 && channel != 2))
    return std::nullopt;
  entry.Time = *time;
  entry.Channel = channel - 1;
  if (object["on"].isBool()) entry.On = object["on"].toBool();
  entry.Seconds = object["seconds"].toInt(0);
  entry.Ok = object["ok"].toBool();
  // The error is read back only for failures, because "result" holds "ok" otherwise. A failure
  // written without an error comes back with Error "failed".
  if (!entry.Ok) entry.Error = Text(object["result"]);
  entry.Origin = {Text(object["who"]), Text(object["via"]), Text(object["detail"])};
  return entry;
}
