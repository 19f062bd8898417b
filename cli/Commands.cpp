/*
 * Carries a parsed command line through to an exit code. RunCli parses the arguments, sets up the
 * event-line sinks and picks the service connection. It then opens the settings file and
 * dispatches to one Run function per command. Module commands first try the service. Otherwise
 * they locate the module and run a session on a local QEventLoop. Each outcome becomes a
 * TModuleReport, printed as text or indented JSON, with errors always on stderr.
 */
#include "cli/Commands.h"

#include <QEventLoop>
#include <QJsonArray>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/CliOptions.h"
#include "cli/LogCommand.h"
#include "cli/ModuleCommand.h"
#include "cli/ModuleResolver.h"
#include "cli/Output.h"
#include "cli/ResetRun.h"
#include "cli/ServiceCommand.h"
#include "cli/TokenCommand.h"
#include "cli/WatchdogCommand.h"
#include "fleet/ModuleJson.h"
#include "log/Logger.h"
#include "log/ModuleLogs.h"
#include "platform/AppFiles.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/ModuleSettings.h"
#include "platform/SignalPipe.h"

namespace {

// Flushes at once so stdout and stderr lines keep the order they were written in, even when both
// go to one file.
void Print(const std::string& text, FILE* stream = stdout) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

void PrintError(const std::string& text) {
  Print("twinlinkctl: " + text + "\n", stderr);
}

// The stored modes of the module's settings section; none: PO, PO.
TSessionSettings SessionSettings(const TCliOptions& options, const TIniFile& ini,
                                 const TModuleIdentity& module) {
  // The session timeout comes from --timeout. A module with no settings section for its address or
  // MAC keeps the defaults.
  TSessionSettings settings;
  settings.TimeoutMs = options.TimeoutMs;
  const std::string section = FindModuleSection(ini, module.Address, module.Mac).Section;
  if (section.empty()) return settings;
  const std::array<int, 2> modes = ReadStoredModes(ini, section);
  settings.StoredModes[0] = modes[0];
  settings.StoredModes[1] = modes[1];
  return settings;
}

// The report of a module as located; when it could not be, the report says why (exit 3).
TModuleReport Locate(const std::string& module, const TIniFile& ini, const TCliOptions& options,
                     bool forWriting = false) {
  TModuleReport report;
  report.Given = module;
  // Only TModuleNotFound becomes a report with exit 3; any other exception leaves this function
  // for RunCli's catches.
  try {
    report.Module = {LocateModule(module, ini, {options.Target, options.WaitMs, forWriting})};
  } catch (const TModuleNotFound& error) {
    report.ExitCode = 3;
    report.Error = error.what();
  }
  return report;
}

// Scripts read the JSON indented.
template <class TJson>
std::string Indented(const TJson& json) {
  return JsonText(json, QJsonDocument::Indented);
}

void PrintReport(const TModuleReport& report, const TCliOptions& options, bool statusLine) {
  // An error goes to stderr even with --json. It names the address when the module was located,
  // and the text the user typed when it was not.
  if (!report.Error.empty()) {
    const std::string where = report.Module.Address.empty() ? report.Given : report.Module.Where();
    PrintError(where + ": " + report.Error);
  }
  if (options.Json) return;
  // Exit 3 means the module was never reached, so there are no channel states to print.
  if (report.ExitCode == 3) return;  // nothing known
  Print(statusLine ? StatusLine(report) : ChannelLines(report));
}

// status without a module: what the service serves; without a service, as before a usage error.
int RunServedList(const TCliOptions& options, const TServiceClient* service) {
  // Thrown as a usage error so RunCli prints the usage and returns 2.
  if (!service) throw TUsageError("wrong number of arguments for 'status' (no service runs)");
  const TServedList list = ListServed(*service, options);
  if (list.ExitCode != 0) {
    PrintError(list.Error);
    return list.ExitCode;
  }
  QJsonArray json;
  for (const TModuleReport& report : list.Modules) {
    if (!options.Json) Print(StatusLine(report));
    json.append(ReportJson(report));
  }
  if (options.Json) Print(Indented(json));
  // An empty list still exits 0; the note goes to stderr only for text output, so JSON readers get
  // just [].
  if (list.Modules.empty() && !options.Json) PrintError("the service serves no module");
  return 0;
}

int RunModules(const TCliOptions& options, const TIniFile& ini, TModuleLogs& log,
               const TServiceClient* service) {
  if (options.Modules.empty()) return RunServedList(options, service);
  TModuleAction action = TModuleAction::maStatus;
  if (options.Command == TCliCommand::ccRead) action = TModuleAction::maRead;
  if (options.Command == TCliCommand::ccOn) action = TModuleAction::maOn;
  if (options.Command == TCliCommand::ccOff) action = TModuleAction::maOff;

  QEventLoop loop;
  std::vector<std::unique_ptr<TModuleCommand>> commands;
  std::vector<TModuleReport> reports;
  size_t running = 0;
  for (const std::string& module : options.Modules) {
    // A module the service answers for is done at once; its null command slot keeps commands and
    // reports index-aligned.
    if (service)
      if (std::optional<TModuleReport> served = RunServed(*service, options, module)) {
        reports.push_back(*served);
        commands.push_back(nullptr);
        continue;
      }
    const TModuleReport report = Locate(module, ini, options);
    reports.push_back(report);
    if (report.ExitCode != 0) {
      commands.push_back(nullptr);
      continue;
    }
    // The finish callback counts down the running sessions and quits the loop when the last one
    // ends. running is incremented after construction but before any Start, so the count is
    // complete before sessions begin.
    commands.push_back(std::make_unique<TModuleCommand>(
        report, SessionSettings(options, ini, report.Module), &log, action, options.Channel, [&] {
          if (--running == 0) loop.quit();
        }));
    ++running;
  }
  // All sessions are started before the loop runs, so the modules are queried in parallel rather
  // than one after another.
  for (auto& command : commands)
    if (command) command->Start();
  // When every module was served or failed to be located, nothing would quit the loop, so it is
  // not entered.
  if (running > 0) loop.exec();

  int exitCode = 0;
  QJsonArray json;
  for (size_t i = 0; i < commands.size(); ++i) {
    // A session's final report replaces the located one. The exit code is the worst seen: 0, 1 and
    // 3 give 3.
    if (commands[i]) reports[i] = commands[i]->Report();
    exitCode = std::max(exitCode, reports[i].ExitCode);
    PrintReport(reports[i], options, action == TModuleAction::maStatus);
    json.append(ReportJson(reports[i]));
  }
  // Only status with two or more modules prints an array; a single module, or any other command,
  // prints that one object.
  if (options.Json)
    Print(options.Command == TCliCommand::ccStatus && json.size() > 1
              ? Indented(json)
              : Indented(json.first().toObject()));
  return exitCode;
}

int RunReset(const TCliOptions& options, const TIniFile& ini, TModuleLogs& log,
             const TServiceClient* service) {
  // Through the service the power cycle is the service's: it restores the channel even when this
  // tool is stopped meanwhile.
  if (service)
    if (const std::optional<TModuleReport> served =
            RunServed(*service, options, options.Modules.front())) {
      PrintReport(*served, options, false);
      if (options.Json) Print(Indented(ReportJson(*served)));
      return served->ExitCode;
    }
  // Only the first module counts; reset's row allows exactly one.
  const TModuleReport report = Locate(options.Modules.front(), ini, options);
  if (report.ExitCode != 0) {
    PrintReport(report, options, false);
    if (options.Json) Print(Indented(ReportJson(report)));
    return report.ExitCode;
  }
  QEventLoop loop;
  // The run quits the loop when it completes; stop signals reach it through Interrupt and GiveUp
  // below.
  TResetRun run(report, SessionSettings(options, ini, report.Module), &log,
                {options.Channel, options.ResetSeconds, options.DeadlineMs}, [&] { loop.quit(); });
  // The first stop restores; a second SIGINT or SIGTERM gives up. A repeated SIGHUP does not:
  // a closing session may send it more than once.
  bool stopped = false;
  TSignalPipe stopSignals([&](int signal) {
    if (!stopped) {
      stopped = true;
      run.Interrupt();
    } else if (signal != SIGHUP) {
      run.GiveUp();
    }
  });
  run.Start();
  // The run may already be finished when Start returns, so the loop is entered only when there is
  // still something to wait for.
  if (!run.Finished()) loop.exec();
  PrintReport(run.Report(), options, false);
  if (options.Json) Print(Indented(ReportJson(run.Report())));
  return run.Report().ExitCode;
}

int RunDiscover(const TCliOptions& options, const TIniFile& ini) {
  std::vector<TModuleIdentity> modules;
  try {
    // A failed search exits 3; a search that works but finds nothing still exits 0.
    modules = SearchModules(options.Target, options.WaitMs, ini);
  } catch (const TSearchFailed& error) {
    PrintError(error.what());
    return 3;
  }
  Print(options.Json ? DiscoverJson(modules) : DiscoverLines(modules));
  if (modules.empty() && !options.Json) PrintError("no module answered the search");
  return 0;
}

int RunName(const TCliOptions& options, TIniFile& ini, const TServiceClient* service) {
  // A module the service serves takes its name from the service's settings.
  std::optional<TModuleReport> served;
  // When NameServed gives no report, the name is stored locally, so the settings file's folder is
  // created before the module is located.
  if (service) served = NameServed(*service, options, options.Modules.front());
  if (!served) CreateFileFolder(options.SettingsPath);
  const TModuleReport report =
      served ? *served : Locate(options.Modules.front(), ini, options, true);
  if (report.ExitCode != 0) {
    PrintReport(report, options, false);
    return report.ExitCode;
  }
  TModuleView module = report.Module;
  if (!served) {
    // A name already held by another module in the settings file stops the command with exit 3
    // before anything is written.
    if (const std::string holder = NameHolder(ini, options.Name, module); !holder.empty()) {
      PrintError(module.Where() + ": the name \"" + options.Name + "\" is in use by " + holder +
                 " in " + ini.FileName() + "; nothing was stored");
      return 3;
    }
    // With the MAC known, the section is the module's own and keeps its MAC.
    const std::string section = ModuleSectionForWriting(ini, module.Address, module.Mac);
    ini.WriteString(section, NAME_KEY, options.Name);
    // The port is written beside the name, taken from the located module.
    ini.WriteString(section, PORT_KEY, std::to_string(module.Port));
  }
  module.Name = options.Name;
  if (options.Json)
    Print(Indented(ModuleJson(module, TModuleJsonForm::mjFound)));
  else
    Print(module.Where() + (module.Mac.empty() ? "" : " (" + module.Mac + ")") + " is \"" +
          options.Name + "\"\n");
  return 0;
}

}  // namespace

