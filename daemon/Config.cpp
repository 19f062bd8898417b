#include "daemon/Config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

int PortNumber(const std::string& text, const std::string& what) {
  bool ok = false;
  const int port = Q(text).toInt(&ok);
  if (!ok || port < 1 || port > 65535)
    throw EConfig(what + ": port '" + text + "' is not a number from 1 to 65535");
  return port;
}

// The password file's first line, without its line end. Read with plain reads into one buffer
// that is wiped, so that no copy of the secret is left behind on the heap.
std::string ReadPassword(const std::string& path, std::vector<std::string>& warnings,
                         const std::string& what = "password file") {
  const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0)
    throw EConfig("cannot read the " + what + " " + path + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(handle, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)))
    warnings.push_back("the " + what + " " + path +
                       " may be read by its group or others: chmod 600 it, or hand it over with "
                       "systemd's LoadCredential=");
  std::string buffer(4096, '\0');
  const ssize_t count = read(handle, buffer.data(), buffer.size());
  const int error = errno;
  close(handle);
  if (count < 0) {
    WipeSecret(buffer);
    throw EConfig("cannot read the " + what + " " + path + ": " + std::strerror(error));
  }
  size_t end = buffer.find_first_of("\r\n");
  end = std::min(end, static_cast<size_t>(count));
  while (end > 0 && (buffer[end - 1] == ' ' || buffer[end - 1] == '\t')) --end;
  size_t start = 0;
  while (start < end && (buffer[start] == ' ' || buffer[start] == '\t')) ++start;
  std::string password(buffer.data() + start, end - start);
  WipeSecret(buffer);
  return password;
}

// The keys each section may have.
const std::map<std::string, std::set<std::string>> KNOWN_KEYS = {
    {"mqtt",
     {"url", "username", "password-file", "ca-file", "client-id", "prefix", "discovery-prefix"}},
    // the section's name in the bridge's settings files before it became the service
    {"broker",
     {"url", "username", "password-file", "ca-file", "client-id", "prefix", "discovery-prefix"}},
    {"api", {"socket"}},
    {"http",
     {"listen", "pdudaemon", "token-file", "read-token-file", "allow-anonymous", "hostnames"}},
    {"modules", {"addresses", "settings-file", "state-directory", "after-module-restart"}},
    {"discovery", {"interval", "adopt", "max-modules"}},
};
}  // namespace

void ParseBrokerUrl(const std::string& url, TBrokerSettings& broker) {
  // user:password@host: said without the url, which would show the password.
  if (url.find('@') != std::string::npos)
    throw EConfig(
        "the broker url must not hold a user name or password (user:password@): give username "
        "and password-file instead");
  const size_t scheme = url.find("://");
  const std::string kind = scheme == std::string::npos ? "" : url.substr(0, scheme);
  if (kind != "mqtt" && kind != "mqtts")
    throw EConfig("broker url '" + url + "' must start with mqtt:// or mqtts://");
  std::string rest = url.substr(scheme + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  broker.Tls = kind == "mqtts";
  broker.Port = broker.Tls ? 8883 : 1883;
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    broker.Port = PortNumber(rest.substr(colon + 1), "broker url '" + url + "'");
    rest = rest.substr(0, colon);
  }
  if (rest.empty() || rest.find_first_of("/ ") != std::string::npos)
    throw EConfig("broker url '" + url + "' names no host");
  broker.Host = rest;
}

std::vector<THostPort> ParseAddresses(const std::string& list) {
  std::vector<THostPort> modules;
  for (const QString& item : Q(list).split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts)) {
    const std::string text = item.toStdString();
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw EConfig("module '" + text + "' is not ADDRESS:PORT");
    THostPort module{text.substr(0, colon),
                     PortNumber(text.substr(colon + 1), "module '" + text + "'")};
    in_addr address{};
    if (inet_pton(AF_INET, module.Address.c_str(), &address) != 1)
      throw EConfig("module '" + text + "': '" + module.Address + "' is not a dotted IPv4 address");
    modules.push_back(module);
  }
  return modules;
}

THostPort ParseListen(const std::string& text) {
  std::vector<THostPort> endpoints;
  try {
    endpoints = ParseAddresses(text);
  } catch (const EConfig&) {
    endpoints.clear();
  }
  if (endpoints.size() != 1)
    throw EConfig("http listen '" + text +
                  "' is not one ADDRESS:PORT (a dotted IPv4 address, a port 1 to 65535)");
  return endpoints.front();
}

