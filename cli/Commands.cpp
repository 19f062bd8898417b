#include "cli/Commands.h"

#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/CliOptions.h"
#include "cli/ModuleCommand.h"
#include "cli/ModuleResolver.h"
#include "cli/Output.h"
#include "cli/ResetRun.h"
#include "cli/ServiceCommand.h"
#include "cli/WatchdogCommand.h"
#include "log/Logger.h"
#include "log/ModuleLogs.h"
#include "platform/AppFiles.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/ModuleSettings.h"
#include "platform/SignalPipe.h"

namespace {

void Print(const std::string& text, FILE* stream = stdout) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

void PrintError(const std::string& text) {
  Print("twinlinkctl: " + text + "\n", stderr);
}

// The stored modes of the module's settings section; none: PO, PO.
TSessionSettings SessionSettings(const TCliOptions& options, const TIniFile& ini,
                                 const std::string& section) {
  TSessionSettings settings;
  settings.TimeoutMs = options.TimeoutMs;
  if (section.empty()) return settings;
  const std::array<int, 2> modes = ReadStoredModes(ini, section);
  settings.StoredModes[0] = modes[0];
  settings.StoredModes[1] = modes[1];
  return settings;
}

// A module as resolved, with the settings section that applies to it; when it could not be
// resolved, its report says why (exit 3).
struct TTarget {
  TModuleReport Report;
  std::string Section;
};

TTarget Resolve(const std::string& module, const TIniFile& ini, const TCliOptions& options,
                bool forWriting = false) {
  TTarget target;
  target.Report.Module = module;
  try {
    const TResolvedModule resolved =
        ResolveModule(module, ini, {options.Target, options.WaitMs, forWriting});
    target.Report.Address = resolved.Address;
    target.Report.Mac = resolved.Mac;
    target.Section = resolved.Section;
  } catch (const TModuleNotFound& error) {
    target.Report.ExitCode = 3;
    target.Report.Error = error.what();
  }
  return target;
}

void PrintReport(const TModuleReport& report, const TCliOptions& options, bool statusLine) {
  if (!report.Error.empty()) {
    const std::string where =
        report.Address.Address.empty()
            ? report.Module
            : report.Address.Address + ":" + std::to_string(report.Address.Port);
    PrintError(where + ": " + report.Error);
  }
  if (options.Json) return;
  if (report.ExitCode == 3) return;  // nothing known
  Print(statusLine ? StatusLine(report) : ChannelLines(report));
}

// status without a module: what the service serves; without a service, as before a usage error.
int RunServedList(const TCliOptions& options, const TServiceClient* service) {
  if (!service) throw TUsageError("wrong number of arguments for 'status' (no service runs)");
  const TServedList list = ListServed(*service, options);
  if (list.ExitCode != 0) {
    PrintError(list.Error);
    return list.ExitCode;
  }
  std::vector<QJsonObject> json;
  for (const TModuleReport& report : list.Modules) {
    if (!options.Json) Print(StatusLine(report));
    json.push_back(ModuleJson(report));
  }
  if (options.Json) Print(JsonText(json));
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
    if (service)
      if (std::optional<TModuleReport> served = RunServed(*service, options, module)) {
        reports.push_back(*served);
        commands.push_back(nullptr);
        continue;
      }
    const TTarget target = Resolve(module, ini, options);
    const TModuleReport& report = target.Report;
    reports.push_back(report);
    if (report.ExitCode != 0) {
      commands.push_back(nullptr);
      continue;
    }
    commands.push_back(std::make_unique<TModuleCommand>(
        report, SessionSettings(options, ini, target.Section), &log, action, options.Channel, [&] {
          if (--running == 0) loop.quit();
        }));
    ++running;
  }
  for (auto& command : commands)
    if (command) command->Start();
  if (running > 0) loop.exec();

  int exitCode = 0;
  std::vector<QJsonObject> json;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i]) reports[i] = commands[i]->Report();
    exitCode = std::max(exitCode, reports[i].ExitCode);
    PrintReport(reports[i], options, action == TModuleAction::maStatus);
    json.push_back(ModuleJson(reports[i]));
  }
  if (options.Json)
    Print(options.Command == TCliCommand::ccStatus && json.size() > 1 ? JsonText(json)
                                                                      : JsonText(json.front()));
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
      if (options.Json) Print(JsonText(ModuleJson(*served)));
      return served->ExitCode;
    }
  const TTarget target = Resolve(options.Modules.front(), ini, options);
  const TModuleReport& report = target.Report;
  if (report.ExitCode != 0) {
    PrintReport(report, options, false);
    if (options.Json) Print(JsonText(ModuleJson(report)));
    return report.ExitCode;
  }
  QEventLoop loop;
  TResetRun run(report, SessionSettings(options, ini, target.Section), &log,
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
  if (!run.Finished()) loop.exec();
  PrintReport(run.Report(), options, false);
  if (options.Json) Print(JsonText(ModuleJson(run.Report())));
  return run.Report().ExitCode;
}

int RunDiscover(const TCliOptions& options, const TIniFile& ini) {
  std::vector<TFoundModule> modules;
  try {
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
  if (service) served = NameServed(*service, options, options.Modules.front());
  if (!served) CreateFileFolder(options.SettingsPath);
  const TTarget target =
      served ? TTarget{*served, ""} : Resolve(options.Modules.front(), ini, options, true);
  const TModuleReport& report = target.Report;
  if (report.ExitCode != 0) {
    PrintReport(report, options, false);
    return report.ExitCode;
  }
  if (!served) {
    // With the MAC known, the section is the module's own and keeps its MAC.
    const std::string section = ModuleSectionForWriting(ini, report.Address.Address, report.Mac);
    ini.WriteString(section, NAME_KEY, options.Name);
    ini.WriteString(section, PORT_KEY, std::to_string(report.Address.Port));
  }
  const std::string where = report.Address.Address + ":" + std::to_string(report.Address.Port);
  if (options.Json) {
    QJsonObject object;
    object["address"] = QString::fromStdString(report.Address.Address);
    object["port"] = report.Address.Port;
    if (!report.Mac.empty()) object["mac"] = QString::fromStdString(report.Mac);
    object["name"] = QString::fromStdString(options.Name);
    Print(JsonText(object));
  } else {
    Print(where + (report.Mac.empty() ? "" : " (" + report.Mac + ")") + " is \"" + options.Name +
          "\"\n");
  }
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
    if (options.SettingsPath.empty())
      throw TUsageError(files.Error + "; name the settings file with --settings FILE");
  } catch (const TUsageError& error) {
    PrintError(error.what());
    Print(UsageText() + "Try 'twinlinkctl --help'.\n", stderr);
    return 2;
  }

  TModuleLogs log;
  if (options.Verbose)
    log.ToWriter([](const std::string& module, const std::string& text, TLogLevel level) {
      std::fputs((LogLineText(module, text, level) + "\n").c_str(), stderr);
    });
  try {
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
  const TServiceClient* service = choice.Service ? &*choice.Service : nullptr;

  TIniFile ini(options.SettingsPath);
  try {
    switch (options.Command) {
      case TCliCommand::ccDiscover:
        return RunDiscover(options, ini);
      case TCliCommand::ccName:
        return RunName(options, ini, service);
      case TCliCommand::ccWatchdog:
        return RunWatchdog(options, service);
      case TCliCommand::ccReset:
        return RunReset(options, ini, log, service);
      default:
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
