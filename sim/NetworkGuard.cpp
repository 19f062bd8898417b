#include "sim/NetworkGuard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

bool InOwnNetworkNamespace() {
  struct stat self {};
  if (stat("/proc/self/ns/net", &self) != 0) return false;
  struct stat first {};
  if (stat("/proc/1/ns/net", &first) == 0) return !SameFile(self, first);
  // The test harness names the namespace it left before entering a private one.
  if (const char* outer = std::getenv("TWINLINK_TEST_OUTER_NETNS")) {
    const std::string here = std::to_string(self.st_dev) + ":" + std::to_string(self.st_ino);
    if (*outer && here != outer) return true;
  }
  // The first process's namespace can't be seen: a named namespace is still known to be ours.
  DIR* named = opendir("/run/netns");
  if (!named) return false;
  bool found = false;
  while (const dirent* entry = readdir(named)) {
    const std::string path = std::string("/run/netns/") + entry->d_name;
    struct stat other {};
    if (entry->d_name[0] != '.' && stat(path.c_str(), &other) == 0 && SameFile(self, other)) {
      found = true;
      break;
    }
  }
  closedir(named);
  return found;
}

bool MayAnswer(const sockaddr_in& peer, bool ownNamespace) {
  return ownNamespace || (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}
