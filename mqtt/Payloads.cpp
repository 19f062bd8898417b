/*
 * Builds the JSON the bridge publishes: module info through the fleet's module JSON, Home
 * Assistant discovery entities for each channel's switch and power-cycle button, and an instance's
 * info with its module list, which InstanceModulesOfJson reads back. The switch and the button
 * share one device block and one availability setup, so Home Assistant shows them under one device
 * per module.
 */
#include "mqtt/Payloads.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "fleet/ModuleJson.h"
#include "relay/PowerCycle.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string DeviceName(const TModuleIdentity& identity) {
  // A module without a name shows as "Twinlink " followed by its ID.
  return identity.Name.value_or("Twinlink " + identity.Id);
}

// What the switch and the button of one channel share.
QJsonObject ChannelEntity(const TTopics& topics, const TModuleIdentity& identity,
                          const std::string& configuration) {
  QJsonObject device{{"identifiers", QJsonArray{Q("twinlink_" + identity.Id)}},
                     {"name", Q(DeviceName(identity))},
                     {"manufacturer", "Twinlink"},
                     {"model", Q(configuration)}};
  // The MAC connection is left out when the identity has none, rather than sending an empty
  // address.
  if (!identity.Mac.empty()) device["connections"] = QJsonArray{QJsonArray{"mac", Q(identity.Mac)}};
  // With availability_mode "all", Home Assistant marks an entity available only while both the
  // service's own status topic and the module's status topic read "online".
  return QJsonObject{
      {"device", device},
      {"availability", QJsonArray{QJsonObject{{"topic", Q(topics.OwnStatus())}},
                                  QJsonObject{{"topic", Q(topics.Status(identity.Id))}}}},
      {"availability_mode", "all"},
      {"payload_available", "online"},
      {"payload_not_available", "offline"},
  };
}
}  // namespace

std::string InfoJson(const TModuleIdentity& identity, const std::string& configuration,
                     std::optional<uint8_t> code, bool lent) {
  TModuleView module{identity};
  module.Configuration = configuration;
  if (code) module.Code = CodeText(*code);
  module.Lent = lent;
  return JsonText(ModuleJson(module, TModuleJsonForm::mjInfo));
}

std::string SwitchConfigJson(const TTopics& topics, const TModuleIdentity& identity, int channel,
                             const std::string& configuration) {
  QJsonObject entity = ChannelEntity(topics, identity, configuration);
  // People count channels from 1, so channel 0 becomes "Channel 1" with unique_id twinlink_ID_1.
  const std::string number = std::to_string(channel + 1);
  entity["name"] = Q("Channel " + number);
  entity["unique_id"] = Q("twinlink_" + identity.Id + "_" + number);
  entity["command_topic"] = Q(topics.Channel(identity.Id, channel, "set"));
  entity["state_topic"] = Q(topics.Channel(identity.Id, channel, "state"));
  entity["payload_on"] = "ON";
  entity["payload_off"] = "OFF";
  entity["state_on"] = "ON";
  entity["state_off"] = "OFF";
  return JsonText(entity);
}

std::string ButtonConfigJson(const TTopics& topics, const TModuleIdentity& identity, int channel,
                             const std::string& configuration) {
  QJsonObject entity = ChannelEntity(topics, identity, configuration);
  const std::string number = std::to_string(channel + 1);
  entity["name"] = Q("Channel " + number + " power cycle");
  // The "_reset" suffix keeps the button's unique_id apart from the switch's on the same channel.
  entity["unique_id"] = Q("twinlink_" + identity.Id + "_" + number + "_reset");
  entity["command_topic"] = Q(topics.Channel(identity.Id, channel, "reset"));
  // Pressing the button publishes DEFAULT_RESET_SECONDS as the payload on the channel's reset
  // topic.
  entity["payload_press"] = QString::number(DEFAULT_RESET_SECONDS);
  entity["device_class"] = "restart";
  return JsonText(entity);
}

std::string InstanceInfoJson(const std::string& version, const std::string& apiUrl,
                             const std::vector<std::string>& modules) {
  QJsonArray ids;
  for (const std::string& id : modules) ids.append(Q(id));
  return JsonText(QJsonObject{{"version", Q(version)},
                              {"api", apiUrl.empty() ? QJsonValue() : QJsonValue(Q(apiUrl))},
                              {"modules", ids}});
}

std::optional<std::vector<std::string>> InstanceModulesOfJson(const std::string& payload) {
  // Text that fails to parse, including an empty payload, gives a null document with an empty
  // object. It then falls into the missing-array case.
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payload));
  const QJsonValue modules = document.object()["modules"];
  if (!modules.isArray()) return std::nullopt;
  std::vector<std::string> ids;
  // Entries that are not strings are skipped, and the rest of the list is still returned.
  for (const QJsonValue& id : modules.toArray())
    if (id.isString()) ids.push_back(id.toString().toStdString());
  return ids;
}
