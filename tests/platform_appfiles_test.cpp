// Where the programs keep their settings and log: per user (XDG) when installed, beside the
// executable otherwise. The layouts are described by the folders that exist, so that /usr and
// /usr/local can be rows without touching them; the last tests use real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "platform/AppFiles.h"
#include "platform/Exceptions.h"
#include "support/TempDir.h"

namespace {

// Short aliases keep each table row compact.
constexpr TAppProgram W = TAppProgram::apWindow;
constexpr TAppProgram T = TAppProgram::apTool;
// The fields are HOME, then the XDG config folder, then the XDG state folder. An empty string
// counts as unset.
const TAppEnvironment kAnn{"/home/ann", "", ""};

// One layout case: where the executable is, which folders exist, the environment and the program,
// and the paths and error LocateAppFiles should produce.
struct TRow {
  const char* Name;
  const char* Exe;
  // Only folders listed here exist. A bare /usr/share or /home/ann/share is not enough to count as
  // installed.
  std::set<std::string> Folders;  // the folders that exist
  TAppEnvironment Env;
  TAppProgram Program;
  bool Installed;
  const char* Settings;  // "" with Error
  const char* Log;
  // An error row also expects empty paths. A home or XDG folder under the install prefix is
  // refused, and the message names that prefix.
  const char* Error;  // a part of the message, "" for none
};

// A row counts as installed only when the executable's folder is a bin/ whose sibling
// share/twinlink-control exists. Settings then go under XDG config or HOME/.config, and the log
// under XDG state or HOME/.local/state, each inside twinlink-control. Otherwise both files sit
// beside the executable. The window names them after its file name minus the extension
// ("relays.v2" gives relays.ini), while the tool's settings are twinlink-control.ini in every row.
// Relative XDG values are ignored and trailing slashes dropped. A missing or relative HOME fails
// only when some path needs it.
const TRow kRows[] = {
    {"usr",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     kAnn,
     W,
     true,
     "/home/ann/.config/twinlink-control/twinlink-control.ini",
     "/home/ann/.local/state/twinlink-control/twinlink-control.log",
     ""},
    {"usr local",
     "/usr/local/bin/twinlink-control",
     {"/usr/local/share/twinlink-control"},
     kAnn,
     W,
     true,
     "/home/ann/.config/twinlink-control/twinlink-control.ini",
     "/home/ann/.local/state/twinlink-control/twinlink-control.log",
     ""},
    {"unpacked root",
     "/tmp/root.x/usr/bin/twinlink-control",
     {"/tmp/root.x/usr/share/twinlink-control"},
     kAnn,
     W,
     true,
     "/home/ann/.config/twinlink-control/twinlink-control.ini",
     "/home/ann/.local/state/twinlink-control/twinlink-control.log",
     ""},
    {"usr tool shares the settings",
     "/usr/bin/twinlinkctl",
     {"/usr/share/twinlink-control"},
     kAnn,
     T,
     true,
     "/home/ann/.config/twinlink-control/twinlink-control.ini",
     "/home/ann/.local/state/twinlink-control/twinlinkctl.log",
     ""},
    {"usr root user",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"/root", "", ""},
     W,
     true,
     "/root/.config/twinlink-control/twinlink-control.ini",
     "/root/.local/state/twinlink-control/twinlink-control.log",
     ""},
    {"unnormalised exe path",
     "/usr/local/bin/../bin//twinlink-control",
     {"/usr/local/share/twinlink-control"},
     kAnn,
     W,
     true,
     "/home/ann/.config/twinlink-control/twinlink-control.ini",
     "/home/ann/.local/state/twinlink-control/twinlink-control.log",
     ""},

    {"build tree",
     "/work/src/build/twinlink-control",
     {},
     kAnn,
     W,
     false,
     "/work/src/build/twinlink-control.ini",
     "/work/src/build/twinlink-control.log",
     ""},
    {"build tree tool",
     "/work/src/build/twinlinkctl",
     {},
     kAnn,
     T,
     false,
     "/work/src/build/twinlink-control.ini",
     "/work/src/build/twinlinkctl.log",
     ""},
    {"portable folder",
     "/home/ann/Twinlink/twinlink-control",
     {},
     kAnn,
     W,
     false,
     "/home/ann/Twinlink/twinlink-control.ini",
     "/home/ann/Twinlink/twinlink-control.log",
     ""},
    {"portable renamed copy",
     "/home/ann/Twinlink/relays.v2",
     {},
     kAnn,
     W,
     false,
     "/home/ann/Twinlink/relays.ini",
     "/home/ann/Twinlink/relays.log",
     ""},
    {"portable folder named bin",
     "/home/ann/bin/twinlink-control",
     {"/home/ann/share"},
     kAnn,
     W,
     false,
     "/home/ann/bin/twinlink-control.ini",
     "/home/ann/bin/twinlink-control.log",
     ""},
    {"usr bin without the data folder",
     "/usr/bin/twinlink-control",
     {"/usr/share"},
     kAnn,
     W,
     false,
     "/usr/bin/twinlink-control.ini",
     "/usr/bin/twinlink-control.log",
     ""},
    {"portable ignores XDG",
     "/opt/tl/twinlinkctl",
     {},
     {"/home/ann", "/cfg", "/st"},
     T,
     false,
     "/opt/tl/twinlink-control.ini",
     "/opt/tl/twinlinkctl.log",
     ""},

