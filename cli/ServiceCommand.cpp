#include "cli/ServiceCommand.h"

#include <signal.h>
#include <unistd.h>

#include <QJsonArray>
#include <array>

#include "cli/ServiceReport.h"
#include "client/ServiceClient.h"
#include "client/ServiceSocket.h"
#include "fleet/ModuleJson.h"
#include "fleet/Resolver.h"

namespace {

const std::string API = "/api/v1/modules";

// Beyond the tool's own timeout: a command may wait in the module's queue, and the service
// answers 504 by itself when the module does not acknowledge.
constexpr long SERVICE_MARGIN_MS = 30000;

// The exit code and message of a failed answer, as a direct connection's failure would give.
void Fail(TModuleReport& report, const TServiceAnswer& answer, bool sent) {
  const std::string reason =
      ServiceError(answer.Body, "the service answered " + std::to_string(answer.Status));
  const std::string nothingSent = "; nothing was sent";
  switch (answer.Status) {
    case 0:
      report.ExitCode = 1;
      report.Error = "the service did not answer: " + answer.Error +
                     (sent ? "; the command may have been carried out" : "");
      return;
    case 400:
      report.ExitCode = 2;
      report.Error = "the service refused the request: " + reason;
      return;
    case 404:
      report.ExitCode = 3;
      report.Error = (sent ? "the service no longer serves the module: "
                           : "the service could not look the module up: ") +
                     reason + nothingSent;
      return;
    case 409:
      report.ExitCode = 3;
      report.Error = "the service refused: " + reason + nothingSent;
      return;
    case 503:
      report.ExitCode = 1;
      report.Error = "the service's queue for the module is full: " + reason + nothingSent;
      return;
    case 504:
      report.ExitCode = 1;
      report.Error = "no acknowledge within the timeout (the service: " + reason + ")";
      return;
    default:
      report.ExitCode = 1;
      report.Error = reason;
      return;
  }
}

std::vector<int> ChannelsOf(const TCliOptions& options) {
  if (options.Command == TCliCommand::ccStatus || options.Channel == 0) return {1, 2};
  return {options.Channel};
}

// The module as the service knows it: an answer 200 with its object, 404 not served, or another
// failure.
TServiceAnswer LookUp(const TServiceClient& service, const TCliOptions& options,
                      const std::string& module) {
  return service.Get(API + "/" + PathSegment(module), options.TimeoutMs + SERVICE_MARGIN_MS);
}

// While the service runs a power cycle for the tool, a stop (SIGINT, SIGTERM, SIGHUP) ends the
// tool alone: the service restores the channel by itself. The tool says so and exits 1, as it did
// not see the cycle finish. A signal found ignored (nohup) stays ignored.
class TStopNotice {
 public:
  explicit TStopNotice(const std::string& text) {
    Text() = text;
    struct sigaction action {};
    action.sa_handler = &TStopNotice::Stopped;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < SIGNALS.size(); ++i) {
      if (sigaction(SIGNALS[i], nullptr, &FPrevious[i]) != 0) continue;
      if (FPrevious[i].sa_handler == SIG_IGN) continue;
      FInstalled[i] = sigaction(SIGNALS[i], &action, nullptr) == 0;
    }
  }
  ~TStopNotice() {
    for (size_t i = 0; i < SIGNALS.size(); ++i)
      if (FInstalled[i]) sigaction(SIGNALS[i], &FPrevious[i], nullptr);
  }
  TStopNotice(const TStopNotice&) = delete;
  TStopNotice& operator=(const TStopNotice&) = delete;

 private:
  static constexpr std::array<int, 3> SIGNALS = {SIGINT, SIGTERM, SIGHUP};
  // Set before the handler is installed, read only by it: write() and _exit() are safe there.
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static void Stopped(int) {
    (void)!::write(STDERR_FILENO, Text().data(), Text().size());
    ::_exit(1);
  }
  std::array<struct sigaction, SIGNALS.size()> FPrevious{};
  std::array<bool, SIGNALS.size()> FInstalled{};
};

// Only the service's word that it does not know the module lets the tool connect directly. A 404
// for anything else (a path the service could not take apart) is a failure like any other.
bool NotServed(const TServiceAnswer& answer) {
  return answer.Status == 404 && ServiceError(answer.Body, "").rfind("unknown module", 0) == 0;
}

// A module whose MAC the service hears at another address too, named by anything but its
// address: which module is meant can't be told, as when the tool searches by itself (exit 3).
bool RefuseConflict(TModuleReport& report, const std::string& module) {
  const TModuleView& found = report.Module;
  if (found.Conflicts.empty() || ReadModuleText(module).Shape == TModuleText::tsAddressPort)
    return false;
  std::string others;
  for (size_t i = 0; i < found.Conflicts.size(); ++i)
    others += (i == 0 ? "" : i + 1 == found.Conflicts.size() ? " and " : ", ") + found.Conflicts[i];
  report.ExitCode = 3;
  report.Error = found.Mac + " answers at " + found.Where() + " (the service's) and at " + others +
                 ": which module is meant can't be told; nothing was sent";
  return true;
}

}  // namespace

