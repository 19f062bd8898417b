/*
 * Turns the argument list into TCliOptions, or into a text to print, and throws TUsageError on any
 * mistake. ParseCommandLine works in a fixed order. Qt parses the options, then --help and
 * --version return early. The command word is then looked up in COMMANDS and its argument count
 * checked. After that the global options are read and range-checked, and a per-command switch
 * checks and stores the positional arguments. The help and usage texts come from the same command
 * text, with the reset's seconds range and default spliced in by CommandsText.
 */
#include "cli/CliOptions.h"

#include <QCommandLineParser>
#include <cmath>

#include "fleet/ModuleModel.h"
#include "platform/Version.h"

namespace {

// Takes the place of the command text's first line in UsageText, so a usage error shows the
// synopsis followed by the command list.
const char USAGE_LINE[] =
    "Usage: twinlinkctl [--settings FILE] [--json] [--timeout SECONDS] [--direct | --socket PATH]\n"
    "                   COMMAND ...\n";
// The commands, the reset's line without its range (CommandsText adds it).
const char COMMANDS_HEAD[] = R"(Reads, switches and power-cycles Twinlink relay modules.
Commands:
  discover [--wait SECONDS] [--target ADDRESS]   one search; lists MAC, address, port, name
  status  [MODULE...]                configuration and both channels' states; no MODULE:
                                     every module the service serves
  on      MODULE CHANNEL             drive the channel to "Power On" / "Closed Contact"
  off     MODULE CHANNEL             drive the channel to "Power Off" / "Opened Contact"
  read    MODULE [CHANNEL]           read and print the state(s)
  reset   MODULE CHANNEL [--seconds N] [--deadline SECONDS]   timed power cycle: N seconds
                                     at the reset level, )";
const char COMMANDS_TAIL[] = R"(
  name    MODULE NAME                store the module's name in the settings file (or the
                                     service's, when it serves the module)
  watchdog list | enable NAME | disable NAME | clear NAME   the service's watchdogs (enable
                                     and disable last until the service restarts)
  log     [MODULE]                   the service's audit: each switch, who asked for it and
                                     how it ended, oldest first (the last 1,000)
  token                              print the control token the service made for its HTTP
                                     listener (for members of group twinlink)
MODULE is ADDRESS:PORT, a stored name or a MAC address (found by one search, which --wait
and --target shape as for discover); CHANNEL is 1 or 2.
When the service twinlinkd runs, a module it serves is asked through it (names from its
settings); other modules, and all with --direct, are connected to directly. discover is
always direct.
)";

// Joins head, range and tail, so the reset line shows the range and default from the power-cycle
// constants instead of repeating them as literals.
std::string CommandsText() {
  return COMMANDS_HEAD + ResetSecondsRange() + " (default " +
         std::to_string(DEFAULT_RESET_SECONDS) + ")" + COMMANDS_TAIL;
}

const char EXAMPLES[] = R"(
Examples:
  twinlinkctl discover
  twinlinkctl status 10.0.0.5:5000 "Rack 4 router"
  twinlinkctl --json read 02:54:4C:01:A0:00 2
  twinlinkctl reset "Rack 4 router" 1 --seconds 10
  twinlinkctl status                 (every module the service serves)
  twinlinkctl watchdog clear router
  twinlinkctl log router             (who switched the module's channels)
  token=$(twinlinkctl token) && curl -H "Authorization: Bearer $token" \
    http://127.0.0.1:8080/api/v1/modules

Exit codes: 0 done and acknowledged; 1 the module did not acknowledge in time, or a reset did
not restore the channel (through the service also: its queue full, or no answer from it);
2 usage error (also a --log file that can't be opened or is in use); 3 module not found,
connection failed, busy or not a module, another MAC at a stored address, a name that two
modules carry, a name in use by another module (name), no search possible, the service refused
(the module lent, a power cycle running) or hands out no token, its socket may not be opened
(join group twinlink) or nothing answers at --socket's PATH. reset: SIGINT, SIGTERM and SIGHUP
restore first; a second SIGINT or SIGTERM gives up (exit 1). Through the service a stop ends
the tool alone (exit 1): the service restores the channel itself.
)";

// One command's name, its enum value and how many positional words may follow the command word.
struct TCommandRow {
  const char* Name;
  TCliCommand Command;
  int MinArgs;
  int MaxArgs;  // -1: any number
};

// Looked up by exact name; the counts are only a first check, and watchdog's words are checked
// again in ParseCommandLine.
constexpr TCommandRow COMMANDS[] = {
    {"discover", TCliCommand::ccDiscover, 0, 0},
    {"status", TCliCommand::ccStatus, 0, -1},  // none: the service's modules
    {"on", TCliCommand::ccOn, 2, 2},
    {"off", TCliCommand::ccOff, 2, 2},
    {"read", TCliCommand::ccRead, 1, 2},
    {"reset", TCliCommand::ccReset, 2, 2},
    {"name", TCliCommand::ccName, 2, 2},
    {"watchdog", TCliCommand::ccWatchdog, 1, 2},
    {"token", TCliCommand::ccToken, 0, 0},
    {"log", TCliCommand::ccLog, 0, 1},
};

// Seconds as typed ("2", "0.5") in milliseconds, within [low, high] seconds.
int Milliseconds(const QString& text, const char* option, double low, double high) {
  // The bounds are inclusive: with low 0.01, the text '0.01' passes and '0.009' throws.
  bool ok = false;
  const double seconds = text.toDouble(&ok);
  // The isfinite test also turns away a text that parses as NaN, which both range comparisons
  // would let through because they are false for NaN.
  if (!ok || !std::isfinite(seconds) || seconds < low || seconds > high)
    throw TUsageError(std::string("--") + option + ": '" + text.toStdString() +
                      "' is not a number of seconds from " + QString::number(low).toStdString() +
                      " to " + QString::number(high).toStdString());
  // Rounds to the nearest millisecond, halves away from zero: '0.0125' gives 12.5 and then 13. The
  // largest high used, 86400, gives 86,400,000, which fits in int.
  return static_cast<int>(std::lround(seconds * 1000));
}

// Only the exact texts '1' and '2' are channels; ' 1', '01' or '1.0' are usage errors.
int Channel(const QString& text) {
  if (text == "1") return 1;
  if (text == "2") return 2;
  throw TUsageError("CHANNEL must be 1 or 2, not '" + text.toStdString() + "'");
}

}  // namespace

