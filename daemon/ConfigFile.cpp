/*
 * Reads twinlinkd.ini with QSettings in two passes. First every key is checked against the
 * sections it may belong to, so a mistyped key fails before any value is used. Then each known
 * setting, when present, is parsed into config with the helpers of daemon/Config.h, errors naming
 * the file, section and key. A setting absent from the file leaves config's value as it was, so
 * defaults and values set before this call stay.
 */
#include "daemon/ConfigFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <map>
#include <optional>
#include <set>

#include "daemon/WatchdogSections.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The keys each of the service's own sections may have.
const std::map<std::string, std::set<std::string>> KNOWN_KEYS = {
    {"mqtt",
     {"url", "username", "password-file", "ca-file", "client-id", "prefix", "discovery-prefix",
      "instance", "takeover-after", "keepalive"}},
    // the section's name in the bridge's settings files before it became the service
    {"broker",
     {"url", "username", "password-file", "ca-file", "client-id", "prefix", "discovery-prefix",
      "keepalive"}},
    {"api", {"socket"}},
    {"http",
     {"listen", "pdudaemon", "token-file", "read-token-file", "allow-anonymous", "hostnames"}},
    {"modules", {"addresses", "settings-file", "state-directory", "after-module-restart"}},
    {"discovery", {"interval", "adopt", "max-modules"}},
};
}  // namespace

