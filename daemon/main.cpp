// twinlinkd: the one owner of every Twinlink module's connection. It keeps each module's session
// and command queue, and serves the modules to the command line and the window over its API
// socket, over HTTP when asked, and on an MQTT broker when one is given.
#include <sys/resource.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>

#include "daemon/CheckReport.h"
#include "daemon/Config.h"
#include "daemon/ConfigFile.h"
#include "daemon/TokenKeeper.h"
#include "fleet/AuditTrail.h"
#include "fleet/Fleet.h"
#include "fleet/FleetLog.h"
#include "fleet/ModuleFinder.h"
#include "fleet/ModuleJson.h"
#include "fleet/ModuleStore.h"
#include "http/Access.h"
#include "http/Api.h"
#include "http/ApiSocketFile.h"
#include "http/HttpOrigin.h"
#include "http/Page.h"
#include "http/PduRoutes.h"
#include "log/ModuleLogs.h"
#include "metrics/ConflictCount.h"
#include "metrics/Metrics.h"
#include "metrics/WatchdogMetrics.h"
#include "mqtt/MosquittoLink.h"
#include "mqtt/MqttFrontEnd.h"
#include "platform/AppFiles.h"
#include "platform/EpollDispatcher.h"
#include "platform/IniFile.h"
#include "platform/ModuleSettings.h"
#include "platform/QtTimer.h"
#include "platform/SignalPipe.h"
#include "platform/Version.h"
#include "relay/PowerCycle.h"
#include "session/ReconnectingSession.h"
#include "watchdog/Watchdogs.h"

// The service itself: its start, its settings' warnings and its stop.
Q_LOGGING_CATEGORY(lcService, "twinlink.service", QtInfoMsg)

