/*
 * Turns setting texts into typed values and checks the whole configuration before anything
 * connects. ParseBrokerUrl, ParseModules and ParseListen each parse one value and throw EConfig
 * naming where it was given. UseCredential fills gaps from systemd's credentials, handing the
 * broker password over in the same "@path" form a password-file setting uses, so that CheckConfig
 * reads it like a file. CheckConfig checks prefixes, instance and modules, reads the password,
 * derives the MQTT will topic and decides last what the HTTP listeners ask for.
 */
#include "daemon/Config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon/HttpTokens.h"
#include "log/LogQuote.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// A port within a value: "module '10.0.0.5:0': port '0' is not a number from 1 to 65535".
int PortNumber(const std::string& text, const std::string& what) {
  // The range makes port 0 an error; ": port" is added to the label, giving messages like the
  // example above.
  return static_cast<int>(ReadNumber(text, {1, 65535}, what + ": port"));
}

// The password file's first line, without its line end. Read with plain reads into one buffer
// that is wiped, so that no copy of the secret is left behind on the heap.
std::string ReadPassword(const std::string& path, std::vector<std::string>& warnings,
                         const std::string& what = "password file") {
  const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (handle < 0)
    throw EConfig("cannot read the " + what + " " + path + ": " + std::strerror(errno));
  struct stat info {};
  // Only group and other bits are looked at; if fstat fails there is no warning and the read goes
  // on.
  if (fstat(handle, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)))
    warnings.push_back("the " + what + " " + path +
                       " may be read by its group or others: chmod 600 it, or hand it over with "
                       "systemd's LoadCredential=");
  // One read of at most 4096 bytes: only the start of a longer file is seen.
  std::string buffer(4096, '\0');
  const ssize_t count = read(handle, buffer.data(), buffer.size());
  const int error = errno;
  close(handle);
  if (count < 0) {
    WipeSecret(buffer);
    throw EConfig("cannot read the " + what + " " + path + ": " + std::strerror(error));
  }
  // npos when there is no line end, so the min cuts at the bytes read; e.g. "  secret \n" gives
  // "secret" once blanks and tabs are trimmed on both sides.
  size_t end = buffer.find_first_of("\r\n");
  end = std::min(end, static_cast<size_t>(count));
  while (end > 0 && (buffer[end - 1] == ' ' || buffer[end - 1] == '\t')) --end;
  size_t start = 0;
  while (start < end && (buffer[start] == ' ' || buffer[start] == '\t')) ++start;
  std::string password(buffer.data() + start, end - start);
  WipeSecret(buffer);
  return password;
}

}  // namespace