void ReadConfigFile(const std::string& path, TDaemonConfig& config) {
  QFile file(Q(path));
  if (!file.open(QIODevice::ReadOnly))
    throw EConfig("cannot read the configuration file " + path + ": " +
                  file.errorString().toStdString());
  file.close();
  QSettings ini(Q(path), QSettings::IniFormat);
  if (ini.status() != QSettings::NoError)
    throw EConfig("the configuration file " + path + " is not a valid INI file");
  for (const QString& key : ini.allKeys()) {
    const QString section = key.section('/', 0, 0), name = key.section('/', 1);
    if (section == "pdudaemon-aliases" && key.indexOf('/') >= 0) continue;  // names of its own
    // [watchdog:NAME] sections are the watchdog's own (service/watchdog/WatchdogSettings).
    if (section.startsWith("watchdog:")) continue;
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
  for (const std::string section : {"broker", "mqtt"}) {
    const auto mqtt = [&](const char* key) { return text((section + "/" + key).c_str()); };
    if (const auto url = mqtt("url")) {
      ParseBrokerUrl(*url, config.Broker);
      config.Mqtt = true;
    }
    if (const auto user = mqtt("username")) config.Broker.Username = *user;
    if (const auto secret = mqtt("password-file")) config.Broker.Password = "@" + *secret;
    if (const auto ca = mqtt("ca-file")) config.Broker.CaFile = *ca;
    if (const auto id = mqtt("client-id")) config.Broker.ClientId = *id;
    if (const auto prefix = mqtt("prefix")) config.Prefix = *prefix;
    if (const auto prefix = mqtt("discovery-prefix")) config.DiscoveryPrefix = *prefix;
  }
  if (const auto socket = text("api/socket")) config.ApiSocket = *socket;
  if (const auto listen = text("http/listen")) config.HttpListen = ParseListen(*listen);
  if (const auto listen = text("http/pdudaemon")) config.PduListen = ParseListen(*listen);
  if (const auto tokens = text("http/token-file")) config.HttpTokenFile = *tokens;
  if (const auto tokens = text("http/read-token-file")) config.HttpReadTokenFile = *tokens;
  if (const auto allow = text("http/allow-anonymous")) {
    if (*allow != "true" && *allow != "false")
      throw EConfig("http allow-anonymous '" + *allow + "' is neither true nor false");
    config.AllowAnonymous = *allow == "true";
  }
  if (const auto names = text("http/hostnames"))
    for (const QString& name : Q(*names).split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts))
      config.HttpHostnames.push_back(name.toStdString());
  ini.beginGroup("pdudaemon-aliases");
  for (const QString& alias : ini.childKeys()) {
    const QStringList parts = ini.value(alias).toStringList().join(",").split(',');
    const std::string where = "pdudaemon alias '" + alias.toStdString() + "'";
    if (parts.size() != 2 || parts[0].trimmed().isEmpty())
      throw EConfig(where + " is not 'module, channel'");
    const QString channel = parts[1].trimmed();
    if (channel != "1" && channel != "2")
      throw EConfig(where + ": channel '" + channel.toStdString() + "' is not 1 or 2");
    config.PduAliases.push_back(
        {alias.toStdString(), {parts[0].trimmed().toStdString(), channel.toInt()}});
  }
  ini.endGroup();
  if (const auto list = text("modules/addresses")) config.Modules = ParseAddresses(*list);
  if (const auto names = text("modules/settings-file")) config.SettingsFile = *names;
  if (const auto folder = text("modules/state-directory")) config.StateFolder = *folder;
  if (const auto after = text("modules/after-module-restart")) {
    if (*after != "restore" && *after != "leave")
      throw EConfig("modules after-module-restart '" + *after + "' is neither restore nor leave");
    config.RestoreAfterModuleRestart = *after == "restore";
  }
  if (const auto interval = text("discovery/interval")) {
    bool ok = false;
    config.DiscoveryInterval = Q(*interval).toInt(&ok);
    if (!ok || config.DiscoveryInterval < 0 || config.DiscoveryInterval > 86400)
      throw EConfig("discovery interval '" + *interval +
                    "' is not a number of seconds from 0 to 86400");
  }
  if (const auto adopt = text("discovery/adopt")) {
    if (*adopt != "known" && *adopt != "all")
      throw EConfig("discovery adopt '" + *adopt + "' is neither known nor all");
    config.Adopt.Adopt = *adopt == "all" ? TAdopt::adAll : TAdopt::adKnown;
  }
  if (const auto most = text("discovery/max-modules")) {
    bool ok = false;
    const int count = Q(*most).toInt(&ok);
    if (!ok || count < 1 || count > 4096)
      throw EConfig("discovery max-modules '" + *most + "' is not a number from 1 to 4096");
    config.Adopt.MaxModules = static_cast<size_t>(count);
  }
}

