// GET /api/v1/token on the API socket: the control token the service made for itself, for the
// members of group twinlink, whom the socket's file mode lets in (twinlinkctl token prints it).
// TCP never reaches it (http/Access refuses it there). A service whose tokens are its
// administrator's (token files, credentials) or that asks for none hands none out: 404 says
// why.
#pragma once

#include <memory>
#include <string>

#include "http/HttpServer.h"

constexpr char TOKEN_PATH[] = "/api/v1/token";

class TTokenRoute {
 public:
  // The token to hand out, or none ("") and why.
  void Set(std::string name, std::string token, std::string why);

  // False when the request is not for this route.
  bool Handle(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) const;

 private:
  std::string FName;
  std::string FToken;
  std::string FWhy = "the service hands out no token";
};
