/*
 * Finds the service's API socket by trying to connect to it: a given path only, otherwise the
 * user's runtime socket, then the system path. Each probe opens and closes one connection and
 * sorts the result into found, denied or none.
 */
#include "client/ServiceSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What a connection attempt says of the socket at path.
TServiceSocket Probe(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that does not fit in sun_path together with its terminating null counts as no socket.
  if (path.size() >= sizeof address.sun_path) return {TSocketState::ssNone, path, ""};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {TSocketState::ssNone, path, ""};
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (result == 0) return {TSocketState::ssFound, path, ""};
  // Only permission errors are told apart and come with advice. A missing socket, or a refused
  // connection, reads as no service.
  if (error == EACCES || error == EPERM)
    return {TSocketState::ssDenied, path,
            "the service's socket " + path +
                " may not be opened (permission denied): join group twinlink (sudo adduser $USER "
                "twinlink) and log in again"};
  return {TSocketState::ssNone, path, ""};  // no socket, or no service behind it
}

}  // namespace

std::string UserServiceSocket(const char* xdgRuntimeDir) {
  // An unset or relative runtime directory gives no user socket.
  if (!xdgRuntimeDir || xdgRuntimeDir[0] != '/') return "";
  return std::string(xdgRuntimeDir) + "/twinlinkd/api.sock";
}

TServiceSocket FindServiceSocket(const std::string& given, const char* xdgRuntimeDir,
                                 const std::string& systemPath) {
  if (!given.empty()) return Probe(given);
  if (const std::string user = UserServiceSocket(xdgRuntimeDir); !user.empty())
    if (const TServiceSocket found = Probe(user); found.State != TSocketState::ssNone) return found;
  return Probe(systemPath);
}