void ReadConfigFile(const std::string& path, TDaemonConfig& config) {
  QFile file(Q(path));
  // Opening with QFile first gives the system's reason, such as a missing file or a permission
  // error; it is closed again because QSettings opens the file itself.
  if (!file.open(QIODevice::ReadOnly))
    throw EConfig("cannot read the configuration file " + path + ": " +
                  file.errorString().toStdString());
  file.close();
  QSettings ini(Q(path), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError)
    throw EConfig("the configuration file " + path + " is not a valid INI file");
  // allKeys gives "section/name"; a key with no slash lies outside any section and is refused like
  // an unknown one.
  for (const QString& key : ini.allKeys()) {
    const QString section = key.section('/', 0, 0), name = key.section('/', 1);
    // Alias names are free, so its keys are skipped here and read below.
    if (section == "pdudaemon-aliases" && key.indexOf('/') >= 0) continue;  // names of its own
    // [watchdog:NAME] sections have keys of their own, checked with each section below.
    if (section.startsWith(WATCHDOG_SECTION) && key.indexOf('/') >= 0) continue;
    const auto known = KNOWN_KEYS.find(section.toStdString());
    if (key.indexOf('/') < 0 || known == KNOWN_KEYS.end() ||
        !known->second.count(name.toStdString()))
      throw EConfig(path + ": unknown setting '" + key.toStdString() + "' (see twinlinkd --help)");
  }
  // A value with commas comes back as a list; join it again.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!ini.contains(key)) return std::nullopt;
    return ini.value(key).toStringList().join(",").trimmed().toStdString();
  };
  const auto place = [&](const std::string& section, const char* key) {
    return TSettingPlace{path, section, key};
  };
  // A setting that is one of two words: nullopt when unset, else whether it is the first.
  const auto either = [&](const char* section, const char* key, const char* first,
                          const char* second) -> std::optional<bool> {
    const auto value = text((std::string(section) + "/" + key).c_str());
    if (!value) return std::nullopt;
    // e.g. after-module-restart = keep is refused with both words named; "restore" gives true and
    // "leave" false.
    if (*value != first && *value != second)
      throw EConfig(std::string(section) + " " + key + " '" + *value + "' is neither " + first +
                    " nor " + second);
    return *value == first;
  };
  // [broker] is read before [mqtt], so a key set in both ends with [mqtt]'s value.
  for (const std::string section : {"broker", "mqtt"}) {
    const auto mqtt = [&](const char* key) { return text((section + "/" + key).c_str()); };
    if (const auto url = mqtt("url")) {
      ParseBrokerUrl(*url, config.Broker, place(section, "url"));
      // Any url turns MQTT on; a bad one throws first.
      config.Mqtt = true;
    }
    if (const auto user = mqtt("username")) config.Broker.Username = *user;
    // Stored as "@path" so that CheckConfig reads the file; the password never passes through
    // here.
    if (const auto secret = mqtt("password-file")) config.Broker.Password = "@" + *secret;
    if (const auto ca = mqtt("ca-file")) config.Broker.CaFile = *ca;
    if (const auto id = mqtt("client-id")) config.Broker.ClientId = *id;
    if (const auto prefix = mqtt("prefix")) config.Prefix = *prefix;
    if (const auto prefix = mqtt("discovery-prefix")) config.DiscoveryPrefix = *prefix;
    if (const auto name = mqtt("instance")) config.Instance = *name;
    if (const auto after = mqtt("takeover-after"))
      config.TakeoverAfter = ReadWhole(*after, place(section, "takeover-after"), 1, 3600);
    if (const auto keepalive = mqtt("keepalive"))
      config.Broker.KeepAliveSeconds = ReadWhole(*keepalive, place(section, "keepalive"), 5, 3600);
  }
  if (const auto socket = text("api/socket")) config.ApiSocket = *socket;
  if (const auto listen = text("http/listen"))
    config.HttpListen = ParseListen(*listen, place("http", "listen"));
  if (const auto listen = text("http/pdudaemon"))
    config.PduListen = ParseListen(*listen, place("http", "pdudaemon"));
  if (const auto tokens = text("http/token-file")) config.HttpTokenFile = *tokens;
  if (const auto tokens = text("http/read-token-file")) config.HttpReadTokenFile = *tokens;
  if (const auto allow = either("http", "allow-anonymous", "true", "false"))
    config.AllowAnonymous = *allow;
  // Split like module lists, on commas or whitespace, and appended to the names config already
  // holds.
  if (const auto names = text("http/hostnames"))
    for (const QString& name : Q(*names).split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts))
      config.HttpHostnames.push_back(name.toStdString());
  // Inside the group childKeys lists just the alias names.
  ini.beginGroup("pdudaemon-aliases");
  for (const QString& alias : ini.childKeys()) {
    // Joined and split again, so the value gives its parts whatever QSettings made of it; e.g. dut
    // = lab1, 2 stores {"dut", {"lab1", 2}}, and a third part is refused.
    const QStringList parts = ini.value(alias).toStringList().join(",").split(',');
    const std::string where = "pdudaemon alias '" + alias.toStdString() + "'";
    if (parts.size() != 2 || parts[0].trimmed().isEmpty())
      throw EConfig(where + " is not 'module, channel'");
    const QString channel = parts[1].trimmed();
    if (channel != "1" && channel != "2")
      throw EConfig(where + ": channel '" + channel.toStdString() + "' is not 1 or 2");
    config.PduAliases.push_back(
        {alias.toStdString(), {parts[0].trimmed().toStdString(), channel == "1" ? 1 : 2}});
  }
  // Closing the group lets the reads below use full "section/key" names again.
  ini.endGroup();
  if (const auto list = text("modules/addresses"))
    config.Modules = ParseModules(*list, place("modules", "addresses"));
  if (const auto names = text("modules/settings-file")) config.SettingsFile = *names;
  if (const auto folder = text("modules/state-directory")) config.StateFolder = *folder;
  if (const auto restore = either("modules", "after-module-restart", "restore", "leave"))
    config.RestoreAfterModuleRestart = *restore;
  if (const auto interval = text("discovery/interval"))
    config.DiscoveryInterval = ReadWhole(*interval, place("discovery", "interval"), 0, 86400, true);
  // "known" picks adKnown and "all" adAll; CheckConfig lets the module list be empty only with
  // adAll and an interval.
  if (const auto known = either("discovery", "adopt", "known", "all"))
    config.Adopt.Adopt = *known ? TAdopt::adKnown : TAdopt::adAll;
  if (const auto most = text("discovery/max-modules"))
    config.Adopt.MaxModules =
        static_cast<size_t>(ReadWhole(*most, place("discovery", "max-modules"), 1, 4096));
  config.Watchdogs = ReadWatchdogSections(ini, path);
}