void ParseBrokerUrl(const std::string& url, TBrokerSettings& broker, const TSettingPlace& place) {
  // user:password@host: said without the url, which would show the password.
  if (url.find('@') != std::string::npos)
    throw EConfig(
        "the broker url must not hold a user name or password (user:password@): give username "
        "and password-file instead");
  // With no "://" the kind is empty and the throw comes first, so scheme + 3 is never taken from
  // npos.
  const size_t scheme = url.find("://");
  const std::string kind = scheme == std::string::npos ? "" : url.substr(0, scheme);
  if (kind != "mqtt" && kind != "mqtts")
    throw EConfig("broker url '" + url + "' must start with mqtt:// or mqtts://");
  std::string rest = url.substr(scheme + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  broker.Tls = kind == "mqtts";
  broker.Port = broker.Tls ? 8883 : 1883;
  const size_t colon = rest.rfind(':');
  // When a "]" is present the last colon is not read as a port separator, so the default port is
  // kept.
  if (colon != std::string::npos && rest.find(']') == std::string::npos) {
    broker.Port = PortNumber(rest.substr(colon + 1), place.Name() + " '" + url + "'");
    rest = rest.substr(0, colon);
  }
  // A path or blank left after the port is taken off, or no host at all, is refused.
  if (rest.empty() || rest.find_first_of("/ ") != std::string::npos)
    throw EConfig("broker url '" + url + "' names no host");
  broker.Host = rest;
}

namespace {
// "10.0.0.5:5000, 10.0.0.6:5000" (commas or blanks between).
std::vector<THostPort> HostPorts(const std::string& list, const TSettingPlace& place) {
  // A bad port names the setting; the other errors name the module alone.
  std::string lead;
  // The lead goes only into the port error; ParseListen passes an empty place and writes its own
  // message instead.
  if (!place.Key.empty()) lead = place.Name() + (place.Name().back() == ':' ? " " : ": ");
  std::vector<THostPort> modules;
  for (const QString& item : Q(list).split(QRegularExpression("[,\\s]+"), Qt::SkipEmptyParts)) {
    const std::string text = item.toStdString();
    // The last colon splits address from port, and the address must then parse as IPv4, so host
    // names are refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw EConfig("module '" + text + "' is not ADDRESS:PORT");
    THostPort module{text.substr(0, colon),
                     PortNumber(text.substr(colon + 1), lead + "module '" + text + "'")};
    in_addr address{};
    if (inet_pton(AF_INET, module.Address.c_str(), &address) != 1)
      throw EConfig("module '" + text + "': '" + module.Address + "' is not a dotted IPv4 address");
    modules.push_back(module);
  }
  return modules;
}
}  // namespace

std::vector<TModuleIdentity> ParseModules(const std::string& list, const TSettingPlace& place) {
  std::vector<TModuleIdentity> modules;
  for (const THostPort& at : HostPorts(list, place))
    modules.push_back({.Address = at.Address, .Port = at.Port});
  return modules;
}

THostPort ParseListen(const std::string& text, const TSettingPlace& place) {
  std::vector<THostPort> endpoints;
  try {
    endpoints = HostPorts(text, {});
  } catch (const EConfig&) {
    endpoints.clear();
  }
  if (endpoints.size() != 1)
    throw EConfig(place.Name() + " '" + text +
                  "' is not one ADDRESS:PORT (a dotted IPv4 address, a port 1 to 65535)");
  return endpoints.front();
}

void UseCredential(TDaemonConfig& config, const std::string& credentialsDirectory) {
  if (credentialsDirectory.empty()) return;
  const auto present = [&](const char* name) {
    return access((credentialsDirectory + "/" + name).c_str(), F_OK) == 0;
  };
  // Only what the settings leave empty is filled; the flag makes CheckConfig keep the password
  // file's permission warning out of config.Warnings.
  if (config.Broker.Password.empty() && present(CREDENTIAL_NAME)) {
    config.Broker.Password = "@" + credentialsDirectory + "/" + CREDENTIAL_NAME;
    config.PasswordFromCredential = true;
  }
  // Token credentials are read with the token files: their permissions are systemd's, and
  // empty means none.
  if (config.HttpTokenFile.empty() && present(HTTP_TOKEN_CREDENTIAL))
    config.HttpTokenCredential = credentialsDirectory + "/" + HTTP_TOKEN_CREDENTIAL;
  if (config.HttpReadTokenFile.empty() && present(HTTP_READ_TOKEN_CREDENTIAL))
    config.HttpReadTokenCredential = credentialsDirectory + "/" + HTTP_READ_TOKEN_CREDENTIAL;
}

namespace {
bool Loopback(const std::string& address) {
  in_addr parsed{};
  return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// The `listen` listener asks for a token unless told not to (daemon/HttpTokens.h); pdudaemon's
// needs the token files' beyond loopback, or an explicit choice.
void CheckHttpAccess(TDaemonConfig& config) {
  config.HttpTokens = ReadHttpTokens(config, config.Warnings);
  if (!config.HttpTokens.empty()) return;
  // Anonymous listen is allowed but reported, with a note for loopback, which every local account
  // can reach.
  if (config.AllowAnonymous && !config.HttpListen.Address.empty())
    config.Warnings.push_back(
        "allow-anonymous: " + config.HttpListen.Address + ":" +
        std::to_string(config.HttpListen.Port) +
        " (http listen) answers anyone who reaches it, without a token" +
        (Loopback(config.HttpListen.Address) ? ", every account of this machine included" : ""));
  const THostPort& pdu = config.PduListen;
  // A pdudaemon listener that is unset or on loopback needs nothing; beyond loopback without
  // tokens it is an error unless allow-anonymous is set, and then a warning.
  if (pdu.Address.empty() || Loopback(pdu.Address)) return;
  const std::string where = pdu.Address + ":" + std::to_string(pdu.Port) + " (http pdudaemon)";
  if (!config.AllowAnonymous)
    throw EConfig(where +
                  " is not a loopback address: set [http] token-file, or "
                  "allow-anonymous = true to let anyone who reaches it switch modules");
  config.Warnings.push_back("allow-anonymous: " + where +
                            " answers anyone who reaches it, without a token");
}

void CheckInstanceName(const std::string& name) {
  if (name.empty()) return;
  // Control bytes are those below 0x20 plus DEL; the cast keeps bytes of 0x80 and above, negative
  // as a signed char, from counting.
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  // The name becomes one level of the will topic below, so wildcards and the level separator are
  // refused; empty means no instance and passes.
  if (control || name.find_first_of("+#/") != std::string::npos)
    throw EConfig("mqtt instance " + LogQuoted(name) +
                  " must be one topic level: no +, #, / or control characters");
}
}  // namespace

void CheckConfig(TDaemonConfig& config) {
  // Both prefixes start topics such as "twinlink/bridge/status"; a slash at either end would make
  // an empty level.
  for (const std::string* prefix : {&config.Prefix, &config.DiscoveryPrefix})
    if (prefix->empty() || prefix->find_first_of("+#") != std::string::npos ||
        prefix->front() == '/' || prefix->back() == '/')
      throw EConfig("topic prefix '" + *prefix +
                    "' must be non-empty, without + or #, and not start or end with /");
  // The password arrives as "@file": read it here so that it is never on a command line.
  if (!config.Broker.Password.empty() && config.Broker.Password.front() == '@') {
    const std::string path = config.Broker.Password.substr(1);
    std::vector<std::string> own;
    // A credential's permissions are systemd's, so its warning goes to a list that is thrown away.
    config.Broker.Password =
        ReadPassword(path, config.PasswordFromCredential ? own : config.Warnings);
    // An empty password file needs no user name; a non-empty one is wiped before the throw.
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
  CheckInstanceName(config.Instance);
  config.Broker.Mqtt5 = !config.Instance.empty();
  // e.g. prefix "twinlink" and instance "lab" give "twinlink/instances/lab/status".
  config.Broker.WillTopic = config.Instance.empty()
                                ? config.Prefix + "/bridge/status"
                                : config.Prefix + "/instances/" + config.Instance + "/status";
  // Last: the token files are read only once every other setting has passed.
  CheckHttpAccess(config);
}