namespace {
// Every settings, broker-login and listener failure below returns this, matching the exit codes in
// the help text.
constexpr int EXIT_BAD_CONFIG = 2;
constexpr int TICK_MS = 500;  // the fleet's learning deadlines and lookups
// How long a stop keeps retrying the restore of running power cycles before leaving anyway.
constexpr int RESTORE_LIMIT_MS = 5000;
// Time given to the MQTT link to flush on leaving.
constexpr int FLUSH_LIMIT_MS = 2000;
// With 40 configured modules, 16 join at once, 16 on the next turn and 8 on the one after.
constexpr size_t JOIN_PER_TURN = 16;  // configured modules added per turn of the event loop

// The help text's settings section. @RESET_RANGE@, @RESET_DEFAULT@ and @PDU_DEFAULT@ are replaced
// in ParseArguments with the values the code actually uses.
const char EXAMPLE[] = R"(
Settings file (--config, /etc/twinlinkd/twinlinkd.ini for the system service), INI:
  [api]
  socket = /run/twinlinkd/api.sock   ; default: $RUNTIME_DIRECTORY/api.sock (systemd),
                                     ; else $XDG_RUNTIME_DIR/twinlinkd/api.sock
  [http]
  listen = 127.0.0.1:8080            ; the same API, /metrics and the page at / on TCP; off
                                     ; when absent
  pdudaemon = 127.0.0.1:16421        ; pdudaemon's GET /power/control/... routes; optional
  token-file = /etc/twinlinkd/http.token        ; Authorization: Bearer, to control: one
                                     ; token a line, NAME:TOKEN or a bare one ("control");
                                     ; asked on every TCP listener; without it
                                     ; $CREDENTIALS_DIRECTORY/http-token (systemd), else listen
                                     ; asks for the control token the service makes in its
                                     ; state directory (twinlinkctl token prints it)
  read-token-file = /etc/twinlinkd/read.token   ; optional: GET and /metrics only; without it
                                     ; $CREDENTIALS_DIRECTORY/http-read-token (systemd)
  allow-anonymous = false            ; true: no token asked on listen, and pdudaemon beyond
                                     ; loopback without one (a warning at every start)
  hostnames = twinlink.lab.example   ; names it is reached by besides addresses, localhost
  [pdudaemon-aliases]
  bench-board-1 = Router, 2          ; alias = module, channel
  [mqtt]                             ; off when there is no url
  url = mqtt://127.0.0.1:1883        ; or mqtts://host:port
  instance = rack-a                  ; optional: one of several services on this broker (MQTT 5)
  takeover-after = 10                ; seconds a standby waits for a lost owner's modules
  keepalive = 30                     ; seconds between pings when nothing else is sent (5 to
                                     ; 3600); the broker says it is gone after 1.5 x that
  username = bridge                  ; optional
  password-file = /etc/twinlink/mqtt.password   ; optional, first line; without it
                                     ; $CREDENTIALS_DIRECTORY/mqtt-password (systemd)
  ca-file = /etc/ssl/certs/site-ca.pem          ; optional, for mqtts
  client-id = twinlink-bridge        ; optional
  prefix = twinlink
  [modules]
  addresses = 10.0.0.5:5000, 10.0.0.6:5000
  settings-file = /var/lib/twinlink/twinlink-control.ini   ; optional, as --settings
  state-directory = /var/lib/twinlinkd   ; running power cycles and each channel's desired
                                     ; state, kept across restarts; default $STATE_DIRECTORY
                                     ; (systemd), else the settings file's folder
  after-module-restart = restore     ; a module back from its own restart with a channel
                                     ; elsewhere than last driven: restore it, or leave it
  [discovery]
  interval = 0                       ; seconds between searches, 0 for none
  adopt = known                      ; or all: also modules found that are not configured
  max-modules = 256                  ; with adopt = all
  [watchdog:router]                  ; one section per watched channel
  module = 02544c01a000              ; an ID, a MAC, a stored name or ADDRESS:PORT
  channel = 1
  targets = icmp://192.168.1.1, tcp://192.168.1.1:443, https://example.net/
                                     ; cycled only when all of them fail
  interval = 30                      ; seconds between checks
  timeout = 5                        ; seconds a check may take
  failures = 5                       ; failed checks in a row before a power cycle
  arm-after = 1                      ; good checks before it acts (at start, enable, give-up)
  grace = 300                        ; seconds after a cycle before checks count again
  off-seconds = @RESET_DEFAULT@                   ; the power cycle's off time, @RESET_RANGE@ s
  max-consecutive = 3                ; cycles done without a good check before it gives up
  enabled = true
  Never watch a channel that powers the host running twinlinkd.

Example:
  twinlinkd --config /etc/twinlinkd/twinlinkd.ini
  twinlinkd --module 10.0.0.5:5000 --module 10.0.0.6:5000 --broker mqtt://127.0.0.1:1883
  twinlinkctl status
  curl --unix-socket $XDG_RUNTIME_DIR/twinlinkd/api.sock http://localhost/api/v1/modules
  mosquitto_pub -t twinlink/10_0_0_5_5000/1/set -m ON
  mosquitto_pub -t twinlink/10_0_0_5_5000/1/reset -m 60

A power cycle's seconds, wherever asked for (the API, MQTT, pdudaemon's delay, off-seconds): a
whole number from @RESET_RANGE@; @RESET_DEFAULT@ when not given (pdudaemon's routes: @PDU_DEFAULT@).

Signals: SIGTERM and SIGINT stop the service (running power cycles are restored first);
SIGHUP reads the token files again (systemctl reload twinlinkd).

Exit codes: 0 stopped by SIGTERM or SIGINT (--check-config: the settings are good), 1 failure,
2 bad settings (also a login the broker refuses or a broker certificate that can't be verified:
not tried again).)";

// systemd's StateDirectory= (the first, when it names several), else beside the settings.
std::string StateFolderOf(const std::string& settingsFile) {
  // STATE_DIRECTORY may name several folders joined by ':'; section keeps the first, so
  // "/var/lib/a:/var/lib/b" gives "/var/lib/a".
  const QString systemd = qEnvironmentVariable("STATE_DIRECTORY").section(':', 0, 0);
  if (!systemd.isEmpty()) return systemd.toStdString();
  const std::string folder = QFileInfo(QString::fromStdString(settingsFile)).path().toStdString();
  // A path with no folder part falls back to the working folder.
  return folder.empty() ? "." : folder;
}

