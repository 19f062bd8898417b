#include "support/PrivateNetwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {
bool SameFile(const char* a, const char* b) {
  struct stat sa {}, sb {};
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
}  // namespace

bool InPrivateNetwork() {
  // Unreadable PID 1 namespace (not root): we can't tell, so we are not known to be private.
  struct stat s {};
  if (stat("/proc/1/ns/net", &s) != 0) return false;
  return !SameFile("/proc/self/ns/net", "/proc/1/ns/net");
}

void EnterPrivateNetwork(int argc, char** argv) {
  if (InPrivateNetwork()) return;
  const char* off = std::getenv("TWINLINK_TEST_NO_UNSHARE");
  if (off && std::string(off) == "1") return;
  if (std::getenv("TWINLINK_TEST_UNSHARED")) return;  // unshare ran but we are not private
  setenv("TWINLINK_TEST_UNSHARED", "1", 1);
  std::vector<char*> args;
  static char unshare[] = "unshare", net[] = "--net", dashes[] = "--", sh[] = "/bin/sh",
              c[] = "-c", script[] = "ip link set lo up 2>/dev/null; exec \"$0\" \"$@\"";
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
