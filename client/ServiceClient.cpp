/*
 * Sends GET, POST and PUT requests to the service. Each call builds a fresh TServiceRequest on the
 * client's socket path and User-Agent, and runs it to its end or its timeout. Also provides
 * helpers for building path segments and reading errors.
 */
#include "client/ServiceClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "client/ServiceRequest.h"

// Letters, digits and -._~: are kept as they are. Every other byte becomes %XX in upper-case hex,
// so "a b/c" becomes "a%20b%2Fc".
std::string PathSegment(const std::string& text) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

TServiceAnswer TServiceClient::Get(const std::string& path, long timeoutMs) const {
  // A null body pointer sends no body and no JSON content type.
  return Send("GET", path, nullptr, timeoutMs);
}

TServiceAnswer TServiceClient::Post(const std::string& path, const std::string& json,
                                    long timeoutMs) const {
  return Send("POST", path, &json, timeoutMs);
}

TServiceAnswer TServiceClient::Put(const std::string& path, const std::string& json,
                                   long timeoutMs) const {
  return Send("PUT", path, &json, timeoutMs);
}

TServiceAnswer TServiceClient::Send(const char* method, const std::string& path,
                                    const std::string* json, long timeoutMs) const {
  TServiceRequest request(FSocket, method, path, json, FAgent);
  request.Run(timeoutMs);
  return request.Answer();
}

std::string ServiceError(const std::string& body, const std::string& fallback) {
  // The fallback is returned when the body is not a JSON object, or its error is missing, empty or
  // not a string.
  const QString error =
      QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value("error").toString();
  return error.isEmpty() ? fallback : error.toStdString();
}