std::string UsageText() {
  const std::string commands = CommandsText();
  // Drops the first line of the command text, the one-sentence description, and puts USAGE_LINE in
  // its place.
  return USAGE_LINE + commands.substr(commands.find('\n') + 1);
}

// The parser is local, so each call starts fresh. defaultSettings is both shown in --settings'
// help and used when --settings is absent.
TParsedCommandLine ParseCommandLine(const QStringList& arguments,
                                    const std::string& defaultSettings) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromStdString(CommandsText()));
  // A single-dash word such as -json is read as the long option --json instead of a cluster of
  // one-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help({"h", "help"}, "Shows this help.");
  const QCommandLineOption version("version", "Shows the version.");
  const QCommandLineOption settings(
      "settings", "The settings file (default: " + QString::fromStdString(defaultSettings) + ").",
      "FILE");
  const QCommandLineOption json("json", "Prints one JSON document.");
  const QCommandLineOption timeout("timeout", "Connect and acknowledge timeout (default 2).",
                                   "SECONDS");
  const QCommandLineOption verbose("verbose", "Writes the event lines to stderr.");
  const QCommandLineOption log("log", "Appends the event lines to FILE, opened exclusively.",
                               "FILE");
  const QCommandLineOption wait("wait", "How long a search collects replies (default 1).",
                                "SECONDS");
  const QCommandLineOption target("target",
                                  "Where a search goes, alone, instead of 255.255.255.255 "
                                  "and every network card's broadcast address (a "
                                  "directed broadcast, or one module's address).",
                                  "ADDRESS");
  const QCommandLineOption seconds(
      "seconds",
      QString::fromStdString("reset: " + ResetSecondsRange() + " s at the reset level (default " +
                             std::to_string(DEFAULT_RESET_SECONDS) + ")."),
      "N");
  const QCommandLineOption deadline(
      "deadline", "reset: give up restoring SECONDS after the wait (default 300).", "SECONDS");
  const QCommandLineOption direct(
      "direct", "Connects to the module itself, even when the service serves it.");
  const QCommandLineOption socket("socket",
                                  "The service's socket (default: "
                                  "$XDG_RUNTIME_DIR/twinlinkd/api.sock, then "
                                  "/run/twinlinkd/api.sock).",
                                  "PATH");
  parser.addOptions({help, version, settings, json, timeout, verbose, log, wait, target, seconds,
                     deadline, direct, socket});
  parser.addPositionalArgument("COMMAND",
                               "discover, status, on, off, read, reset, name, watchdog, log or "
                               "token.");
  parser.addPositionalArgument("ARGUMENTS", "The command's arguments.", "[ARGUMENTS...]");

  // Unknown options and options missing their value fail here, before any command word is looked
  // at.
  if (!parser.parse(arguments)) throw TUsageError(parser.errorText().toStdString());
  // Help and version are tested before anything else, so '--help' needs no command. Only the help
  // gets the examples and exit-code text.
  if (parser.isSet(help)) return {std::nullopt, parser.helpText().toStdString() + EXAMPLES};
  if (parser.isSet(version)) return {std::nullopt, "twinlinkctl " TWINLINK_VERSION "\n"};

  QStringList words = parser.positionalArguments();
  if (words.isEmpty()) throw TUsageError("no command given");
  const QString name = words.takeFirst();
  const TCommandRow* row = nullptr;
  for (const TCommandRow& each : COMMANDS)
    if (name == each.Name) row = &each;
  if (!row) throw TUsageError("unknown command '" + name.toStdString() + "'");
  const int count = static_cast<int>(words.size());
  // A MaxArgs of -1 leaves the count open: 'status' takes any number of words, while 'read a b c'
  // has 3 > 2 and is rejected.
  if (count < row->MinArgs || (row->MaxArgs >= 0 && count > row->MaxArgs))
    throw TUsageError(std::string("wrong number of arguments for '") + row->Name + "'");

  TCliOptions options;
  options.Command = row->Command;
  // defaultSettings may be empty when no settings location was found; RunCli turns an empty path
  // into a usage error.
  options.SettingsPath =
      parser.isSet(settings) ? parser.value(settings).toStdString() : defaultSettings;
  options.Json = parser.isSet(json);
  options.Verbose = parser.isSet(verbose);
  // value() of an absent option is an empty string, so an empty LogPath means no log file; a --log
  // given with an empty value is rejected next.
  options.LogPath = parser.value(log).toStdString();
  if (parser.isSet(log) && options.LogPath.empty()) throw TUsageError("--log: no file named");
  // Without --timeout the struct's default of 2000 ms stays; '--timeout 2.5' gives 2500.
  if (parser.isSet(timeout))
    options.TimeoutMs = Milliseconds(parser.value(timeout), "timeout", 0.01, 3600);

  // --seconds and --deadline are accepted only with reset; each pair holds the option and whether
  // this command allows it.
  const bool reset = row->Command == TCliCommand::ccReset;
  // --wait and --target also serve the search that finds a module given by its MAC.
  for (const auto& [option, allowed] : {std::pair{&seconds, reset}, std::pair{&deadline, reset}})
    if (parser.isSet(*option) && !allowed)
      throw TUsageError("--" + option->names().first().toStdString() + " is not an option of '" +
                        row->Name + "'");
  if (parser.isSet(wait)) options.WaitMs = Milliseconds(parser.value(wait), "wait", 0.01, 60);
  if (parser.isSet(target)) options.Target = parser.value(target).toStdString();
  // ParseResetSeconds does the range check, so its error text is reported as is, after the option
  // and the text given.
  if (parser.isSet(seconds)) {
    const std::string text = parser.value(seconds).toStdString();
    const TResetSeconds checked = ParseResetSeconds(text);
    if (!checked.Valid()) throw TUsageError("--seconds: '" + text + "': " + checked.Error);
    options.ResetSeconds = checked.Seconds;
  }
  // --socket's empty value is checked before the --direct conflict, so '--direct --socket ""'
  // reports the missing path first.
  options.Direct = parser.isSet(direct);
  options.SocketPath = parser.value(socket).toStdString();
  if (parser.isSet(socket) && options.SocketPath.empty())
    throw TUsageError("--socket: no path named");
  if (options.Direct && parser.isSet(socket))
    throw TUsageError("--direct and --socket exclude each other");
  // This runs after the reset-only test, so a stray --deadline on another command fails as not an
  // option rather than by range.
  if (parser.isSet(deadline))
    options.DeadlineMs = Milliseconds(parser.value(deadline), "deadline", 0.1, 86400);

  // Each command's positional words are stored here. The counts were already bounded by the
  // command's row, so words[0], and words[1] where read, exist.
  switch (row->Command) {
    case TCliCommand::ccDiscover:
      break;
    case TCliCommand::ccStatus:
      for (const QString& module : words) options.Modules.push_back(module.toStdString());
      break;
    case TCliCommand::ccWatchdog:
      options.WatchdogAction = words[0].toStdString();
      // 'list' must stand alone; any other action needs exactly one NAME after it and must be
      // enable, disable or clear. So 'watchdog enable' (count 1) and 'watchdog list x' both fail.
      if (options.WatchdogAction == "list" ? count != 1
                                           : (count != 2 || (options.WatchdogAction != "enable" &&
                                                             options.WatchdogAction != "disable" &&
                                                             options.WatchdogAction != "clear")))
        throw TUsageError("watchdog: list, or enable, disable or clear and a NAME");
      if (count == 2) options.Watchdog = words[1].toStdString();
      // The --direct test follows the shape test, so a malformed watchdog line is reported as such
      // even with --direct.
      if (options.Direct)
        throw TUsageError("watchdog: the watchdogs are the service's; no --direct");
      break;
    case TCliCommand::ccToken:
      if (options.Direct) throw TUsageError("token: the token is the service's; no --direct");
      break;
    case TCliCommand::ccLog:
      for (const QString& module : words) options.Modules.push_back(module.toStdString());
      if (options.Direct) throw TUsageError("log: the audit is the service's; no --direct");
      break;
    case TCliCommand::ccName:
      options.Modules.push_back(words[0].toStdString());
      // The name is trimmed before the checks, so '  ' becomes empty and fails, and ' router ' is
      // stored as 'router'.
      options.Name = words[1].trimmed().toStdString();
      if (options.Name.empty()) throw TUsageError("NAME is empty");
      if (const std::string error = ModuleNameError(options.Name); !error.empty())
        throw TUsageError("NAME: " + error);
      break;
    default:
      // Covers on, off, read and reset: the module, then the channel. Read with one word keeps
      // Channel 0, meaning both channels.
      options.Modules.push_back(words[0].toStdString());
      if (count > 1) options.Channel = Channel(words[1]);
      break;
  }
  // Text stays empty whenever Options is set.
  return {options, {}};
}