std::string ReadTokenFile(const std::string& path, std::vector<std::string>& warnings) {
  const std::string token = ReadPassword(path, warnings, "token file");
  if (token.empty()) throw EConfig("the token file " + path + " is empty");
  return token;
}

void UseCredential(TDaemonConfig& config, const std::string& credentialsDirectory) {
  if (credentialsDirectory.empty()) return;
  const auto present = [&](const char* name) {
    return access((credentialsDirectory + "/" + name).c_str(), F_OK) == 0;
  };
  if (config.Broker.Password.empty() && present(CREDENTIAL_NAME)) {
    config.Broker.Password = "@" + credentialsDirectory + "/" + CREDENTIAL_NAME;
    config.PasswordFromCredential = true;
  }
  // A token credential is read here: its permissions are systemd's, and empty means none.
  std::vector<std::string> own;
  if (config.HttpTokenFile.empty() && present(HTTP_TOKEN_CREDENTIAL))
    config.HttpToken =
        ReadPassword(credentialsDirectory + "/" + HTTP_TOKEN_CREDENTIAL, own, "credential");
  if (config.HttpReadTokenFile.empty() && present(HTTP_READ_TOKEN_CREDENTIAL))
    config.HttpReadToken =
        ReadPassword(credentialsDirectory + "/" + HTTP_READ_TOKEN_CREDENTIAL, own, "credential");
}

namespace {
bool Loopback(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// Tokens are read once, here. Beyond loopback a listener needs a token or an explicit choice.
void CheckHttpAccess(TDaemonConfig& config) {
  if (!config.HttpReadTokenFile.empty() && config.HttpTokenFile.empty() && config.HttpToken.empty())
    throw EConfig("http read-token-file needs a token-file (the control token) as well");
  if (!config.HttpTokenFile.empty())
    config.HttpToken = ReadTokenFile(config.HttpTokenFile, config.Warnings);
  if (!config.HttpReadTokenFile.empty())
    config.HttpReadToken = ReadTokenFile(config.HttpReadTokenFile, config.Warnings);
  if (!config.HttpReadToken.empty() && config.HttpToken.empty())
    throw EConfig(std::string("the credential ") + HTTP_READ_TOKEN_CREDENTIAL +
                  " needs a control token as well: [http] token-file or the credential " +
                  HTTP_TOKEN_CREDENTIAL);
  for (const auto& [key, listener] :
       {std::pair{"listen", &config.HttpListen}, std::pair{"pdudaemon", &config.PduListen}}) {
    if (listener->Address.empty() || Loopback(listener->Address) || !config.HttpToken.empty())
      continue;
    const std::string where =
        listener->Address + ":" + std::to_string(listener->Port) + " (http " + key + ")";
    if (!config.AllowAnonymous)
      throw EConfig(where +
                    " is not a loopback address: set [http] token-file, or "
                    "allow-anonymous = true to let anyone who reaches it switch modules");
    config.Warnings.push_back("allow-anonymous: " + where +
                              " answers anyone who reaches it, without a token");
  }
}
}  // namespace

void CheckConfig(TDaemonConfig& config) {
  for (const std::string* prefix : {&config.Prefix, &config.DiscoveryPrefix})
    if (prefix->empty() || prefix->find_first_of("+#") != std::string::npos ||
        prefix->front() == '/' || prefix->back() == '/')
      throw EConfig("topic prefix '" + *prefix +
                    "' must be non-empty, without + or #, and not start or end with /");
  // The password arrives as "@file": read it here so that it is never on a command line.
  if (!config.Broker.Password.empty() && config.Broker.Password.front() == '@') {
    const std::string path = config.Broker.Password.substr(1);
    std::vector<std::string> own;
    config.Broker.Password =
        ReadPassword(path, config.PasswordFromCredential ? own : config.Warnings);
    if (config.Broker.Username.empty() && !config.Broker.Password.empty()) {
      WipeSecret(config.Broker.Password);
      throw EConfig("a password file needs a user name (mqtt username)");
    }
  }
  if (!config.Broker.CaFile.empty() && !QFileInfo(Q(config.Broker.CaFile)).isReadable())
    throw EConfig("cannot read the CA file " + config.Broker.CaFile);
  if (!config.Broker.CaFile.empty() && !config.Broker.Tls)
    throw EConfig("a CA file needs an mqtts:// broker url");
  // A search adds only modules of the settings unless told to adopt all.
  if (config.Modules.empty() &&
      (config.DiscoveryInterval == 0 || config.Adopt.Adopt != TAdopt::adAll))
    throw EConfig(
        "no modules: give [modules] addresses (or --module) or a [discovery] interval with "
        "adopt = all");
  config.Broker.WillTopic = config.Prefix + "/bridge/status";
  CheckHttpAccess(config);
}
