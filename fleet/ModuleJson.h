// The one JSON writer of a module and of a watchdog (Qt's QJson), for the API, the page's event
// stream, MQTT and twinlinkctl's --json; and the API's module object read back, for twinlinkctl
// through the service. Each reader keeps the form its clients know.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "fleet/ModuleModel.h"
#include "fleet/WatchdogView.h"

enum class TModuleJsonForm {
  // The API, the page's events, a loan: everything, both channels, other addresses its MAC
  // answers at ("conflicts"); an unknown MAC is "".
  mjService,
  // MQTT's info topic: who and where, configuration, code, lent; what is unknown is null.
  mjInfo,
  // twinlinkctl's report: where, the MAC when known, configuration, code, the channels asked;
  // through a service on a shared broker also "owner" and "local".
  mjReport,
  // twinlinkctl's discover and name: where, the MAC when known, the name ("" for none).
  mjFound,
};

// channels: those of mjReport, 1 or 2 each.
QJsonObject ModuleJson(const TModuleView& module, TModuleJsonForm form = TModuleJsonForm::mjService,
                       const std::vector<int>& channels = {1, 2});
// The service's object (mjService) read back; what it lacks stays as a new view has it.
TModuleView ModuleOfJson(const QJsonObject& object);
// One watchdog, the same object on MQTT, in the API and in the events; times RFC 3339 UTC.
QJsonObject WatchdogJson(const TWatchdogView& watchdog);

// UTF-8 text: compact for a body, an event's data line or MQTT; indented for people's scripts.
std::string JsonText(const QJsonObject& object,
                     QJsonDocument::JsonFormat format = QJsonDocument::Compact);
std::string JsonText(const QJsonArray& array,
                     QJsonDocument::JsonFormat format = QJsonDocument::Compact);
