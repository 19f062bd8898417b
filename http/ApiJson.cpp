#include "http/ApiJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/TimeFormat.h"
#include "session/ModuleSession.h"

namespace {

QJsonValue Text(const std::optional<std::string>& text) {
  return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue(QJsonValue::Null);
}

QJsonValue Time(const std::optional<int64_t>& msecs) {
  if (!msecs) return QJsonValue(QJsonValue::Null);
  return QString::fromStdString(UtcText(*msecs));
}

}  // namespace

QJsonObject ModuleJson(const TModuleView& module) {
  QJsonArray channels;
  for (int channel = 0; channel < 2; ++channel) {
    const TChannelView& view = module.Channels[channel];
    channels.append(QJsonObject{
        {"channel", channel + 1},
        {"mode", ModeText(view.Mode)},
        {"state", Text(view.State)},
        {"on", view.On},
        {"reset_seconds_left",
         view.ResetSecondsLeft ? QJsonValue(*view.ResetSecondsLeft) : QJsonValue()},
    });
  }
  return {
      {"id", QString::fromStdString(module.Id)},
      {"mac", QString::fromStdString(module.Mac)},
      {"address", QString::fromStdString(module.Address)},
      {"port", module.Port},
      {"name", Text(module.Name)},
      {"online", module.Online},
      {"lent", module.Lent},
      {"identifying", module.Identifying},
      {"configuration", QString::fromStdString(module.Configuration)},
      {"code", Text(module.Code)},
      {"channels", channels},
  };
}

QJsonObject WatchdogJson(const TWatchdogView& watchdog) {
  return {
      {"name", QString::fromStdString(watchdog.Name)},
      {"module", QString::fromStdString(watchdog.Module)},
      {"channel", watchdog.Channel + 1},
      {"enabled", watchdog.Enabled},
      {"state", QString::fromStdString(watchdog.State)},
      {"failures", watchdog.Failures},
      {"failures_needed", watchdog.FailuresNeeded},
      {"cycles", static_cast<qint64>(watchdog.Cycles)},
      {"last_check", Time(watchdog.LastCheck)},
      {"last_result", Text(watchdog.LastResult)},
      {"last_cycle", Time(watchdog.LastCycle)},
  };
}

std::string JsonText(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string ErrorJson(const std::string& error) {
  return JsonText({{"error", QString::fromStdString(error)}});
}
