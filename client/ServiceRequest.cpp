#include "client/ServiceRequest.h"

namespace {

size_t Collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

}  // namespace

TServiceRequest::TServiceRequest(const std::string& socketPath, const char* method,
                                 const std::string& path, const std::string* json)
    : FCurl(curl_easy_init()), FUrl("http://localhost" + path) {
  if (!FCurl) return;
  curl_easy_setopt(FCurl, CURLOPT_UNIX_SOCKET_PATH, socketPath.c_str());
  curl_easy_setopt(FCurl, CURLOPT_URL, FUrl.c_str());
  curl_easy_setopt(FCurl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(FCurl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(FCurl, CURLOPT_ERRORBUFFER, FError);
  curl_easy_setopt(FCurl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(FCurl, CURLOPT_WRITEDATA, &FBody);
  if (!json) return;
  FJson = *json;
  FHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(FCurl, CURLOPT_HTTPHEADER, FHeaders);
  curl_easy_setopt(FCurl, CURLOPT_POSTFIELDS, FJson.c_str());
  curl_easy_setopt(FCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(FJson.size()));
}

TServiceRequest::~TServiceRequest() {
  if (FCurl) curl_easy_cleanup(FCurl);
  curl_slist_free_all(FHeaders);
}

long TServiceRequest::Status() const {
  long status = 0;
  if (FCurl) curl_easy_getinfo(FCurl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}
