#include "client/ServiceClient.h"

#include <curl/curl.h>

#include <memory>

namespace {

size_t Collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

struct TCurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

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
  TServiceAnswer answer;
  const std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) return {0, "", "libcurl could not start"};
  std::unique_ptr<curl_slist, TCurlFree> headers;
  const std::string url = "http://localhost" + path;
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_UNIX_SOCKET_PATH, FSocket.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.Body);
  if (json) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json->c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(json->size()));
  }
  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) {
    answer.Error = error[0] ? error : curl_easy_strerror(result);
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  answer.Status = static_cast<int>(status);
  return answer;
}