int RunCli(const QStringList& arguments, const std::string& executable) {
  TCliOptions options;
  // The window's settings file, where the window keeps it (beside a build or portable copy,
  // per user when installed).
  const TAppFiles files = LocateAppFiles(executable, ProcessAppEnvironment(), TAppProgram::apTool);
  try {
    const TParsedCommandLine parsed = ParseCommandLine(arguments, files.SettingsPath);
    if (!parsed.Options) {
      Print(parsed.Text);
      return 0;
    }
    options = *parsed.Options;
    // An empty path means neither --settings nor a default location was found; files.Error says
    // why.
    if (options.SettingsPath.empty())
      throw TUsageError(files.Error + "; name the settings file with --settings FILE");
  } catch (const TUsageError& error) {
    PrintError(error.what());
    Print(UsageText() + "Try 'twinlinkctl --help'.\n", stderr);
    return 2;
  }

  // Event lines go to stderr with --verbose and to the --log file when given; with neither, they
  // are not written anywhere.
  TModuleLogs log;
  if (options.Verbose)
    log.ToWriter([](const std::string& module, const std::string& text, TLogLevel level) {
      std::fputs((LogLineText(module, text, level) + "\n").c_str(), stderr);
    });
  try {
    // The log file is opened after parsing, so a file that cannot be opened gives exit 2 with no
    // usage text.
    if (!options.LogPath.empty()) log.ToFile(options.LogPath);
  } catch (const std::exception& error) {
    PrintError(std::string("--log: ") + error.what() + " (in use by another program?)");
    return 2;
  }

  // A denied socket is never a reason to go to the module directly: that would take the
  // module from the service.
  const TServiceChoice choice = ChooseService(options, std::getenv("XDG_RUNTIME_DIR"));
  if (!choice.Error.empty()) {
    PrintError(choice.Error);
    return 3;
  }
  // A null service means every module is reached directly; the Run functions test for it.
  const TServiceClient* service = choice.Service ? &*choice.Service : nullptr;

  // Constructed for every command, though watchdog, token and log never receive it.
  TIniFile ini(options.SettingsPath);
  try {
    switch (options.Command) {
      case TCliCommand::ccDiscover:
        return RunDiscover(options, ini);
      case TCliCommand::ccName:
        return RunName(options, ini, service);
      case TCliCommand::ccWatchdog:
        return RunWatchdog(options, service);
      case TCliCommand::ccToken:
        return RunToken(options, service);
      case TCliCommand::ccLog:
        return RunLog(options, service);
      case TCliCommand::ccReset:
        return RunReset(options, ini, log, service);
      default:
        // status, on, off and read share RunModules.
        return RunModules(options, ini, log, service);
    }
  } catch (const TUsageError& error) {
    PrintError(error.what());
    Print(UsageText(), stderr);
    return 2;
  } catch (const EIniFileException& error) {
    PrintError(error.what());
    return 2;
  } catch (const EFCreateError& error) {
    PrintError(error.what());
    return 2;
  }
}
