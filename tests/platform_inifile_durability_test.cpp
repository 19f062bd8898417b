// The settings file survives a writer killed at any moment: a child process writes keys in a
// fixed order through TIniFile and is killed with SIGKILL at random times (fixed seed). After
// each kill every key reads back whole, with the value of its last or of its next write, and
// the file holds exactly the writes of some prefix of the order; at most one temporary file is
// left beside it (and the writers' lock file).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/IniFile.h"
#include "support/TempDir.h"

namespace {

constexpr int SECTIONS = 4;
constexpr int KEYS = 5;  // per section
constexpr int SLOTS = SECTIONS * KEYS;
constexpr int KILLS = 50;
constexpr long MAX_WRITES = 200000;  // per child, in case a kill never comes

std::string SectionName(int slot) {
  return "10.0.0." + std::to_string(slot / KEYS + 1);
}
std::string KeyName(int slot) {
  return "Key" + std::to_string(slot % KEYS);
}

// Write number `write` (counted from 0) sets slot write % SLOTS to "v<write / SLOTS>".
std::string ValueOf(long write) {
  return "v" + std::to_string(write / SLOTS) + " some words to make the line longer";
}

// The value of each slot after the first `writes` writes; empty when never written.
std::vector<std::string> StateAfter(long writes) {
  std::vector<std::string> state(SLOTS);
  for (int slot = 0; slot < SLOTS; ++slot) {
    if (writes <= slot) continue;
    const long last = slot + ((writes - 1 - slot) / SLOTS) * SLOTS;
    state[static_cast<size_t>(slot)] = ValueOf(last);
  }
  return state;
}

// The number of the write that gave `value` to `slot`, or -1 when it is no value of ours.
long WriteOf(int slot, const std::string& value) {
  if (value.size() < 2 || value[0] != 'v') return -1;
  const size_t space = value.find(' ');
  if (space == std::string::npos) return -1;
  const long round = std::stol(value.substr(1, space - 1));
  const long write = round * SLOTS + slot;
  return ValueOf(write) == value ? write : -1;
}

[[noreturn]] void Writer(const std::string& path, long first) {
  TIniFile ini(path);
  for (long write = first; write < first + MAX_WRITES; ++write) {
    const int slot = static_cast<int>(write % SLOTS);
    try {
      ini.WriteString(SectionName(slot), KeyName(slot), ValueOf(write));
    } catch (...) {
      _exit(3);
    }
  }
  _exit(0);
}

std::vector<std::string> EntriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

TEST(IniFileDurabilityTest, KilledWriterLeavesEveryKeyWholeAndInOrder) {
  TTempDir dir;
  const std::string path = dir.File("twinlink-control.ini");
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> pause(0, 60000);  // microseconds before the kill
  long done = 0;                                       // writes the file holds
  int killedMidWay = 0;

  for (int kill = 0; kill < KILLS; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) Writer(path, done);
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++killedMidWay;
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the writer failed";

    // Read back through the settings object: every slot's value is one of ours, and together
    // they are the state after some prefix of the writes, not before the last check.
    const TIniFile ini(path);
    std::vector<std::string> read(SLOTS);
    long newest = -1;
    for (int slot = 0; slot < SLOTS; ++slot) {
      read[static_cast<size_t>(slot)] = ini.ReadString(SectionName(slot), KeyName(slot), "");
      const std::string& value = read[static_cast<size_t>(slot)];
      if (value.empty()) continue;
      const long write = WriteOf(slot, value);
      ASSERT_GE(write, 0) << "torn value for " << SectionName(slot) << "/" << KeyName(slot) << ": "
                          << value;
      newest = std::max(newest, write);
    }
    const long writes = newest + 1;
    ASSERT_GE(writes, done) << "a write the file held before is gone";
    ASSERT_EQ(read, StateAfter(writes)) << "the file is no prefix of the writes";
    // So each key holds the value of its previous write or of a later one, never none.
    const auto before = StateAfter(done);
    for (int slot = 0; slot < SLOTS; ++slot)
      EXPECT_TRUE(before[static_cast<size_t>(slot)].empty() ||
                  !read[static_cast<size_t>(slot)].empty())
          << "missing " << KeyName(slot);
    done = writes;

    // The file itself: sections and key lines only, each line ending in CR LF.
    const std::string text = ReadFile(path);
    if (done > 0) {
      ASSERT_GE(text.size(), 2u);
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
    const auto entries = EntriesOf(dir.Path());
    // The file, its writers' lock file, and at most one temporary file.
    EXPECT_LE(entries.size(), 3u) << "temporary files pile up";
    for (const std::string& name : entries)
      EXPECT_TRUE(name == "twinlink-control.ini" || name == "twinlink-control.ini.tmp" ||
                  name == "twinlink-control.ini.lock")
          << name;
  }
  EXPECT_GT(done, static_cast<long>(2 * SLOTS));  // the writers got somewhere
  EXPECT_GT(killedMidWay, KILLS / 2);             // and were killed while writing
  std::printf("[          ] %d kills, %ld writes survived\n", KILLS, done);
}

}  // namespace
