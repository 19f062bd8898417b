// Runs the real twinlinkctl binary as a child process (bounded) and collects what it did.
#pragma once

#include <map>
#include <string>
#include <vector>

struct TCliResult {
  int ExitCode = -1;  // -1: crashed or killed after the time limit
  std::string Out;
  std::string Err;
};

struct TCliRun {
  int TimeoutMs = 20000;
  std::vector<std::string> Prefix;  // runs it through another command (ip netns exec ...)
  std::map<std::string, std::string> Environment;  // set on top of this process's
  // This thread's event loop runs meanwhile, for a server the test serves itself.
  bool ServeEvents = false;
};

TCliResult RunCli(const std::vector<std::string>& args, const TCliRun& run);
// argv after the program's name; `prefix` runs it through another command (ip netns exec ...).
TCliResult RunCli(const std::vector<std::string>& args, int timeoutMs = 20000,
                  const std::vector<std::string>& prefix = {});
