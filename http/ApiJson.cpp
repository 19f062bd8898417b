/*
 * Builds the API's error body as compact JSON from one message.
 */
#include "http/ApiJson.h"

#include "fleet/ModuleJson.h"

std::string ErrorJson(const std::string& error) {
  return JsonText(QJsonObject{{"error", QString::fromStdString(error)}});
}
