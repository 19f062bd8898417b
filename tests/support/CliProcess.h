// Runs the real twinlinkctl binary as a child process (bounded) and collects what it did.
#pragma once

#include <string>
#include <vector>

struct TCliResult {
  int ExitCode = -1;  // -1: crashed or killed after the time limit
  std::string Out;
  std::string Err;
};

// argv after the program's name; `prefix` runs it through another command (ip netns exec ...).
TCliResult RunCli(const std::vector<std::string>& args, int timeoutMs = 20000,
                  const std::vector<std::string>& prefix = {});