// Builds the settings in layers: the window's default file paths first, then the --config file,
// then each command-line option over them, then systemd's credentials and the state folder's
// default, and CheckConfig last. Errors throw EConfig; --help and --version print and exit 0 here.
TDaemonConfig ParseArguments(QCoreApplication& app) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Owns the connection to each Twinlink module and serves the modules to twinlinkctl, the "
      "window, HTTP and an MQTT broker.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption config("config", "Settings file (INI, see below).", "FILE");
  const QCommandLineOption broker("broker", "Broker, mqtt://HOST[:PORT] or mqtts://...", "URL");
  const QCommandLineOption username("username", "User name on the broker.", "NAME");
  const QCommandLineOption passwordFile("password-file", "File whose first line is the password.",
                                        "FILE");
  const QCommandLineOption caFile("ca-file", "CA certificates for mqtts.", "FILE");
  const QCommandLineOption clientId("client-id", "MQTT client id.", "ID");
  const QCommandLineOption prefix("prefix", "Topic prefix (default twinlink).", "PREFIX");
  const QCommandLineOption module("module", "A module, ADDRESS:PORT (repeatable).", "ADDR:PORT");
  const QCommandLineOption interval("discovery-interval",
                                    "Seconds between searches (broadcast), 0 for none.", "S");
  const QCommandLineOption settings(
      "settings", "The settings file shared with the window (module names, channel modes).",
      "FILE");
  const QCommandLineOption log("log", "Appends the modules' event lines to FILE (exclusively).",
                               "FILE");
  const QCommandLineOption socket("socket", "The API's Unix socket.", "PATH");
  const QCommandLineOption listen("listen", "The API on TCP too.", "ADDRESS:PORT");
  const QCommandLineOption state("state-dir",
                                 "Where running power cycles and desired states are kept.", "DIR");
  const QCommandLineOption check("check-config",
                                 "Checks the settings and token files, says what the HTTP "
                                 "listeners ask for, and exits (0 good, 2 bad); starts nothing.");
  parser.addOptions({config, broker, username, passwordFile, caFile, clientId, prefix, module,
                     interval, settings, log, socket, listen, state, check});
  // parse rather than process, so an unknown option becomes EConfig and exit code 2 instead of
  // Qt's own exit.
  if (!parser.parse(app.arguments())) throw EConfig(parser.errorText().toStdString());
  if (parser.isSet("help")) {
    std::fputs(parser.helpText().toStdString().c_str(), stdout);
    // The placeholders take the live values, so the help cannot drift from the code's range and
    // defaults.
    std::puts(QString(EXAMPLE)
                  .replace("@RESET_RANGE@", QString::fromStdString(ResetSecondsRange()))
                  .replace("@RESET_DEFAULT@", QString::number(DEFAULT_RESET_SECONDS))
                  .replace("@PDU_DEFAULT@", QString::number(TPduRoutes::DEFAULT_DELAY))
                  .toStdString()
                  .c_str());
    std::exit(0);
  }
  if (parser.isSet("version")) {
    std::printf("twinlinkd %s\n", TWINLINK_VERSION);
    std::exit(0);
  }
  if (!parser.positionalArguments().isEmpty())
    throw EConfig("unexpected argument '" + parser.positionalArguments().front().toStdString() +
                  "'");

  TDaemonConfig result;
  // The window's files, where the window keeps them (beside a build or portable copy, per user
  // or per service when installed).
  const TAppFiles files = LocateAppFiles(QCoreApplication::applicationFilePath().toStdString(),
                                         ProcessAppEnvironment(), TAppProgram::apTool);
  result.SettingsFile = files.SettingsPath;
  result.LogFile = files.LogPath;
  // Read before the options below, so any option given on the command line overrides the file's
  // value.
  if (parser.isSet(config)) ReadConfigFile(parser.value(config).toStdString(), result);
  const auto value = [&](const QCommandLineOption& option) {
    return parser.value(option).toStdString();
  };
  if (parser.isSet(broker)) {
    // Giving --broker is enough to turn MQTT on.
    ParseBrokerUrl(value(broker), result.Broker, {"", "", "--broker"});
    result.Mqtt = true;
  }
  if (parser.isSet(username)) result.Broker.Username = value(username);
  // Stored as '@' followed by the path, not the password itself.
  if (parser.isSet(passwordFile)) result.Broker.Password = "@" + value(passwordFile);
  if (parser.isSet(caFile)) result.Broker.CaFile = value(caFile);
  if (parser.isSet(clientId)) result.Broker.ClientId = value(clientId);
  if (parser.isSet(prefix)) result.Prefix = value(prefix);
  if (parser.isSet(settings)) result.SettingsFile = value(settings);
  if (parser.isSet(socket)) result.ApiSocket = value(socket);
  if (parser.isSet(state)) result.StateFolder = value(state);
  if (parser.isSet(listen)) result.HttpListen = ParseListen(value(listen), {"", "", "--listen"});
  if (parser.isSet(log)) {
    result.LogFile = value(log);
    // Marks a file the operator chose; failing to open it is fatal in main, while failing on the
    // default file is not.
    result.LogNamed = true;
  }
  for (const QString& item : parser.values(module)) {
    // ParseModules may return several identities for one value; all of them are added.
    for (const TModuleIdentity& each : ParseModules(item.toStdString(), {"", "", "--module"}))
      result.Modules.push_back(each);
  }
  if (parser.isSet(interval))
    result.DiscoveryInterval =
        ReadWhole(value(interval), {"", "", "--discovery-interval"}, 0, 86400, true);
  result.CheckOnly = parser.isSet(check);
  // An empty folder is passed when the variable is unset.
  UseCredential(result, qEnvironmentVariable("CREDENTIALS_DIRECTORY").toStdString());
  // Defaulted only after the settings file is final, since the fallback is that file's folder.
  if (result.StateFolder.empty()) result.StateFolder = StateFolderOf(result.SettingsFile);
  // Runs once every source has been applied, so it checks the combined result.
  CheckConfig(result);
  return result;
}

