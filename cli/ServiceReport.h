// The service's module object (its JSON API) read as the tool's report, so that a module served
// by the service prints as one reached directly.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "cli/Output.h"

// The module's address, MAC, configuration, code and the given channels (1, 2) as the service
// last read them; module is the MODULE as given.
TModuleReport ReportOfServed(const QJsonObject& object, const std::string& module,
                             const std::vector<int>& channels);
// A JSON object body; an empty object when the body is not one.
QJsonObject BodyObject(const std::string& body);
