// The service's settings: an INI file (--config, read by ConfigFile) and command-line options for
// the same things, the options winning. Everything is checked here, before anything connects: a bad
// setting is one clear message (EConfig) and exit code 2.
#pragma once

#include <QStringList>
#include <string>
#include <utility>
#include <vector>

#include "daemon/SettingNumber.h"
#include "fleet/AdoptRules.h"
#include "fleet/ModuleModel.h"
#include "http/TokenFile.h"
#include "mqtt/MosquittoLink.h"
#include "platform/Exceptions.h"
#include "watchdog/WatchdogSettings.h"

// Where a listener listens.
struct THostPort {
  std::string Address;
  int Port = 0;
  friend bool operator==(const THostPort&, const THostPort&) = default;
};

struct TDaemonConfig {
  TBrokerSettings Broker;
  bool Mqtt = false;  // a broker url was given: MQTT is on
  std::string Prefix = "twinlink";
  std::string DiscoveryPrefix = "homeassistant";
  // [mqtt] instance: one of several services sharing the broker (MQTT 5); empty: the only one.
  std::string Instance;
  int TakeoverAfter = 10;  // [mqtt] takeover-after: seconds a standby waits for a lost owner
  std::vector<TModuleIdentity> Modules;  // by address and port, until each tells its MAC
  int DiscoveryInterval = 0;             // seconds, 0 for none
  TAdoptRules Adopt;                     // [discovery] adopt, max-modules
  std::string SettingsFile;              // the window's settings (names, modes); empty for none
  // [modules] state-directory: power cycles and desired states. Empty: $STATE_DIRECTORY
  // (systemd), else the settings file's folder.
  std::string StateFolder;
  bool RestoreAfterModuleRestart = true;  // [modules] after-module-restart = restore | leave
  std::string LogFile;                    // the modules' event log; empty for none
  bool LogNamed = false;                  // given by --log: a file that can't be opened is an error
  std::vector<std::string> Warnings;      // for the log once it is set up (CheckConfig's)
  std::string ApiSocket;                  // [api] socket; empty: the usual place
  THostPort HttpListen;                   // [http] listen; no address: no TCP listener
  THostPort PduListen;                    // [http] pdudaemon: pdudaemon's routes; no address: none
  std::string HttpTokenFile;              // [http] token-file: control tokens, one a line
  std::string HttpReadTokenFile;          // [http] read-token-file: tokens that only read
  // systemd's credentials in place of token files that the settings don't name: their paths
  std::string HttpTokenCredential;
  std::string HttpReadTokenCredential;
  std::vector<TToken> HttpTokens;  // read by CheckConfig (daemon/HttpTokens.h); none: none given
  // The password is systemd's credential: a file of the service's own, whose permissions are
  // systemd's to set, so they are not warned about.
  bool PasswordFromCredential = false;
  bool AllowAnonymous = false;             // [http] allow-anonymous: no token asked for
  std::vector<std::string> HttpHostnames;  // [http] hostnames: names the service is reached by
  // [pdudaemon-aliases] alias = module, channel
  std::vector<std::pair<std::string, std::pair<std::string, int>>> PduAliases;
  std::vector<TWatchdogSettings> Watchdogs;  // [watchdog:NAME], in the order of the names
  bool CheckOnly = false;                    // --check-config: check the settings, start nothing
};

// The credentials the packaged unit hands over with LoadCredential=, each with an empty
// SetCredential= fallback: an empty one means none.
constexpr char CREDENTIAL_NAME[] = "mqtt-password";
constexpr char HTTP_TOKEN_CREDENTIAL[] = "http-token";
constexpr char HTTP_READ_TOKEN_CREDENTIAL[] = "http-read-token";

// "mqtt://host[:port]" or "mqtts://host[:port]" (ports 1883 and 8883 by default). A user name
// or password in it is refused, and the url is then not repeated. place: where the url was given,
// for a bad port's error.
void ParseBrokerUrl(const std::string& url, TBrokerSettings& broker,
                    const TSettingPlace& place = {"", "broker", "url"});
// "10.0.0.5:5000, 10.0.0.6:5000" (commas or blanks between).
std::vector<TModuleIdentity> ParseModules(const std::string& list, const TSettingPlace& place = {});
// "127.0.0.1:8080": one ADDRESS:PORT.
THostPort ParseListen(const std::string& text, const TSettingPlace& place = {"", "http", "listen"});
// What the settings leave out, from systemd's credentials in credentialsDirectory
// ($CREDENTIALS_DIRECTORY, empty when not set): the broker's password without a password file,
// the control tokens without [http] token-file, the read tokens without read-token-file. A
// missing or empty credential gives nothing.
void UseCredential(TDaemonConfig& config, const std::string& credentialsDirectory);
// Checks what config says and reads the password file and the token files; throws EConfig. A
// password or token file that group or others may read is a warning.
void CheckConfig(TDaemonConfig& config);
