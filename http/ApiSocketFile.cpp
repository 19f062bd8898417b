#include "http/ApiSocketFile.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "client/ServiceSocket.h"
#include "http/HttpServer.h"

std::string ApiSocketPath(const std::string& given, const char* runtimeDirectory,
                          const char* xdgRuntimeDir) {
  if (!given.empty()) return given;
  if (runtimeDirectory && runtimeDirectory[0] == '/')
    return std::string(runtimeDirectory) + "/api.sock";
  if (const std::string user = UserServiceSocket(xdgRuntimeDir); !user.empty()) return user;
  // root with no session of its own: the system service's place
  return ::geteuid() == 0 ? SYSTEM_SERVICE_SOCKET : "";
}

TApiSocketFile::TApiSocketFile(const std::string& given) {
  FPath = ApiSocketPath(given, std::getenv("RUNTIME_DIRECTORY"), std::getenv("XDG_RUNTIME_DIR"));
  if (FPath.empty())
    throw std::runtime_error(
        "no place for the API socket: set [api] socket (or --socket), or XDG_RUNTIME_DIR");
  // The user's own folder for it (the system's: readable by group twinlink); a given path's
  // folder must be there already.
  if (given.empty()) {
    const std::string folder = FPath.substr(0, FPath.rfind('/'));
    if (::mkdir(folder.c_str(), FPath == SYSTEM_SERVICE_SOCKET ? 0755 : 0700) != 0 &&
        errno != EEXIST)
      throw std::runtime_error("cannot create " + folder + ": " + std::strerror(errno));
  }
  // Never take the socket of a service that runs: it would lose its clients.
  if (FindServiceSocket(FPath, nullptr).State != TSocketState::ssNone)
    throw std::runtime_error("another service answers at " + FPath);
  const group* twinlink = ::getgrnam("twinlink");
  FFd = ListenLocal(FPath, 0660, twinlink ? twinlink->gr_gid : static_cast<gid_t>(-1));
}

TApiSocketFile::~TApiSocketFile() {
  if (FFd >= 0) ::close(FFd);
  ::unlink(FPath.c_str());
}

int TApiSocketFile::TakeFd() {
  const int fd = FFd;
  FFd = -1;
  return fd;
}
