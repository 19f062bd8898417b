/*
 * Runs ip commands as child processes to build and tear down a veth-linked peer namespace, and
 * starts programs inside it through ip netns exec. Each child is awaited by a bounded poll that
 * kills it past its deadline. The constructor first removes namespaces named tl-<pid>-<n> whose
 * process is gone. It then runs its ip steps in order, stops at the first failure and deletes what
 * it made. Names and subnets come from a process-wide counter.
 */
#include "support/NetNamespace.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/PrivateNetwork.h"

extern char** environ;

namespace {
// Atomic, so namespaces built on different threads get distinct indices. The modulo 50 means index
// 0 comes back on the 51st namespace in one process.
std::atomic<int> gNextIndex{0};

// Waits for pid at most timeoutMs; kills it when it overstays. Exit status or -1.
int WaitBounded(pid_t pid, int timeoutMs) {
  // Polls every 2 ms. Unlike TChildProcess::Stop, a death by signal gives -1 here rather than 128
  // + n.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // waitpid fails when pid is not a child of this process, for example because it was already
    // reaped.
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// Namespaces left by test processes that died before their destructors ran.
void RemoveStaleNamespaces() {
  DIR* dir = opendir("/run/netns");
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    int pid = 0, n = 0, used = 0;
    // %n stores how many characters matched, so a name with anything after the second number is
    // skipped. A name like tl-123-4 is stale when kill(123, 0) fails with ESRCH, meaning no such
    // process exists; EPERM would mean it still exists.
    if (std::sscanf(entry->d_name, "tl-%d-%d%n", &pid, &n, &used) == 2 &&
        entry->d_name[used] == 0 && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
      stale.push_back(entry->d_name);
  }
  closedir(dir);
  // Names are collected first and deleted only after the directory is closed, each deletion
  // bounded by 2 s.
  for (const std::string& name : stale) RunCommand({"ip", "netns", "del", name}, 2000);
}
}  // namespace

pid_t StartCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // -1 when the spawn call itself fails; otherwise the caller owns the child and must reap it.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

int RunCommand(const std::vector<std::string>& argv, int timeoutMs) {
  const pid_t pid = StartCommand(argv);
  return pid < 0 ? -1 : WaitBounded(pid, timeoutMs);
}

bool TPeerProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  // Any non-zero waitpid result, including an error, is taken as ended.
  if (waitpid(FPid, &status, WNOHANG) == 0) return true;
  FPid = -1;
  return false;
}

void TPeerProcess::Stop() {
  if (!Running()) return;
  kill(FPid, SIGTERM);
  // WaitBounded sends SIGKILL if SIGTERM has not ended it within 2 s.
  WaitBounded(FPid, 2000);
  FPid = -1;
}

TNetNamespace::TNetNamespace(int extraPeerAddresses, TLocalRoute route)
    : FIndex(gNextIndex++ % 50) {
  // The pid in the name lets RemoveStaleNamespaces in a later process tell that this namespace's
  // owner has died.
  FName = "tl-" + std::to_string(getpid()) + "-" + std::to_string(FIndex);
  FLocalLink = "tlv" + std::to_string(FIndex);
  // Checked before anything is created, including the stale sweep.
  if (!InPrivateNetwork()) {
    // Never touch the machine's own network, not even to make a veth.
    FError = "not in a private network namespace";
    return;
  }
  RemoveStaleNamespaces();
  const std::string peerLink = "tlp" + std::to_string(FIndex);
  // The namespace must exist before the veth peer can be moved into it. && stops at the first
  // failing step, and Ip records which command it was.
  FReady =
      Ip({"netns", "add", FName}) &&
      Ip({"link", "add", FLocalLink, "type", "veth", "peer", "name", peerLink, "netns", FName}) &&
      Ip({"addr", "add", LocalAddress() + "/24", "dev", FLocalLink}) &&
      Ip({"link", "set", FLocalLink, "up"}) &&
      Ip({"-n", FName, "addr", "add", PeerAddress() + "/24", "dev", peerLink});
  // Extra addresses follow the first: n = 1 gives .3 and n = 2 gives .4.
  for (int n = 1; FReady && n <= extraPeerAddresses; ++n)
    FReady = Ip({"-n", FName, "addr", "add", PeerAddress(n) + "/24", "dev", peerLink});
  FReady = FReady && Ip({"-n", FName, "link", "set", peerLink, "up"}) &&
           Ip({"-n", FName, "link", "set", "lo", "up"});
  // Limited broadcast (255.255.255.255) leaves through the veth; only ever in this namespace.
  if (FReady && route == TLocalRoute::LimitedBroadcast)
    FReady = Ip({"route", "replace", "255.255.255.255/32", "dev", FLocalLink});
  if (FReady && route == TLocalRoute::Default)
    FReady = Ip({"route", "replace", "default", "via", PeerAddress(), "dev", FLocalLink});
  // Deleting the local veth end also removes its peer. Failures during cleanup are ignored.
  if (!FReady) {
    RunCommand({"ip", "link", "del", FLocalLink}, 2000);
    RunCommand({"ip", "netns", "del", FName}, 2000);
  }
}

TNetNamespace::~TNetNamespace() {
  // A failed constructor has already cleaned up, so only a ready namespace is removed here.
  if (!FReady) return;
  RunCommand({"ip", "link", "del", FLocalLink}, 2000);
  RunCommand({"ip", "netns", "del", FName}, 2000);
}

bool TNetNamespace::Ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (RunCommand(argv) == 0) return true;
  FError = "command failed:";
  for (const std::string& a : argv) FError += " " + a;
  return false;
}

std::string TNetNamespace::LocalAddress() const {
  return "10." + std::to_string(200 + FIndex) + ".0.1";
}

std::string TNetNamespace::PeerAddress(int n) const {
  return "10." + std::to_string(200 + FIndex) + ".0." + std::to_string(2 + n);
}

std::string TNetNamespace::BroadcastAddress() const {
  return "10." + std::to_string(200 + FIndex) + ".0.255";
}

std::vector<std::string> TNetNamespace::InPeer(const std::vector<std::string>& argv) const {
  std::vector<std::string> full{"ip", "netns", "exec", FName};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

int TNetNamespace::RunInPeer(const std::vector<std::string>& argv, int timeoutMs) const {
  // A namespace that is not ready answers -1, the same as a failed run.
  return FReady ? RunCommand(InPeer(argv), timeoutMs) : -1;
}

std::unique_ptr<TPeerProcess> TNetNamespace::StartInPeer(
    const std::vector<std::string>& argv) const {
  if (!FReady) return nullptr;
  const pid_t pid = StartCommand(InPeer(argv));
  return pid < 0 ? nullptr : std::make_unique<TPeerProcess>(pid);
}