TServiceChoice ChooseService(const TCliOptions& options, const char* xdgRuntimeDir) {
  TServiceChoice choice;
  if (options.Direct || options.Command == TCliCommand::ccDiscover) return choice;
  const TServiceSocket socket = FindServiceSocket(options.SocketPath, xdgRuntimeDir);
  switch (socket.State) {
    case TSocketState::ssFound:
      choice.Service.emplace(socket.Path);
      break;
    case TSocketState::ssDenied:
      choice.Error = socket.Error;
      break;
    case TSocketState::ssNone:
      // A socket named on the command line is where the module is to be asked; nothing there is
      // no licence to connect to it directly.
      if (!options.SocketPath.empty())
        choice.Error = "no service answers at " + options.SocketPath + "; nothing was sent";
      break;
  }
  return choice;
}

std::optional<TModuleReport> RunServed(const TServiceClient& service, const TCliOptions& options,
                                       const std::string& module) {
  const TServiceAnswer known = LookUp(service, options, module);
  if (NotServed(known)) return std::nullopt;
  const std::vector<int> channels = ChannelsOf(options);
  TModuleReport report = ReportOfServed(BodyObject(known.Body), module, channels);
  if (known.Status != 200) {
    Fail(report, known, false);
    return report;
  }
  if (RefuseConflict(report, module)) return report;
  // The service's own name for the module: later requests name it by its ID.
  const std::string path = API + "/" + PathSegment(report.Module.Id);
  TServiceAnswer answer;
  QJsonObject body;
  switch (options.Command) {
    case TCliCommand::ccOn:
    case TCliCommand::ccOff:
      body["action"] = options.Command == TCliCommand::ccOn ? "on" : "off";
      answer = service.Post(path + "/channels/" + std::to_string(options.Channel), JsonText(body),
                            options.TimeoutMs + SERVICE_MARGIN_MS);
      break;
    case TCliCommand::ccReset: {
      body["action"] = "reset";
      body["seconds"] = options.ResetSeconds;
      const TStopNotice notice("twinlinkctl: " + module +
                               ": stopped; the service finishes the power cycle and restores "
                               "channel " +
                               std::to_string(options.Channel) + " by itself\n");
      // The answer comes once the channel is restored: the whole power cycle.
      answer = service.Post(path + "/channels/" + std::to_string(options.Channel), JsonText(body),
                            options.ResetSeconds * 1000L + options.DeadlineMs + options.TimeoutMs +
                                SERVICE_MARGIN_MS);
      break;
    }
    default:  // status and read: both read afresh, as a direct connection reads them
      answer = service.Post(path + "/read", "{}", options.TimeoutMs + SERVICE_MARGIN_MS);
      break;
  }
  if (answer.Status != 200) {
    Fail(report, answer, true);
    return report;
  }
  report = ReportOfServed(BodyObject(answer.Body), module, channels);
  if (options.Command == TCliCommand::ccReset) {
    report.Note = "at the reset level for " + std::to_string(options.ResetSeconds) + ".0 s";
  } else if (options.Command == TCliCommand::ccOn || options.Command == TCliCommand::ccOff) {
    const bool on = report.Module.Channels.at(static_cast<size_t>(options.Channel - 1)).On;
    if (on != (options.Command == TCliCommand::ccOn)) {
      report.ExitCode = 1;
      report.Error = "channel " + std::to_string(options.Channel) + " did not change";
    }
  }
  return report;
}

std::optional<TModuleReport> NameServed(const TServiceClient& service, const TCliOptions& options,
                                        const std::string& module) {
  const TServiceAnswer known = LookUp(service, options, module);
  if (NotServed(known)) return std::nullopt;
  TModuleReport report = ReportOfServed(BodyObject(known.Body), module, {});
  if (known.Status != 200) {
    Fail(report, known, false);
    return report;
  }
  if (RefuseConflict(report, module)) return report;
  QJsonObject body;
  body["name"] = QString::fromStdString(options.Name);
  const TServiceAnswer answer = service.Put(API + "/" + PathSegment(report.Module.Id) + "/name",
                                            JsonText(body), options.TimeoutMs + SERVICE_MARGIN_MS);
  if (answer.Status != 200) Fail(report, answer, true);
  return report;
}

TServedList ListServed(const TServiceClient& service, const TCliOptions& options) {
  TServedList list;
  const TServiceAnswer answer = service.Get(API, options.TimeoutMs + SERVICE_MARGIN_MS);
  if (answer.Status != 200) {
    TModuleReport failed;
    Fail(failed, answer, false);
    list.ExitCode = failed.ExitCode;
    list.Error = failed.Error;
    return list;
  }
  for (const QJsonValue& each : BodyObject(answer.Body)["modules"].toArray())
    list.Modules.push_back(ReportOfServed(each.toObject(), "", {1, 2}));
  return list;
}
