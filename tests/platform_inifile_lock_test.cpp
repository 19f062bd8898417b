// Two processes write the same settings file at once (the window and twinlinkctl): each write is
// a read-modify-write of the whole file, serialized by the lock file beside it, so every key of
// both writers is there afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/IniFile.h"
#include "support/TempDir.h"

namespace {

constexpr int WRITES = 150;  // per writer, each a key of its own

std::string KeyOf(char writer, int write) {
  return std::string(1, writer) + std::to_string(write);
}

// Waits for the start signal, then writes its keys into a section both writers share and one
// of its own.
[[noreturn]] void Writer(const std::string& path, char writer, int start) {
  char go = 0;
  if (read(start, &go, 1) != 1) _exit(4);
  TIniFile ini(path);
  try {
    for (int write = 0; write < WRITES; ++write) {
      ini.WriteString("10.0.0.5", KeyOf(writer, write), std::to_string(write));
      ini.WriteString(std::string("own-") + writer, KeyOf(writer, write), "x");
    }
  } catch (...) {
    _exit(3);
  }
  _exit(0);
}

TEST(IniFileLockTest, ConcurrentWritersOfDifferentKeysLoseNothing) {
  TTempDir dir;
  const std::string path = dir.File("twinlink-control.ini");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) Writer(path, static_cast<char>('A' + i), start[0]);
  }
  ASSERT_EQ(write(start[1], "gg", 2), 2);  // both at once
  close(start[0]);
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  const TIniFile ini(path);
  int missing = 0;
  for (const char writer : {'A', 'B'})
    for (int write = 0; write < WRITES; ++write) {
      if (ini.ReadString("10.0.0.5", KeyOf(writer, write), "") != std::to_string(write)) ++missing;
      if (ini.ReadString(std::string("own-") + writer, KeyOf(writer, write), "") != "x") ++missing;
    }
  EXPECT_EQ(missing, 0) << "of " << 4 * WRITES << " writes";
  const auto sections = ini.ReadSections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections.front(), "10.0.0.5");
}

}  // namespace
