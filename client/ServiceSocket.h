// Where a client (twinlinkctl, the window) finds the service's API socket: the path it was
// given, else $XDG_RUNTIME_DIR/twinlinkd/api.sock (a service the user started), else
// /run/twinlinkd/api.sock (the system service). A socket that is there but may not be opened is
// an error of its own: the user is not in group twinlink. It is never a reason to go to a module
// directly, which would take the module from the service.
#pragma once

#include <string>

enum class TSocketState {
  ssNone,    // no service runs (no socket, or nothing listens on it)
  ssFound,   // a service answers there
  ssDenied,  // a service is there, and this user may not open its socket
};

struct TServiceSocket {
  TSocketState State = TSocketState::ssNone;
  std::string Path;
  std::string Error;  // for ssDenied: what to tell the user
};

constexpr char SYSTEM_SERVICE_SOCKET[] = "/run/twinlinkd/api.sock";

// given: --socket's path or "". xdgRuntimeDir: the variable's value, or null when it is unset.
// A given path is the only one looked at.
TServiceSocket FindServiceSocket(const std::string& given, const char* xdgRuntimeDir,
                                 const std::string& systemPath = SYSTEM_SERVICE_SOCKET);
// The socket a service started by this user serves, by the same rule: "" when the variable is
// unset or not absolute.
std::string UserServiceSocket(const char* xdgRuntimeDir);