    {"XDG set",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"/home/ann", "/cfg", "/var/st"},
     W,
     true,
     "/cfg/twinlink-control/twinlink-control.ini",
     "/var/st/twinlink-control/twinlink-control.log",
     ""},
    {"XDG set with trailing slashes",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"/home/ann", "/cfg/", "/var/st//"},
     W,
     true,
     "/cfg/twinlink-control/twinlink-control.ini",
     "/var/st/twinlink-control/twinlink-control.log",
     ""},
    {"XDG relative is ignored",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"/home/ann", "cfg", "./st"},
     W,
     true,
     "/home/ann/.config/twinlink-control/twinlink-control.ini",
     "/home/ann/.local/state/twinlink-control/twinlink-control.log",
     ""},
    {"XDG config only",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"/home/ann", "/cfg", ""},
     W,
     true,
     "/cfg/twinlink-control/twinlink-control.ini",
     "/home/ann/.local/state/twinlink-control/twinlink-control.log",
     ""},
    {"XDG without HOME",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"", "/cfg", "/st"},
     W,
     true,
     "/cfg/twinlink-control/twinlink-control.ini",
     "/st/twinlink-control/twinlink-control.log",
     ""},

    {"no HOME, no XDG",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"", "", ""},
     W,
     true,
     "",
     "",
     "No home folder"},
    {"relative HOME",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"home/ann", "", "/st"},
     W,
     true,
     "",
     "",
     "No home folder"},
    {"HOME inside the prefix",
     "/usr/bin/twinlink-control",
     {"/usr/share/twinlink-control"},
     {"/usr/share/ann", "", ""},
     W,
     true,
     "",
     "",
     "inside the install folder /usr"},
    {"XDG inside the prefix",
     "/usr/local/bin/twinlinkctl",
     {"/usr/local/share/twinlink-control"},
     {"/home/ann", "", "/usr/local/var"},
     T,
     true,
     "",
     "",
     "inside the install folder /usr/local"},
};

// LocateAppFiles asks the supplied predicate whether a folder exists, so /usr layouts can be
// tested without touching them. `asked` records every query so it can be checked afterwards.
TEST(AppFiles, FollowsTheLayoutAroundTheExecutable) {
  for (const TRow& row : kRows) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> asked;
    const TAppFiles files =
        LocateAppFiles(row.Exe, row.Env, row.Program, [&](const std::string& path) {
          asked.push_back(path);
          return row.Folders.count(path) > 0;
        });
    EXPECT_EQ(files.Installed, row.Installed);
    EXPECT_EQ(files.SettingsPath, row.Settings);
    EXPECT_EQ(files.LogPath, row.Log);
    // Error rows check only a part of the message, since the full text also carries paths.
    if (*row.Error)
      EXPECT_NE(files.Error.find(row.Error), std::string::npos) << files.Error;
    else
      EXPECT_EQ(files.Error, "");
    // Only the data folder beside bin/ is looked at, and only when the executable is in a bin/.
    for (const std::string& path : asked)
      EXPECT_TRUE(path.size() > 22 && path.ends_with("/share/twinlink-control")) << path;
  }
}

// Returns the permission bits together with setuid, setgid and sticky. If stat fails, a failure is
// recorded and the zeroed struct gives 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Without a predicate, the real file system decides. The same executable path is portable until
// usr/share/twinlink-control is created beside its bin. The log still goes under kAnn's home, not
// the temporary root.
TEST(AppFiles, RealFoldersDecide) {
  TTempDir root;
  std::filesystem::create_directories(root.File("usr/bin"));
  const std::string exe = root.File("usr/bin/twinlink-control");
  EXPECT_FALSE(LocateAppFiles(exe, kAnn, W).Installed);
  std::filesystem::create_directories(root.File("usr/share/twinlink-control"));
  const TAppFiles files = LocateAppFiles(exe, kAnn, W);
  EXPECT_TRUE(files.Installed);
  EXPECT_EQ(files.LogPath, "/home/ann/.local/state/twinlink-control/twinlink-control.log");
}

class AppFolders : public testing::TestWithParam<mode_t> {};

TEST_P(AppFolders, NewFoldersAre0700WhateverTheUmaskAndOldOnesKeepTheirMode) {
  TTempDir home;
  // The home folder is given a known mode so the test can show that an existing folder keeps it
  // rather than being set to 0700.
  chmod(home.Path().c_str(), 0755);
  // The umask is restored right after the calls so that later tests run with the original one.
  const mode_t before = umask(GetParam());
  const std::string log = home.File(".local/state/twinlink-control/twinlink-control.log");
  CreateFileFolder(log);
  CreateFileFolder(log);  // again: nothing to do
  umask(before);
  EXPECT_EQ(ModeOf(home.Path()), 0755u);
  for (const char* folder : {".local", ".local/state", ".local/state/twinlink-control"})
    EXPECT_EQ(ModeOf(home.File(folder)), 0700u) << folder;
  EXPECT_FALSE(std::filesystem::exists(log));  // the folder only, never the file
}

// Umask 0277 would turn mkdir's 0700 into 0500, leaving a folder its owner cannot write into, so
// the nested folders could not be made without an explicit mode.
INSTANTIATE_TEST_SUITE_P(Umasks, AppFolders, testing::Values(0022, 0077, 0000, 0277));

TEST(AppFiles, AFolderThatCannotBeMadeThrows) {
  TTempDir home;
  // A regular file named .config makes the folder below it impossible to create. The exception's
  // message names the settings file's folder, not the file.
  WriteFile(home.File(".config"), "a file where a folder should be");
  const std::string settings = home.File(".config/twinlink-control/twinlink-control.ini");
  try {
    CreateFileFolder(settings);
    FAIL() << "no exception";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot create folder " + home.File(".config/twinlink-control"));
  }
}

}  // namespace
