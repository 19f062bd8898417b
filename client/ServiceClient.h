// Requests to the service's API over its Unix socket, for twinlinkctl: each call
// blocks until the answer or the timeout. The service answers a command once the module has
// acknowledged it, so a reset's call lasts as long as the power cycle.
#pragma once

#include <string>

#include "client/ServiceRequest.h"
#include "platform/Version.h"

class TServiceClient {
 public:
  explicit TServiceClient(std::string socketPath,
                          std::string agent = "twinlinkctl/" TWINLINK_VERSION)
      : FSocket(std::move(socketPath)), FAgent(std::move(agent)) {}

  TServiceAnswer Get(const std::string& path, long timeoutMs) const;
  TServiceAnswer Post(const std::string& path, const std::string& json, long timeoutMs) const;
  TServiceAnswer Put(const std::string& path, const std::string& json, long timeoutMs) const;

 private:
  TServiceAnswer Send(const char* method, const std::string& path, const std::string* json,
                      long timeoutMs) const;

  std::string FSocket;
  std::string FAgent;  // the User-Agent
};

// The service's {"error": "..."} in an answer's body, else fallback.
std::string ServiceError(const std::string& body, const std::string& fallback);

// A path segment with everything but unreserved characters percent-encoded: a module's name may
// hold blanks or slashes.
std::string PathSegment(const std::string& text);