// Where other instances reach this one's API: its TCP listener, if any.
std::string ApiUrl(const THostPort& listen) {
  // Without a TCP listener other instances get no URL.
  if (listen.Address.empty()) return {};
  const bool v6 = listen.Address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + listen.Address + "]" : listen.Address) + ":" +
         std::to_string(listen.Port) + "/api/v1";
}

// A connection per module, and the API's clients besides: a fleet of thousands needs more
// descriptors than the usual soft limit of 1,024, and the hard limit is ours to take.
void RaiseDescriptorLimit() {
  rlimit limit{};
  // Nothing to do when the limit can't be read or the soft limit already equals the hard one.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  qSetMessagePattern(
      "%{time yyyy-MM-dd hh:mm:ss.zzz} %{if-warning}warning %{endif}"
      "%{if-critical}error %{endif}%{category}: %{message}");
  // Every turn of Qt's own loops (GLib's or poll) looks at every socket, one per module; on the
  // main thread epoll's costs what is ready. Threads Qt starts keep Qt's poll loop, not GLib's.
  qputenv("QT_NO_GLIB", "1");
  // A custom dispatcher has to be set before the QCoreApplication is constructed.
  QCoreApplication::setEventDispatcher(new TEpollDispatcher);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("twinlinkd");
  QCoreApplication::setApplicationVersion(TWINLINK_VERSION);

  TDaemonConfig config;
  try {
    config = ParseArguments(app);
  } catch (const Exception& error) {
    std::fprintf(stderr, "twinlinkd: %s\n", error.what());
    return EXIT_BAD_CONFIG;
  }
  // --check-config prints its report and returns before any log file, broker, module, socket or
  // listener is opened.
  if (config.CheckOnly) {
    try {
      std::fputs(CheckReport(config).c_str(), stdout);
      return 0;
    } catch (const Exception& error) {
      std::fprintf(stderr, "twinlinkd: %s\n", error.what());
      return EXIT_BAD_CONFIG;
    }
  }
  RaiseDescriptorLimit();

  TModuleLogs eventLog;
  // The modules' lines go to stderr (journald) under their own category.
  eventLog.ToWriter([](const std::string& module, const std::string& text, TLogLevel level) {
    const QString line = QString::fromStdString(module + ": " + text);
    if (level == llInfo)
      qCInfo(lcModule).noquote() << line;
    else
      qCWarning(lcModule).noquote() << line;
  });
  try {
    if (!config.LogFile.empty()) {
      // The log file's folder is made first, so a fresh path does not fail on a missing folder.
      CreateFileFolder(config.LogFile);
      eventLog.ToFile(config.LogFile);
    }
  } catch (const std::exception& error) {
    // The usual file in use (another service beside the same executable) is no reason to stop.
    std::fprintf(stderr, "twinlinkd: %s: %s%s\n", config.LogNamed ? "--log" : "event log",
                 error.what(),
                 config.LogNamed ? " (in use by another program?)" : "; going on without it");
    // Only a file named with --log stops the service; the default file's failure was reported
    // above and the service goes on without it.
    if (config.LogNamed) return EXIT_BAD_CONFIG;
  }
  for (const std::string& warning : config.Warnings)
    qCWarning(lcService).noquote() << QString::fromStdString(warning);

  // MQTT is a front-end like the others: off without a broker.
  std::unique_ptr<TMosquittoLink> link;
  try {
    // The link is made only with MQTT on; its constructor rejecting the broker settings counts as
    // a settings error.
    if (config.Mqtt) link = std::make_unique<TMosquittoLink>(config.Broker);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "twinlinkd: broker settings: %s\n", error.what());
    return EXIT_BAD_CONFIG;
  }
  // Modules are known by MAC: names and modes come from the module's own section, and a
  // configured address's learned MAC is stored there.
  TModuleStore store(config.SettingsFile);
  // What was promised before acting: power cycles to finish, channels' desired states.
  std::unique_ptr<TStateFolder> state;
  try {
    // A state folder that can't be used stops the start with exit code 2.
    state = std::make_unique<TStateFolder>(config.StateFolder);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "twinlinkd: %s\n", error.what());
    return EXIT_BAD_CONFIG;
  }
  TModuleFinder finder(config.DiscoveryInterval);
  QElapsedTimer clock;
  clock.start();
  TFleet::TParts parts;
  parts.Search = &finder;
  parts.Store = &store;
  // Makes each module's session, seeded with the channel modes the store keeps for that address
  // and MAC.
  parts.Modules = [&](const TModuleIdentity& identity) {
    TReconnectSettings settings;
    const std::array<int, 2> modes = store.Modes(identity.Address, identity.Mac);
    settings.StoredModes[0] = modes[0];
    settings.StoredModes[1] = modes[1];
    return std::make_unique<TReconnectingSession>(identity.Address, identity.Port, settings,
                                                  &eventLog);
  };
  parts.Timers = TQtTimer::Factory();
  // The monotonic clock drives timing; WallNow below gives wall time.
  parts.Now = [&clock] { return clock.elapsed(); };
  parts.Rules = config.Adopt;
  parts.WallNow = [] { return QDateTime::currentMSecsSinceEpoch(); };
  parts.State = state.get();
  parts.RestoreAfterModuleRestart = config.RestoreAfterModuleRestart;
  // One of several instances: a module is held once the broker says it is this one's.
  parts.StandbyFirst = config.Mqtt && !config.Instance.empty();
  TFleet fleet(std::move(parts));
  // Every switch, who asked for it and how it ended: logged, and kept in the state folder.
  TAuditTrail audit(fleet.Events(), state.get());
  std::unique_ptr<TMqttFrontEnd> mqtt;
  if (link)
    mqtt = std::make_unique<TMqttFrontEnd>(
        fleet, *link, TTopics(config.Prefix, config.DiscoveryPrefix, config.Instance),
        TInstanceFacts{
            TWINLINK_VERSION, ApiUrl(config.HttpListen), {}, config.TakeoverAfter * 1000LL});
  // The configured modules join a few a turn once the loop runs (the first few at once): each
  // reads the settings file, and with thousands the API must not wait for the last of them.
  size_t joined = 0;
  QTimer joining;
  // Adds up to JOIN_PER_TURN modules from where the last call stopped, and stops the timer after
  // the last one.
  const auto join = [&] {
    const size_t end = std::min(joined + JOIN_PER_TURN, config.Modules.size());
    for (; joined < end; ++joined)
      fleet.AddConfigured(config.Modules[joined].Address, config.Modules[joined].Port);
    if (joined == config.Modules.size()) joining.stop();
  };
  QObject::connect(&joining, &QTimer::timeout, join);
  // The first batch joins before the loop runs; a 0 ms timer then adds one batch per turn of the
  // loop.
  join();
  if (joined < config.Modules.size()) joining.start(0);
  QTimer ticks;
  QObject::connect(&ticks, &QTimer::timeout, [&] { fleet.Tick(); });
  // Drives the fleet's deadlines and lookups every TICK_MS.
  ticks.start(TICK_MS);
  finder.Start();
  if (link) link->Start();

  // The API and the page: always on the local socket, on TCP when asked; pdudaemon's routes on a
  // listener of their own. Every request passes the access check first. A TCP listener bounds
  // each client (http/HttpLimits.h).
  TWatchdogs watchdogs(
      config.Watchdogs, fleet, [&clock] { return clock.elapsed(); },
      [] { return QDateTime::currentMSecsSinceEpoch(); });
  // Watchdog views go out as retained messages on each channel's watchdog topic, and only when
  // MQTT is on.
  watchdogs.OnPublish = [&](const std::string& id, int channel, const TWatchdogView& view) {
    if (mqtt)
      mqtt->Publish(mqtt->Topics().Channel(id, channel, "watchdog"), JsonText(WatchdogJson(view)),
                    true);
  };
  TApi api(fleet, &watchdogs, &audit);
  TPage page;
  TCommandStats stats;
  // The subscription is held for main's lifetime; each ended command is counted for /metrics.
  const TEventHub::TSubscription counting = fleet.Events().Subscribe([&](const TFleetEvent& event) {
    if (event.Kind == TFleetEventKind::fkCommandEnded) stats.Count(event.Id, event.End);
  });
  const TConflictCount conflicts(fleet.Events());
  TMetrics metrics(fleet, stats, TWINLINK_VERSION);
  metrics.AddSection(WatchdogMetrics(watchdogs));
  metrics.AddSection(conflicts.Section());
  // The settings' alias pairs become TPduAlias entries of module and channel.
  std::map<std::string, TPduAlias> aliases;
  for (const auto& [alias, target] : config.PduAliases)
    aliases[alias] = {target.first, target.second};
  TPduRoutes pdu(fleet, std::move(aliases), [](const std::string& line) {
    qCWarning(lcService).noquote() << QString::fromStdString(line);
  });
  // Who may do what on TCP: `listen` asks for a token unless allow-anonymous (the token files',
  // else the one the service makes), pdudaemon's listener for the token files' alone.
  const auto serviceLog = [](QtMsgType type, const std::string& line) {
    const QString text = QString::fromStdString(line);
    if (type == QtCriticalMsg)
      qCCritical(lcService).noquote() << text;
    else if (type == QtWarningMsg)
      qCWarning(lcService).noquote() << text;
    else
      qCInfo(lcService).noquote() << text;
  };
  // Made after the state folder, whose Folder() keeps the control token.
  std::unique_ptr<TTokenKeeper> tokens;
  try {
    // Takes and wipes the tokens in config; a control token that can't be kept is a settings
    // error.
    tokens = std::make_unique<TTokenKeeper>(config, state->Folder(), serviceLog);
  } catch (const Exception& error) {
    std::fprintf(stderr, "twinlinkd: %s\n", error.what());
    return EXIT_BAD_CONFIG;
  }
  THttpOrigins origins;
  // One handler per listener, which captures only the listener flags. Local is true only for the
  // API socket, so the token route answers there alone.
  const auto serve = [&](TListener listener) -> THttpHandler {
    return
        [&, listener](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          // The access check runs before any routing; a refusal is the whole response.
          if (auto refused = tokens->Listen().Check(listener, request))
            return exchange->Respond(*refused);
          // The origin is keyed by the token's name, so the audit can tell holders apart.
          const TOrigin origin = origins.Of(request, tokens->Listen().TokenName(request));
          // The first handler that claims the request ends it, in this order; when none does, the
          // reply is 404.
          if ((listener.Local && tokens->Route().Handle(request, exchange)) ||
              api.Handle(request, exchange, origin) || metrics.Handle(request, exchange) ||
              page.Handle(request, exchange))
            return;
          exchange->Respond({404, "application/json", R"({"error":"no such resource"})", {}});
        };
  };
  const THttpHandler pduHandler = [&](const THttpRequest& request,
                                      const std::shared_ptr<THttpExchange>& exchange) {
    // pdudaemon's listener is checked against its own access, holding only the token files'
    // tokens.
    if (auto refused = tokens->Pdu().Check(TListener{}, request))
      return exchange->Respond(*refused);
    pdu.Handle(request, exchange);
  };
  std::vector<std::unique_ptr<THttpServer>> servers;
  std::unique_ptr<TApiSocketFile> socketFile;
  try {
    socketFile = std::make_unique<TApiSocketFile>(config.ApiSocket);
    servers.push_back(
        std::make_unique<THttpServer>(socketFile->TakeFd(), serve({true}), THttpLimits::Local()));
    if (!config.HttpListen.Address.empty())
      servers.push_back(std::make_unique<THttpServer>(
          ListenTcp(config.HttpListen.Address, static_cast<uint16_t>(config.HttpListen.Port)),
          serve({false})));
    if (!config.PduListen.Address.empty())
      servers.push_back(std::make_unique<THttpServer>(
          ListenTcp(config.PduListen.Address, static_cast<uint16_t>(config.PduListen.Port)),
          pduHandler));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "twinlinkd: API: %s\n", error.what());
    return EXIT_BAD_CONFIG;
  }

  // A stop restores running power cycles first (bounded), then says offline and leaves.
  bool stopping = false;
  int exitCode = 0;
  QTimer restoring;
  QElapsedTimer restoreClock;
  // Stops retrying the restore, shuts the fleet down, and with MQTT lets the front-end say
  // offline. The process exits only once the link has flushed or FLUSH_LIMIT_MS has passed.
  const auto leave = [&] {
    restoring.stop();
    fleet.Shutdown();
    if (!link) return QCoreApplication::exit(exitCode);
    mqtt->Shutdown();
    link->Close(FLUSH_LIMIT_MS, [&] { QCoreApplication::exit(exitCode); });
  };
  QObject::connect(&restoring, &QTimer::timeout, [&] {
    // Polled every 50 ms: leaves once every cycle is restored or after RESTORE_LIMIT_MS, whichever
    // comes first.
    if (fleet.RestoreAll() || restoreClock.elapsed() > RESTORE_LIMIT_MS) leave();
  });
  // Repeated calls are ignored, so the first caller's exit code stands. Ticks and watchdogs stop
  // first, so no new power cycle begins during the stop.
  const auto stop = [&](int code) {
    if (stopping) return;
    stopping = true;
    exitCode = code;
    ticks.stop();
    restoreClock.start();
    watchdogs.Stop();
    // Nothing left to restore: leave at once, without the 50 ms timer.
    if (fleet.RestoreAll()) return leave();
    qCInfo(lcService) << "restoring channels in a power cycle first";
    restoring.start(50);
  };
  TSignalPipe stopSignals([&](int signal) {
    // SIGHUP only reloads the tokens; every other signal delivered here stops the service with
    // code 0.
    if (signal == SIGHUP) return tokens->Reload();
    if (!stopping) qCInfo(lcService) << "signal" << signal << "- stopping";
    stop(0);
  });
  // A login or certificate the broker side refuses: a setting to fix, not a thing to retry.
  if (link) link->OnRefused = [&](const std::string&) { stop(EXIT_BAD_CONFIG); };
  // Started only after the stop path exists, so a stop also stops the watchdogs.
  watchdogs.Start();
  qCInfo(lcService).noquote() << "twinlinkd" << TWINLINK_VERSION << "started; API on"
                              << QString::fromStdString(socketFile->Path())
                              << (link ? "; MQTT on;" : "; MQTT off;") << config.Modules.size()
                              << "configured module(s), discovery"
                              << (config.DiscoveryInterval
                                      ? "every " + QString::number(config.DiscoveryInterval) + " s"
                                      : QString("off"));
  // Returns the code passed to QCoreApplication::exit by leave.
  return app.exec();
}
