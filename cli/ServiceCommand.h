// The tool's commands through the service twinlinkd, which owns each module's one control
// connection. A module the service does not serve (404 to the look-up) is the caller's to reach
// directly; any other failure is reported like a direct one (exit 1 no acknowledge, a full
// queue or no answer; 3 refused, the module lent or in a power cycle) and never leads to a
// direct connection, which would take the module from the service. A module whose MAC the
// service hears at another address too is refused (3) unless named by its ADDRESS:PORT.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/Output.h"
#include "client/ServiceClient.h"

// Where the service is, when the tool is to go through it.
struct TServiceChoice {
  std::optional<TServiceClient> Service;  // none: no service runs, or --direct
  std::string Error;                      // when set: say it and exit 3 (socket denied, ...)
};

// xdgRuntimeDir: the variable's value, or null when it is unset.
TServiceChoice ChooseService(const TCliOptions& options, const char* xdgRuntimeDir);

// status, read, on, off or reset of one module: its report (exit code and error included), or
// none when the service does not serve it.
std::optional<TModuleReport> RunServed(const TServiceClient& service, const TCliOptions& options,
                                       const std::string& module);

// name: the module's report once the service stored the name, or none when it does not serve
// the module.
std::optional<TModuleReport> NameServed(const TServiceClient& service, const TCliOptions& options,
                                        const std::string& module);

// status without a module: every module the service serves, both channels each.
struct TServedList {
  int ExitCode = 0;
  std::string Error;
  std::vector<TModuleReport> Modules;
};
TServedList ListServed(const TServiceClient& service, const TCliOptions& options);
