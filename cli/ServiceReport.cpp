#include "cli/ServiceReport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

int ModeOf(const QString& text) {
  for (int mode = 0; mode < 4; ++mode)
    if (text == ModeText(mode)) return mode;
  return 0;
}

// None for a state the service has not read (null) or does not name.
std::optional<TRelayDisplay> DisplayOf(const QJsonValue& state) {
  for (const TRelayDisplay display : {rdPowerOn, rdPowerOff, rdContactClosed, rdContactOpened})
    if (state.isString() && state.toString() == StateText(display)) return display;
  return std::nullopt;
}

}  // namespace

TModuleReport ReportOfServed(const QJsonObject& object, const std::string& module,
                             const std::vector<int>& channels) {
  TModuleReport report;
  report.Module = module;
  report.Address = {object["address"].toString().toStdString(), object["port"].toInt()};
  report.Mac = object["mac"].toString().toStdString();
  report.Configuration = object["configuration"].toString().toStdString();
  bool ok = false;
  const uint code = object["code"].toString().toUInt(&ok, 16);
  if (ok && code <= 0xFF) report.Code = static_cast<uint8_t>(code);
  const QJsonArray served = object["channels"].toArray();
  for (const int channel : channels) {
    TChannelReport each{channel, 0, std::nullopt};
    for (const QJsonValue& value : served) {
      const QJsonObject view = value.toObject();
      if (view["channel"].toInt() != channel) continue;
      each.Mode = ModeOf(view["mode"].toString());
      each.Display = DisplayOf(view["state"]);
    }
    report.Channels.push_back(each);
  }
  return report;
}

QJsonObject BodyObject(const std::string& body) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}
