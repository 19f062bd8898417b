// The API's JSON: the module object that the API, the event stream and the page share.
#pragma once

#include <QJsonObject>
#include <string>

#include "fleet/FleetApi.h"
#include "watchdog/WatchdogApi.h"

QJsonObject ModuleJson(const TModuleView& module);
// One watchdog, the same object on MQTT, in the API and in the events; times RFC 3339 UTC.
QJsonObject WatchdogJson(const TWatchdogView& watchdog);
// Compact UTF-8 text of an object, for a body or an event's data line.
std::string JsonText(const QJsonObject& object);
std::string ErrorJson(const std::string& error);
