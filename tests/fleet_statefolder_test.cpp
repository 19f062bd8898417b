// The service's state folder with real files: power cycles and desired states read back by a
// later run, a module's records following it to a new ID, a file that can't be read set aside,
// one service per folder, and files that follow the process's umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include "fleet/StateFolder.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST(StateFolder, WhatOneRunWritesTheNextReads) {
  TTempDir folder;
  const TRecordedCycle first{0, true, 30, 1'800'000'000'123};
  const TRecordedCycle second{1, true, 5, 1'800'000'010'000};
  {
    TStateFolder state(folder.Path());
    EXPECT_TRUE(state.SaveCycle("02544c01a000", first));
    EXPECT_TRUE(state.SaveCycle("02544c01a000", second));
    EXPECT_TRUE(state.SaveCycle("10_0_0_5_5000", first));
    EXPECT_TRUE(state.ForgetCycle("10_0_0_5_5000", 0));
    state.SetDesired("02544c01a000", 0, true);
    state.SetDesired("02544c01a000", 1, false);
    state.SetDesired("02544c01a001", 1, true);
    state.SetDesired("02544c01a001", 1, std::nullopt);  // adopt again: nothing kept
    // A power cycle is on disk when SaveCycle returns, not only at the end.
    EXPECT_NE(ReadFile(folder.File("power-cycles.json")).find("2027-01-15T08:00:00.123Z"),
              std::string::npos);
  }
  TStateFolder again(folder.Path());
  EXPECT_EQ(again.Cycles("02544c01a000"), (std::vector<TRecordedCycle>{first, second}));
  EXPECT_TRUE(again.Cycles("10_0_0_5_5000").empty());
  EXPECT_EQ(again.Desired("02544c01a000", 0), true);
  EXPECT_EQ(again.Desired("02544c01a000", 1), false);
  EXPECT_EQ(again.Desired("02544c01a001", 1), std::nullopt);
}

// Many changes in a row are one write, made off the caller's thread once the batch time passed.
TEST(StateFolder, DesiredStatesAreWrittenInBatches) {
  TTempDir folder;
  TStateFolder state(folder.Path());
  for (int i = 0; i < 100; ++i) state.SetDesired("02544c01a000", 0, i % 2 == 0);
  EXPECT_TRUE(ReadFile(folder.File("channels.json")).empty());  // not yet: batched
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(folder.File("channels.json")).find(R"("1": "off")") != std::string::npos;
  }));
}

TEST(StateFolder, RecordsFollowAModuleToItsNewId) {
  TTempDir folder;
  TStateFolder state(folder.Path());
  state.SaveCycle("10_0_0_5_5000", {1, true, 30, 1'800'000'000'000});
  state.SetDesired("10_0_0_5_5000", 0, false);
  state.Rename("10_0_0_5_5000", "02544c01a005");
  EXPECT_TRUE(state.Cycles("10_0_0_5_5000").empty());
  EXPECT_EQ(state.Cycles("02544c01a005").size(), 1u);
  EXPECT_EQ(state.Desired("02544c01a005", 0), false);
  EXPECT_EQ(state.Desired("10_0_0_5_5000", 0), std::nullopt);
}

// A damaged file is no reason not to start: it is kept aside for a person to look at.
TEST(StateFolder, AFileThatCantBeReadIsSetAside) {
  TTempDir folder;
  WriteFile(folder.File("power-cycles.json"), "{\"cycles\": [ {\"module\"");
  WriteFile(folder.File("channels.json"),
            R"({"modules": {"02544c01a000": {"1": "on", "2": "maybe"}}})");
  TStateFolder state(folder.Path());
  EXPECT_TRUE(state.Cycles("02544c01a000").empty());
  EXPECT_EQ(ReadFile(folder.File("power-cycles.json.bad")), "{\"cycles\": [ {\"module\"");
  EXPECT_EQ(state.Desired("02544c01a000", 0), true);
  EXPECT_EQ(state.Desired("02544c01a000", 1), std::nullopt);
}

// Entries that lack what a restore needs are left out, the others kept.
TEST(StateFolder, EntriesThatCantBeReadAreLeftOut) {
  TTempDir folder;
  WriteFile(folder.File("power-cycles.json"), R"({"version": 1, "cycles": [
    {"module": "a", "channel": 3, "restore": "on", "due": "2027-01-15T08:00:00.000Z"},
    {"module": "b", "channel": 1, "restore": "up", "due": "2027-01-15T08:00:00.000Z"},
    {"module": "c", "channel": 1, "restore": "on", "due": "soon"},
    {"module": "d", "channel": 2, "restore": "on", "seconds": 7, "due": "2027-01-15T08:00:00.000Z"}
  ]})");
  TStateFolder state(folder.Path());
  EXPECT_TRUE(state.Cycles("a").empty());
  EXPECT_TRUE(state.Cycles("b").empty());
  EXPECT_TRUE(state.Cycles("c").empty());
  EXPECT_EQ(state.Cycles("d"), (std::vector<TRecordedCycle>{{1, true, 7, 1'800'000'000'000}}));
}

TEST(StateFolder, OneServicePerFolder) {
  TTempDir folder;
  TStateFolder first(folder.Path());
  EXPECT_THROW(TStateFolder second(folder.Path()), EStateFolder);
}

TEST(StateFolder, NewFilesFollowTheUmask) {
  TTempDir folder;
  const mode_t before = umask(077);
  {
    TStateFolder state(folder.File("state"));
    state.SaveCycle("m", {0, true, 30, 1'800'000'000'000});
    state.SetDesired("m", 0, true);
  }
  umask(before);
  EXPECT_EQ(ModeOf(folder.File("state")), 0700u);
  EXPECT_EQ(ModeOf(folder.File("state/power-cycles.json")), 0600u);
  EXPECT_EQ(ModeOf(folder.File("state/channels.json")), 0600u);
  EXPECT_EQ(ModeOf(folder.File("state/twinlinkd.lock")), 0600u);
}

}  // namespace
