#include "cli/Output.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/StrToInt.h"

namespace {

std::string AddressText(const TModuleAddress& address) {
  return address.Address + ":" + std::to_string(address.Port);
}

std::string StateOf(const TChannelReport& channel) {
  return channel.Display ? StateText(*channel.Display) : "unknown";
}

bool IsOn(const TChannelReport& channel) {
  return channel.Display == rdPowerOn || channel.Display == rdContactClosed;
}

}  // namespace

TModuleReport ReportOf(const TModuleSession& session, const std::vector<int>& channels) {
  TModuleReport report;
  report.Address = session.Address();
  report.Configuration = session.Configuration();
  report.Code = session.Code();
  for (const int channel : channels)
    report.Channels.push_back(
        {channel, session.Channel(channel - 1).Mode, session.Channel(channel - 1).Display});
  return report;
}

QJsonObject ModuleJson(const TModuleReport& report) {
  QJsonObject object;
  object["address"] = QString::fromStdString(report.Address.Address);
  object["port"] = report.Address.Port;
  if (!report.Mac.empty()) object["mac"] = QString::fromStdString(report.Mac);
  if (!report.Error.empty()) {
    if (report.Address.Address.empty()) object["module"] = QString::fromStdString(report.Module);
    object["error"] = QString::fromStdString(report.Error);
  }
  object["configuration"] = QString::fromStdString(report.Configuration);
  object["code"] = report.Code ? QJsonValue(QString::fromStdString(IntToHex(*report.Code, 2)))
                               : QJsonValue(QJsonValue::Null);
  QJsonArray channels;
  for (const TChannelReport& channel : report.Channels) {
    QJsonObject each;
    each["channel"] = channel.Channel;
    each["mode"] = ModeText(channel.Mode);
    each["state"] =
        channel.Display ? QJsonValue(StateText(*channel.Display)) : QJsonValue(QJsonValue::Null);
    each["on"] = IsOn(channel);
    channels.append(each);
  }
  object["channels"] = channels;
  if (!report.Note.empty()) object["note"] = QString::fromStdString(report.Note);
  return object;
}

std::string StatusLine(const TModuleReport& report) {
  std::string line = AddressText(report.Address) + " " + report.Configuration;
  if (report.Code) line += " (" + IntToHex(*report.Code, 2) + ")";
  line += ":";
  for (size_t i = 0; i < report.Channels.size(); ++i) {
    const TChannelReport& channel = report.Channels[i];
    line += std::string(i ? "," : "") + " " + std::to_string(channel.Channel) + " " +
            ModeText(channel.Mode) + " " + StateOf(channel);
  }
  return line + "\n";
}

std::string ChannelLines(const TModuleReport& report) {
  std::string lines;
  for (const TChannelReport& channel : report.Channels) {
    lines += AddressText(report.Address) + " channel " + std::to_string(channel.Channel) + ": " +
             StateOf(channel);
    if (!report.Note.empty()) lines += " (" + report.Note + ")";
    lines += "\n";
  }
  return lines;
}

std::string DiscoverLines(const std::vector<TFoundModule>& modules) {
  std::string lines;
  for (const TFoundModule& module : modules) {
    lines += module.Mac + "  " + module.Address + ":" + std::to_string(module.Port);
    if (!module.Name.empty()) lines += "  " + module.Name;
    lines += "\n";
  }
  return lines;
}

std::string DiscoverJson(const std::vector<TFoundModule>& modules) {
  QJsonArray list;
  for (const TFoundModule& module : modules) {
    QJsonObject each;
    each["mac"] = QString::fromStdString(module.Mac);
    each["address"] = QString::fromStdString(module.Address);
    each["port"] = module.Port;
    each["name"] = QString::fromStdString(module.Name);
    list.append(each);
  }
  return QJsonDocument(list).toJson(QJsonDocument::Indented).toStdString();
}

std::string JsonText(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

std::string JsonText(const std::vector<QJsonObject>& list) {
  QJsonArray array;
  for (const QJsonObject& each : list) array.append(each);
  return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}
