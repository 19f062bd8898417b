/*
 * Runs the simulator as a child process, turns its ready file into one listen address and port per
 * module, and reads its transcript file back as parsed lines. The constructor spawns the child
 * with stderr going to a file in the object's temp folder. It then polls through WaitUntil until
 * the ready file holds "ready\n" or the child has exited. Transcript, Bytes and WaitForTranscript
 * reread the whole file on each call, so they see lines written since. Stop and the destructor
 * share FPid, which is -1 once the child is reaped, so a second call only returns the stored
 * status.
 */
#include "support/SimProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <sstream>

#include "support/EventLoop.h"

namespace {
// The exit status once the child has ended, -2 while it runs.
int Reap(pid_t pid, bool block) {
  int status = 0;
  const pid_t ended = waitpid(pid, &status, block ? 0 : WNOHANG);
  // WNOHANG gives 0 while the child still runs; both a waitpid error and a death by signal come
  // back as -1.
  if (ended == 0) return -2;
  if (ended < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

std::vector<TTranscriptLine> ParseTranscript(const std::string& text) {
  std::vector<TTranscriptLine> lines;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream fields(row);
    TTranscriptLine line;
    // A row such as "0.5 0 connect" parses with empty Bytes; a row missing any of the first three
    // fields is dropped.
    if (!(fields >> line.Time >> line.Module >> line.Kind)) continue;  // a line being written
    std::string hex;
    while (fields >> hex) line.Bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
    lines.push_back(std::move(line));
  }
  return lines;
}

TSimProcess::TSimProcess(const std::vector<std::string>& args,
                         const std::vector<std::string>& prefix, int readyTimeoutMs) {
  const std::string ready = FFolder.File("ready"), errors = FFolder.File("stderr");
  // With a prefix, posix_spawnp runs the prefix's first word (looked up in PATH) and the simulator
  // path is only one of its arguments.
  std::vector<std::string> argv = prefix;
  argv.push_back(TWINLINK_BUILD_DIR "/twinlink-sim");
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--ready-file", ready, "--transcript", FFolder.File("transcript"),
                           "--exit-with-parent"});
  std::vector<char*> pointers;
  // The pointers aim into argv's own strings, so argv must stay alive and unchanged until the
  // spawn below.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  // posix_spawn rather than fork: the test process has threads.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's fd 2 is truncated onto the stderr file, so Error() can quote what this run
  // printed.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int failed = posix_spawnp(&FPid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    FPid = -1;
    FError = std::string("cannot start ") + pointers[0];
    return;
  }
  // Set inside the wait once Reap has already collected the exited child, which is why FPid is
  // cleared below and not waited on again.
  bool ended = false;
  WaitUntil(
      [&] {
        if (Reap(FPid, false) != -2) ended = true;
        return ended || ReadFile(ready).find("ready\n") != std::string::npos;
      },
      readyTimeoutMs);
  if (ended) {
    FPid = -1;
    FError = "twinlink-sim ended early: " + ReadFile(errors);
    return;
  }
  std::istringstream lines(ReadFile(ready));
  std::string word, address;
  size_t index = 0;
  int port = 0;
  while (lines >> word && word == "module" && lines >> index >> address >> port) {
    FAddresses.push_back(address);
    FPorts.push_back(port);
  }
  // The loop stops at the first word that is not "module", so after a timeout without "ready" this
  // stays false.
  FReady = word == "ready";
  if (!FReady) FError = "twinlink-sim not ready in time: " + ReadFile(errors);
}

TSimProcess::~TSimProcess() {
  Stop();
}

int TSimProcess::Stop() {
  // Never started or already stopped: nothing is signalled.
  if (FPid <= 0) return FExitStatus;
  kill(FPid, SIGTERM);
  QElapsedTimer clock;
  clock.start();
  int status = -2;
  while ((status = Reap(FPid, false)) == -2 && clock.elapsed() < WAIT_MS) usleep(5000);
  if (status == -2) {
    kill(FPid, SIGKILL);
    // A blocking reap after SIGKILL leaves no zombie behind.
    Reap(FPid, true);
    status = -1;
  }
  FPid = -1;
  FExitStatus = status;
  return status;
}

std::vector<TTranscriptLine> TSimProcess::Transcript() const {
  return ParseTranscript(ReadFile(FFolder.File("transcript")));
}

std::vector<uint8_t> TSimProcess::Bytes(const std::string& kind, int module) const {
  std::vector<uint8_t> bytes;
  for (const TTranscriptLine& line : Transcript())
    if (line.Kind == kind && line.Module == module)
      bytes.insert(bytes.end(), line.Bytes.begin(), line.Bytes.end());
  return bytes;
}

bool TSimProcess::WaitForTranscript(
    const std::function<bool(const std::vector<TTranscriptLine>&)>& condition,
    int timeoutMs) const {
  // Each poll rereads and parses the whole transcript file.
  return WaitUntil([&] { return condition(Transcript()); }, timeoutMs);
}
