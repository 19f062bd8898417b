// The tool's command line: global options, one command and its arguments, checked before
// anything touches the network. A mistake is a TUsageError (exit 2).
#pragma once

#include <QStringList>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "session/PowerCycle.h"

enum class TCliCommand {
  ccDiscover,
  ccStatus,
  ccOn,
  ccOff,
  ccRead,
  ccReset,
  ccName,
  ccWatchdog,
  ccToken,
  ccLog
};

struct TCliOptions {
  TCliCommand Command = TCliCommand::ccStatus;
  std::string SettingsPath;
  bool Json = false;
  bool Verbose = false;
  std::string LogPath;
  int TimeoutMs = 2000;
  int WaitMs = 1000;
  std::string Target = "255.255.255.255";
  std::vector<std::string> Modules;
  int Channel = 0;  // 1 or 2; 0: both (read)
  int ResetSeconds = DEFAULT_RESET_SECONDS;
  int DeadlineMs = RESTORE_DEADLINE_MS;
  std::string Name;
  std::string WatchdogAction;  // list, enable, disable or clear
  std::string Watchdog;        // its NAME
  bool Direct = false;         // never through the service
  std::string SocketPath;      // the service's socket as given; "": looked for where it lives
};

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the command line asks for: options to run, or a text to print (--help, --version) and
// exit 0. Throws TUsageError.
struct TParsedCommandLine {
  std::optional<TCliOptions> Options;
  std::string Text;
};
TParsedCommandLine ParseCommandLine(const QStringList& arguments,
                                    const std::string& defaultSettings);

// The short usage shown after a usage error.
std::string UsageText();
