#include "support/PrivateNetwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {
bool SameFile(const char* a, const char* b) {
  struct stat sa {
  }, sb{};
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string NamespaceId(const char* path) {
  struct stat s {};
  if (stat(path, &s) != 0) return {};
  return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino);
}

// Set before the re-exec: the namespace we left. Lets a process that may not look at PID 1's
// namespace (no ptrace rights over it) still know that unshare gave it a fresh one.
constexpr char OUTER_NETNS[] = "TWINLINK_TEST_OUTER_NETNS";
}  // namespace

bool InPrivateNetwork() {
  // PID 1's namespace unreadable: private only if we are not in the one we re-executed from.
  struct stat s {};
  if (stat("/proc/1/ns/net", &s) != 0) {
    const char* outer = std::getenv(OUTER_NETNS);
    const std::string self = NamespaceId("/proc/self/ns/net");
    return outer && *outer && !self.empty() && self != outer;
  }
  return !SameFile("/proc/self/ns/net", "/proc/1/ns/net");
}

void EnterPrivateNetwork(int argc, char** argv) {
  if (InPrivateNetwork()) return;
  const char* off = std::getenv("TWINLINK_TEST_NO_UNSHARE");
  if (off && std::string(off) == "1") return;
  if (std::getenv("TWINLINK_TEST_UNSHARED")) return;  // unshare ran but we are not private
  setenv("TWINLINK_TEST_UNSHARED", "1", 1);
  setenv(OUTER_NETNS, NamespaceId("/proc/self/ns/net").c_str(), 1);
  std::vector<char*> args;
  static char unshare[] = "unshare", net[] = "--net", dashes[] = "--", sh[] = "/bin/sh", c[] = "-c",
              script[] = "ip link set lo up 2>/dev/null; exec \"$0\" \"$@\"";
  for (char* a : {unshare, net, dashes, sh, c, script}) args.push_back(a);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = 0;
  args.push_back(self);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  // exec failed: go on where we are; broadcasting tests will skip.
}
