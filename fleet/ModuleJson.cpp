/*
 * Writes a module view as JSON in one of four forms, reads the service form back into a view, and
 * writes a watchdog. The anonymous helpers turn optional text and times into a string or JSON
 * null. ModuleJson builds the object field by field, and each field is guarded by the forms that
 * carry it, so a new field means choosing its forms here. ModuleOfJson is the inverse for
 * mjService: a field it does not find takes the default of toString, toInt or toBool. JsonText
 * turns either an object or an array into UTF-8 text.
 */
#include "fleet/ModuleJson.h"

#include "platform/TimeFormat.h"
#include "session/ModuleSession.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

QJsonValue Text(const std::optional<std::string>& text) {
  return text ? QJsonValue(Q(*text)) : QJsonValue(QJsonValue::Null);
}

QJsonValue Time(const std::optional<int64_t>& msecs) {
  if (!msecs) return QJsonValue(QJsonValue::Null);
  return Q(UtcText(*msecs));
}

// Channel numbers are 1-based, and at() throws std::out_of_range for any other number: 3 gives
// index 2 on the two-element array.
QJsonArray ChannelsJson(const TModuleView& module, const std::vector<int>& channels,
                        bool withWait) {
  QJsonArray list;
  for (const int channel : channels) {
    const TChannelView& view = module.Channels.at(static_cast<size_t>(channel - 1));
    QJsonObject each{{"channel", channel},
                     {"mode", ModeText(view.Mode)},
                     {"state", Text(view.State)},
                     {"on", view.On}};
    // A default QJsonValue is JSON null, so with withWait the key is always present, and null when
    // no power cycle waits.
    if (withWait)
      each["reset_seconds_left"] =
          view.ResetSecondsLeft ? QJsonValue(*view.ResetSecondsLeft) : QJsonValue();
    list.append(each);
  }
  return list;
}

// Anything but a string, including null or a missing key, reads as no text, so a null "name" comes
// back as std::nullopt.
std::optional<std::string> TextOf(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString().toStdString();
}

}  // namespace

QJsonObject ModuleJson(const TModuleView& module, TModuleJsonForm form,
                       const std::vector<int>& channels) {
  using enum TModuleJsonForm;
  // Address and port are in every form.
  QJsonObject object{{"address", Q(module.Address)}, {"port", module.Port}};
  // An unknown MAC: "" for the service's clients, null on MQTT, left out by twinlinkctl.
  if (form == mjService)
    object["mac"] = Q(module.Mac);
  else if (form == mjInfo)
    object["mac"] = module.Mac.empty() ? QJsonValue() : QJsonValue(Q(module.Mac));
  else if (!module.Mac.empty())
    object["mac"] = Q(module.Mac);
  if (form == mjService) {
    object["id"] = Q(module.Id);
    object["online"] = module.Online;
    object["identifying"] = module.Identifying;
  }
  if (form == mjService || form == mjInfo) {
    object["name"] = Text(module.Name);
    object["lent"] = module.Lent;
  }
  // mjFound always writes a string name, "" for none, where mjService and mjInfo write null.
  if (form == mjFound) object["name"] = Q(module.Name.value_or(""));
  if (form != mjFound) {
    object["configuration"] = Q(module.Configuration);
    object["code"] = Text(module.Code);
  }
  if (form == mjService) {
    object["channels"] = ChannelsJson(module, {1, 2}, true);
    QJsonArray conflicts;
    for (const std::string& where : module.Conflicts) conflicts.append(Q(where));
    object["conflicts"] = conflicts;
  }
  // Without an owner both keys are left out, so a single service's objects don't carry them.
  if ((form == mjService || form == mjReport) && !module.Owner.empty()) {
    object["owner"] = Q(module.Owner);
    object["local"] = module.Local;
  }
  // mjReport lists the caller's channels in the caller's order, without the wait.
  if (form == mjReport) object["channels"] = ChannelsJson(module, channels, false);
  return object;
}

TModuleView ModuleOfJson(const QJsonObject& object) {
  TModuleView module;
  module.Id = object["id"].toString().toStdString();
  module.Mac = object["mac"].toString().toStdString();
  module.Address = object["address"].toString().toStdString();
  module.Port = object["port"].toInt();
  module.Name = TextOf(object["name"]);
  module.Online = object["online"].toBool();
  module.Lent = object["lent"].toBool();
  module.Identifying = object["identifying"].toBool();
  module.Configuration = object["configuration"].toString().toStdString();
  module.Code = TextOf(object["code"]);
  module.Owner = object["owner"].toString().toStdString();
  // A missing "local" reads as true, as a new view has it.
  module.Local = object["local"].toBool(true);
  for (const QJsonValue& value : object["conflicts"].toArray())
    if (value.isString()) module.Conflicts.push_back(value.toString().toStdString());
  for (const QJsonValue& value : object["channels"].toArray()) {
    const QJsonObject each = value.toObject();
    const int channel = each["channel"].toInt();
    // Other channel numbers are skipped so the index stays within Channels; a channel listed twice
    // overwrites its first entry.
    if (channel != 1 && channel != 2) continue;
    TChannelView& view = module.Channels[static_cast<size_t>(channel - 1)];
    view.Mode = ModeOfText(each["mode"].toString().toStdString());
    view.State = TextOf(each["state"]);
    view.On = each["on"].toBool();
    // The wait is set only when it is a number, so null or a missing key leaves it empty.
    if (each["reset_seconds_left"].isDouble())
      view.ResetSecondsLeft = each["reset_seconds_left"].toInt();
  }
  return module;
}

QJsonObject WatchdogJson(const TWatchdogView& watchdog) {
  // Channel is held 0-based and written as 1 or 2; Cycles is cast to qint64, the widest integer
  // QJsonValue takes.
  return {
      {"name", Q(watchdog.Name)},
      {"module", Q(watchdog.Module)},
      {"channel", watchdog.Channel + 1},
      {"enabled", watchdog.Enabled},
      {"state", Q(watchdog.State)},
      {"failures", watchdog.Failures},
      {"failures_needed", watchdog.FailuresNeeded},
      {"cycles", static_cast<qint64>(watchdog.Cycles)},
      {"last_check", Time(watchdog.LastCheck)},
      {"last_result", Text(watchdog.LastResult)},
      {"last_cycle", Time(watchdog.LastCycle)},
  };
}

std::string JsonText(const QJsonObject& object, QJsonDocument::JsonFormat format) {
  return QJsonDocument(object).toJson(format).toStdString();
}

std::string JsonText(const QJsonArray& array, QJsonDocument::JsonFormat format) {
  return QJsonDocument(array).toJson(format).toStdString();
}
