/*
 * Builds the tool's module report from the service's module JSON, and parses an answer's body into
 * a JSON object.
 */
#include "cli/ServiceReport.h"

#include <QJsonDocument>

#include "fleet/ModuleJson.h"

TModuleReport ReportOfServed(const QJsonObject& object, const std::string& module,
                             const std::vector<int>& channels) {
  TModuleReport report;
  report.Given = module;
  report.Module = ModuleOfJson(object);
  report.Channels = channels;
  return report;
}

QJsonObject BodyObject(const std::string& body) {
  // A body that is not valid JSON, or is a JSON array, yields an empty object.
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}
