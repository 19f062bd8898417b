// The simulated module as a child process of a test: started with the test's options plus a
// ready file and a transcript in a temporary folder, waited for (bounded), read back, and
// stopped when the object goes (SIGTERM, then SIGKILL when it overstays).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/EventLoop.h"
#include "support/TempDir.h"

struct TTranscriptLine {
  double Time = 0;
  int Module = 0;
  std::string Kind;  // in, out, connect, close
  std::vector<uint8_t> Bytes;
};

class TSimProcess {
 public:
  // `prefix` runs the simulator through another command, e.g. {"ip", "netns", "exec", "NAME"}.
  explicit TSimProcess(const std::vector<std::string>& args,
                       const std::vector<std::string>& prefix = {}, int readyTimeoutMs = WAIT_MS);
  ~TSimProcess();
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  // True once the simulator wrote "ready"; otherwise Error() says why (with its stderr).
  bool Ready() const { return FReady; }
  const std::string& Error() const { return FError; }
  pid_t Pid() const { return FPid; }

  size_t ModuleCount() const { return FPorts.size(); }
  int Port(size_t module = 0) const { return module < FPorts.size() ? FPorts[module] : 0; }
  const std::string& ListenAddress(size_t module = 0) const { return FAddresses.at(module); }

  std::vector<TTranscriptLine> Transcript() const;
  // Every byte of one kind ("in" or "out") of one module, in order.
  std::vector<uint8_t> Bytes(const std::string& kind, int module = 0) const;
  // Waits (processing Qt events) until the condition holds on the transcript; false on timeout.
  bool WaitForTranscript(const std::function<bool(const std::vector<TTranscriptLine>&)>& condition,
                         int timeoutMs = WAIT_MS) const;
  // Stops the process (bounded) and returns its exit status, or -1 when it was killed.
  int Stop();

 private:
  TTempDir FFolder;
  pid_t FPid = -1;
  int FExitStatus = -1;
  bool FReady = false;
  std::string FError;
  std::vector<int> FPorts;
  std::vector<std::string> FAddresses;
};

std::vector<TTranscriptLine> ParseTranscript(const std::string& text);
