// One HTTP request by curl over TCP, for the service's end-to-end tests: the status, the
// response's headers (names in lower case) and its body.
#pragma once

#include <map>
#include <string>
#include <vector>

struct THttpCall {
  int Status = 0;  // 0: curl failed
  std::map<std::string, std::string> Headers;
  std::string Body;
};

// curl URL with extra arguments (-H ..., -X ..., --data ...); at most 15 s.
THttpCall HttpCall(const std::string& url, const std::vector<std::string>& args = {});
// A port on 127.0.0.1 that nothing listens on now (the test's own namespace: no one else binds).
int FreeLoopbackPort();
