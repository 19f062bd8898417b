// One request to the service's API socket as libcurl takes it: a handle set up for the method,
// the path and a JSON body, its answer's body collected. The blocking client performs it; the
// window's loan drives it from a multi handle of its own.
#pragma once

#include <curl/curl.h>

#include <string>

class TServiceRequest {
 public:
  // json: the body, sent with Content-Type: application/json; null for none.
  TServiceRequest(const std::string& socketPath, const char* method, const std::string& path,
                  const std::string* json);
  ~TServiceRequest();
  TServiceRequest(const TServiceRequest&) = delete;
  TServiceRequest& operator=(const TServiceRequest&) = delete;

  CURL* Handle() const { return FCurl; }  // null when libcurl could not start
  long Status() const;                    // the answer's status, 0 before one came
  const std::string& Body() const { return FBody; }
  const char* Error() const { return FError; }

 private:
  CURL* FCurl = nullptr;
  curl_slist* FHeaders = nullptr;
  std::string FUrl;
  std::string FJson;
  std::string FBody;
  char FError[CURL_ERROR_SIZE] = "";
};
