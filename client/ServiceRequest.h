// One request to the service's API socket, written and read by Boost.Beast (headers only, so a
// program that links it loads no HTTP library when it starts): the method, the path and a JSON
// body out, the answer's status and body in as they come. The blocking client runs it to its
// end; the window's loan watches its answer arrive and holds it open.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct TServiceAnswer {
  int Status = 0;    // 0 when no answer came: Error says why
  std::string Body;  // JSON
  std::string Error;
};

class TServiceRequest {
 public:
  // json: the body, sent with Content-Type: application/json; null for none. agent: the
  // User-Agent, which names the program in the service's audit ("twinlinkctl/1.7").
  TServiceRequest(const std::string& socketPath, const std::string& method, const std::string& path,
                  const std::string* json, const std::string& agent);
  ~TServiceRequest();
  TServiceRequest(const TServiceRequest&) = delete;
  TServiceRequest& operator=(const TServiceRequest&) = delete;

  // Connects, sends and reads until the answer is complete, it fails, timeoutMs pass (0: no
  // limit) or Stop() is called. arrived runs on this thread after each piece of the answer.
  void Run(long timeoutMs, const std::function<void()>& arrived = {});
  // From any thread: Run returns at once, or at its start when it has not begun.
  void Stop();

  int Status() const;               // the answer's status once its header came, else 0
  const std::string& Body() const;  // as much as came
  void ClearBody();                 // between pieces: a long stream's body need not be kept
  TServiceAnswer Answer() const;    // status 0 and the reason unless the answer was complete

 private:
  struct TState;
  std::unique_ptr<TState> F;
};
