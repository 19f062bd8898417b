/*
 * Serves the service's own control token as JSON on TOKEN_PATH. Set fills the name, the token and
 * the reason, and Handle reads them on each request.
 */
#include "http/TokenRoute.h"

#include <QJsonObject>

#include "fleet/ModuleJson.h"
#include "http/ApiJson.h"

void TTokenRoute::Set(std::string name, std::string token, std::string why) {
  FName = std::move(name);
  FToken = std::move(token);
  FWhy = std::move(why);
}

// Any request for TOKEN_PATH is answered here and returns true, even a wrong method, so no later
// route sees it; any other path returns false and is left to others.
bool TTokenRoute::Handle(const THttpRequest& request,
                         const std::shared_ptr<THttpExchange>& exchange) const {
  if (request.Path != TOKEN_PATH) return false;
  // no-store keeps the token out of any cache between the socket and its reader.
  THttpResponse response{200, "application/json", "", {{"Cache-Control", "no-store"}}};
  if (request.Method != "GET") {
    response.Status = 405;
    response.Body = ErrorJson("method not allowed; use GET");
    response.Headers.emplace_back("Allow", "GET");
  } else if (FToken.empty()) {
    response.Status = 404;
    response.Body = ErrorJson(FWhy);
  } else {
    response.Body = JsonText(QJsonObject{{"name", QString::fromStdString(FName)},
                                         {"token", QString::fromStdString(FToken)}});
  }
  exchange->Respond(std::move(response));
  return true;
}
