// Where a program of the family keeps its settings file and its event log. One rule for the
// window, twinlinkctl and twinlinkd:
//
// - Installed (the executable is <prefix>/bin/NAME and the install put <prefix>/share/
//   twinlink-control/ beside bin/; true under /usr, /usr/local and in a package unpacked into a
//   temporary root): per user, following the XDG base directories:
//     settings  $XDG_CONFIG_HOME/twinlink-control/twinlink-control.ini  (~/.config/...)
//     log       $XDG_STATE_HOME/twinlink-control/NAME.log               (~/.local/state/...)
//   A relative XDG value is ignored, as the XDG base directory rules say. A path that would lie
//   inside the install prefix is refused: an installed program never writes there, not even as
//   root.
// - Anywhere else (a build tree, a folder of its own): beside the executable, as always. The log
//   is the executable's path with ".log"; the settings file is the window's: for the window its
//   own path with ".ini", for the other programs twinlink-control.ini in the same folder.
//
// The environment is passed in, never read here, so that the rule can be tested.
#pragma once

#include <functional>
#include <string>

// The environment values the rule depends on; empty means unset.
struct TAppEnvironment {
  std::string Home;
  std::string XdgConfigHome;
  std::string XdgStateHome;
};

enum class TAppProgram {
  apWindow,  // twinlink-control: the settings file is named after the executable
  apTool,    // twinlinkctl, twinlinkd: they use the window's twinlink-control.ini
};

struct TAppFiles {
  bool Installed = false;
  std::string SettingsPath;
  std::string LogPath;
  // Not empty when no usable place was found (no home folder, or a path inside the install
  // prefix); the paths are then empty and the program should name --settings and --log.
  std::string Error;
};

// The base name shared by the folder of an installed program's files and the settings file.
inline constexpr const char* APP_FILES_NAME = "twinlink-control";

// exePath: the absolute path of the running executable, symbolic links resolved.
TAppFiles LocateAppFiles(const std::string& exePath, const TAppEnvironment& env,
                         TAppProgram program);
// The same, with the test "is this path a folder?" given (tests describe /usr without it).
using TIsFolder = std::function<bool(const std::string& path)>;
TAppFiles LocateAppFiles(const std::string& exePath, const TAppEnvironment& env,
                         TAppProgram program, const TIsFolder& isFolder);

// HOME, XDG_CONFIG_HOME and XDG_STATE_HOME of this process; HOME falls back to the user's home
// folder in the password database. For main() only.
TAppEnvironment ProcessAppEnvironment();

// Creates the folder of path and any missing parent, each new one with mode 0700 (folders that
// exist are left as they are). Throws EFCreateError("Cannot create folder <folder>") on failure.
void CreateFileFolder(const std::string& path);
