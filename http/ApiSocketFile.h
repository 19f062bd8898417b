// The service's API socket in the file system: where it goes (the path given; else systemd's
// runtime directory; else the user's $XDG_RUNTIME_DIR/twinlinkd/), listening with mode 0660 and
// group twinlink (when that group exists), and removed again when the service ends.
#pragma once

#include <string>

class TApiSocketFile {
 public:
  // Throws std::runtime_error with the reason.
  explicit TApiSocketFile(const std::string& given);
  ~TApiSocketFile();
  TApiSocketFile(const TApiSocketFile&) = delete;
  TApiSocketFile& operator=(const TApiSocketFile&) = delete;

  const std::string& Path() const { return FPath; }
  // The listening socket, for the HTTP server, which closes it.
  int TakeFd();

 private:
  std::string FPath;
  int FFd = -1;
};

// The socket's path: given, else $RUNTIME_DIRECTORY/api.sock (systemd's RuntimeDirectory=),
// else $XDG_RUNTIME_DIR/twinlinkd/api.sock, else for root /run/twinlinkd/api.sock; "" when none
// of these applies.
std::string ApiSocketPath(const std::string& given, const char* runtimeDirectory,
                          const char* xdgRuntimeDir);
