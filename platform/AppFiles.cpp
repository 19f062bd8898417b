#include "platform/AppFiles.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace {

// An environment value that may be used as a base folder: set and absolute.
bool Usable(const std::string& value) {
  return !value.empty() && value.front() == '/';
}

// $XDG_..._HOME when usable, otherwise HOME/fallback; empty when neither is usable.
fs::path XdgBase(const std::string& xdgValue, const std::string& home, const char* fallback) {
  if (Usable(xdgValue)) return fs::path(xdgValue).lexically_normal();
  if (Usable(home)) return (fs::path(home) / fallback).lexically_normal();
  return {};
}

bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// The install prefix when exe is <prefix>/bin/NAME and <prefix>/share/twinlink-control/ is a
// folder; empty otherwise.
fs::path InstallPrefix(const fs::path& exe, const TIsFolder& isFolder) {
  const fs::path bin = exe.parent_path();
  if (bin.filename() != "bin") return {};
  const fs::path prefix = bin.parent_path();
  if (!isFolder((prefix / "share" / APP_FILES_NAME).string())) return {};
  return prefix;
}

}  // namespace

TAppFiles LocateAppFiles(const std::string& exePath, const TAppEnvironment& env,
                         TAppProgram program) {
  return LocateAppFiles(exePath, env, program, [](const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
  });
}

TAppFiles LocateAppFiles(const std::string& exePath, const TAppEnvironment& env,
                         TAppProgram program, const TIsFolder& isFolder) {
  const fs::path exe = fs::path(exePath).lexically_normal();
  TAppFiles files;
  const fs::path prefix = InstallPrefix(exe, isFolder);
  if (prefix.empty()) {
    files.LogPath = fs::path(exe).replace_extension(".log").string();
    files.SettingsPath = program == TAppProgram::apWindow
                             ? fs::path(exe).replace_extension(".ini").string()
                             : (exe.parent_path() / APP_FILES_NAME).string() + ".ini";
    return files;
  }

  files.Installed = true;
  const fs::path config = XdgBase(env.XdgConfigHome, env.Home, ".config");
  const fs::path state = XdgBase(env.XdgStateHome, env.Home, ".local/state");
  if (config.empty() || state.empty()) {
    files.Error =
        "No home folder (HOME is unset or not absolute): name the files with "
        "--settings and --log";
    return files;
  }
  const fs::path settings = config / APP_FILES_NAME / (std::string(APP_FILES_NAME) + ".ini");
  const fs::path log = state / APP_FILES_NAME / exe.filename().replace_extension(".log");
  // Under a prefix of / every path would count as inside; there the check means nothing.
  if (prefix != "/" && (Inside(settings, prefix) || Inside(log, prefix))) {
    files.Error = "The settings and log would be inside the install folder " + prefix.string() +
                  ": name the files with --settings and --log";
    return files;
  }
  files.SettingsPath = settings.string();
  files.LogPath = log.string();
  return files;
}

TAppEnvironment ProcessAppEnvironment() {
  auto value = [](const char* name) {
    const char* text = std::getenv(name);
    return std::string(text ? text : "");
  };
  TAppEnvironment env{value("HOME"), value("XDG_CONFIG_HOME"), value("XDG_STATE_HOME")};
  if (env.Home.empty()) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
      env.Home = found->pw_dir;
  }
  return env;
}

void CreateFileFolder(const std::string& path) {
  const fs::path folder = fs::path(path).lexically_normal().parent_path();
  // The missing folders, innermost first.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) == 0) break;
    missing.push_back(at);
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // chmod as well: a umask may take bits off, and 0700 is what the XDG rules ask for. A
    // folder made meanwhile by someone else is left as it is.
    if (mkdir(at->c_str(), 0700) == 0) {
      if (chmod(at->c_str(), 0700) == 0) continue;
    } else if (errno == EEXIST) {
      continue;
    }
    throw EFCreateError("Cannot create folder " + at->string());
  }
}
