// The bridge's settings: the INI file, the checks on it, and what the program says and returns
// for a bad one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <QProcess>

#include "daemon/Config.h"
#include "daemon/ConfigFile.h"
#include "daemon/HttpTokens.h"
#include "support/MqttBroker.h"
#include "support/TempDir.h"

namespace {

TEST(MqttConfig, ReadsAFullFile) {
  TTempDir folder;
  WriteFile(folder.File("password"), "s3cret\n");
  chmod(folder.File("password").c_str(), 0600);
  WriteFile(folder.File("ca.pem"), "-----BEGIN CERTIFICATE-----\n");
  WriteFile(folder.File("bridge.ini"),
            "[broker]\n"
            "url = mqtts://broker.site:8884     ; TLS\n"
            "username = bridge\n"
            "password-file = " +
                folder.File("password") +
                "\n"
                "ca-file = " +
                folder.File("ca.pem") +
                "\n"
                "client-id = tl-1\n"
                "prefix = site/relays\n"
                "[modules]\n"
                "addresses = 10.0.0.5:5000, 10.0.0.6:5001\n"
                "[discovery]\n"
                "interval = 60\n"
                "adopt = all\n"
                "max-modules = 12\n");
  TDaemonConfig config;
  ReadConfigFile(folder.File("bridge.ini"), config);
  CheckConfig(config);
  EXPECT_EQ(config.Broker.Host, "broker.site");
  EXPECT_EQ(config.Broker.Port, 8884);
  EXPECT_TRUE(config.Broker.Tls);
  EXPECT_EQ(config.Broker.Username, "bridge");
  EXPECT_EQ(config.Broker.Password, "s3cret");
  EXPECT_EQ(config.Broker.ClientId, "tl-1");
  EXPECT_EQ(config.Broker.WillTopic, "site/relays/bridge/status");
  EXPECT_FALSE(config.Broker.Mqtt5);  // no instance: MQTT 3.1.1 as ever
  EXPECT_EQ(config.Prefix, "site/relays");
  EXPECT_EQ(config.Modules, (std::vector<TModuleIdentity>{{.Address = "10.0.0.5", .Port = 5000},
                                                          {.Address = "10.0.0.6", .Port = 5001}}));
  EXPECT_EQ(config.DiscoveryInterval, 60);
  EXPECT_EQ(config.Adopt.Adopt, TAdopt::adAll);
  EXPECT_EQ(config.Adopt.MaxModules, 12u);
  EXPECT_TRUE(config.Warnings.empty());
}

// One of several services on the broker: MQTT 5, and its last will on its own status.
TEST(MqttConfig, InstanceNameTurnsOnMqtt5) {
  TTempDir folder;
  WriteFile(folder.File("bridge.ini"),
            "[mqtt]\nurl = mqtt://broker.site\nprefix = site/relays\ninstance = rack-a\n"
            "takeover-after = 25\nkeepalive = 5\n[modules]\naddresses = 10.0.0.5:5000\n");
  TDaemonConfig config;
  ReadConfigFile(folder.File("bridge.ini"), config);
  CheckConfig(config);
  EXPECT_EQ(config.Instance, "rack-a");
  EXPECT_EQ(config.TakeoverAfter, 25);
  EXPECT_EQ(config.Broker.KeepAliveSeconds, 5);
  EXPECT_TRUE(config.Broker.Mqtt5);
  EXPECT_EQ(config.Broker.WillTopic, "site/relays/instances/rack-a/status");
}

TEST(MqttConfig, RefusesBadSettingsWithAClearMessage) {
  struct TRow {
    const char* Text;
    const char* Error;
  };
  const TRow rows[] = {
      {"[broker]\nurl = http://x\n[modules]\naddresses = 10.0.0.5:5000\n",
       "broker url 'http://x' must start with mqtt:// or mqtts://"},
      {"[broker]\nurl = mqtt://x:99999\n[modules]\naddresses = 10.0.0.5:5000\n",
       "broker url 'mqtt://x:99999': port '99999' is not a number from 1 to 65535"},
      {"[broker]\nurl = mqtt://\n[modules]\naddresses = 10.0.0.5:5000\n",
       "broker url 'mqtt://' names no host"},
      {"[modules]\naddresses = 10.0.0.5\n", "module '10.0.0.5' is not ADDRESS:PORT"},
      {"[modules]\naddresses = host.lan:5000\n",
       "module 'host.lan:5000': 'host.lan' is not a dotted IPv4 address"},
      {"[modules]\naddresses = 10.0.0.5:0\n",
       "module '10.0.0.5:0': port '0' is not a number from 1 to 65535"},
      {"[discovery]\ninterval = soon\n",
       "discovery interval 'soon' is not a number of seconds from 0 to 86400"},
      {"[discovery]\ninterval = 60\nadopt = some\n",
       "discovery adopt 'some' is neither known nor all"},
      {"[discovery]\ninterval = 60\nadopt = all\nmax-modules = 0\n",
       "discovery max-modules '0' is not a number from 1 to 4096"},
      {"[discovery]\ninterval = 60\n",  // adopt = known: a search adds nothing
       "no modules: give [modules] addresses (or --module) or a [discovery] interval with "
       "adopt = all"},
      {"[modules]\naddress = 10.0.0.5:5000\n",
       "unknown setting 'modules/address' (see twinlinkd --help)"},
      {"[broker]\nprefix = a/#\n[modules]\naddresses = 10.0.0.5:5000\n",
       "topic prefix 'a/#' must be non-empty, without + or #, and not start or end with /"},
      {"[broker]\nurl = mqtt://x\n",
       "no modules: give [modules] addresses (or --module) or a "
       "[discovery] interval"},
      {"[broker]\nusername = u\npassword-file = /nonexistent/pw\n[modules]\naddresses = "
       "10.0.0.5:5000\n",
       "cannot read the password file /nonexistent/pw: No such file or directory"},
      {"[broker]\nca-file = /nonexistent/ca\nurl = mqtts://x\n[discovery]\ninterval = 5\n",
       "cannot read the CA file /nonexistent/ca"},
      {"[http]\nlisten = 127.0.0.1:99999\n[modules]\naddresses = 10.0.0.5:5000\n",
       "http listen '127.0.0.1:99999' is not one ADDRESS:PORT"},
      {"[http]\nlisten = 127.0.0.1:80, 127.0.0.1:81\n[modules]\naddresses = 10.0.0.5:5000\n",
       "http listen '127.0.0.1:80,127.0.0.1:81' is not one ADDRESS:PORT"},
      // Beyond loopback `listen` asks for the token the service makes; pdudaemon's can't.
      {"[http]\nlisten = 10.0.0.9:8080\npdudaemon = 10.0.0.9:16421\n[modules]\naddresses = "
       "10.0.0.5:5000\n",
       "10.0.0.9:16421 (http pdudaemon) is not a loopback address: set [http] token-file"},
      {"[http]\npdudaemon = 0.0.0.0:16421\n[modules]\naddresses = 10.0.0.5:5000\n",
       "0.0.0.0:16421 (http pdudaemon) is not a loopback address"},
      {"[http]\nread-token-file = /dev/null\n[modules]\naddresses = 10.0.0.5:5000\n",
       "http read-token-file needs a token-file"},
      {"[http]\ntoken-file = /dev/null\n[modules]\naddresses = 10.0.0.5:5000\n",
       "the token file /dev/null: it holds no token"},
      {"[http]\nallow-anonymous = yes\n[modules]\naddresses = 10.0.0.5:5000\n",
       "http allow-anonymous 'yes' is neither true nor false"},
      {"[pdudaemon-aliases]\nboard = Router\n[modules]\naddresses = 10.0.0.5:5000\n",
       "pdudaemon alias 'board' is not 'module, channel'"},
      {"[pdudaemon-aliases]\nboard = Router, 3\n[modules]\naddresses = 10.0.0.5:5000\n",
       "pdudaemon alias 'board': channel '3' is not 1 or 2"},
      {"[mqtt]\ninstance = rack/a\n[modules]\naddresses = 10.0.0.5:5000\n",
       "mqtt instance 'rack/a' must be one topic level: no +, #, / or control characters"},
      {"[mqtt]\ninstance = rack+\n[modules]\naddresses = 10.0.0.5:5000\n",
       "must be one topic level"},
      {"[mqtt]\ninstance = \"rack#1\"\n[modules]\naddresses = 10.0.0.5:5000\n",
       "must be one topic level"},
      {"[mqtt]\ninstance = \"rack\ta\"\n[modules]\naddresses = 10.0.0.5:5000\n",
       "must be one topic level"},
      {"[mqtt]\ntakeover-after = 0\n[modules]\naddresses = 10.0.0.5:5000\n",
       "mqtt takeover-after '0' is not a number from 1 to 3600"},
      {"[mqtt]\nkeepalive = 4\n[modules]\naddresses = 10.0.0.5:5000\n",
       "mqtt keepalive '4' is not a number from 5 to 3600"},
  };
  TTempDir folder;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    WriteFile(folder.File("bad.ini"), row.Text);
    TDaemonConfig config;
    try {
      ReadConfigFile(folder.File("bad.ini"), config);
      CheckConfig(config);
      ADD_FAILURE() << "accepted";
    } catch (const EConfig& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(row.Error), std::string::npos) << text;
    }
  }
}

// Every number of the file is read by one parser, and a bad one names the file, its section
// and key, and what is accepted.
TEST(MqttConfig, NumberErrorsNameTheFileSectionAndKey) {
  struct TRow {
    const char* Text;
    const char* Error;  // after "<file>: "
  };
  const TRow rows[] = {
      {"[discovery]\ninterval = 1.5\n",
       "discovery interval '1.5' is not a number of seconds from 0 to 86400"},
      {"[discovery]\nmax-modules = 5000\n",
       "discovery max-modules '5000' is not a number from 1 to 4096"},
      {"[mqtt]\nurl = mqtt://x:0\n",
       "mqtt url 'mqtt://x:0': port '0' is not a number from 1 to 65535"},
      {"[modules]\naddresses = 10.0.0.5:5000, 10.0.0.6:x\n",
       "modules addresses: module '10.0.0.6:x': port 'x' is not a number from 1 to 65535"},
      {"[http]\npdudaemon = 127.0.0.1:70000\n",
       "http pdudaemon '127.0.0.1:70000' is not one ADDRESS:PORT (a dotted IPv4 address, a port "
       "1 to 65535)"},
      {"[watchdog:a]\nmodule = m\nchannel = 0\ntargets = tcp://h:1\n",
       "[watchdog:a] channel: '0' is not a number from 1 to 2"},
      {"[watchdog:a]\nmodule = m\nchannel = 1\ntargets = tcp://h:1\ntimeout = 0.01\n",
       "[watchdog:a] timeout: '0.01' is not a number of seconds from 0.05 to 3600"},
      {"[watchdog:a]\nmodule = m\nchannel = 1\ntargets = tcp://h:1\noff-seconds = 2.5\n",
       "[watchdog:a] off-seconds: '2.5': seconds must be a whole number from 1 to 86400"},
      {"[watchdog:a]\nmodule = m\nchannel = 1\ntargets = tcp://h:1\narm-after = -1\n",
       "[watchdog:a] arm-after: '-1' is not a number from 0 to 1000"},
  };
  TTempDir folder;
  const std::string path = folder.File("twinlinkd.ini");
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    WriteFile(path, row.Text);
    TDaemonConfig config;
    try {
      ReadConfigFile(path, config);
      ADD_FAILURE() << "accepted";
    } catch (const EConfig& error) {
      EXPECT_EQ(error.what(), path + ": " + row.Error);
    }
  }
}

TEST(MqttConfig, HttpAccessSettings) {
  TTempDir folder;
  WriteFile(folder.File("control"), "  s3cret \n");
  WriteFile(folder.File("read"), "r3ad\n");
  chmod(folder.File("control").c_str(), 0600);
  chmod(folder.File("read").c_str(), 0600);
  WriteFile(folder.File("a.ini"),
            "[http]\nlisten = 10.0.0.9:8080\npdudaemon = 127.0.0.1:16421\ntoken-file = " +
                folder.File("control") + "\nread-token-file = " + folder.File("read") +
                "\nhostnames = a.lab, b.lab\n[pdudaemon-aliases]\nboard-1 = Router, 2\n"
                "[modules]\naddresses = 10.0.0.5:5000\n");
  TDaemonConfig config;
  ReadConfigFile(folder.File("a.ini"), config);
  CheckConfig(config);
  EXPECT_EQ(config.HttpTokens,
            (std::vector<TToken>{{"control", "s3cret", true}, {"read", "r3ad", false}}));
  EXPECT_EQ(ListenGuardOf(config), TListenGuard::lgTokens);
  EXPECT_EQ(config.HttpHostnames, (std::vector<std::string>{"a.lab", "b.lab"}));
  ASSERT_EQ(config.PduAliases.size(), 1u);
  EXPECT_EQ(config.PduAliases[0].first, "board-1");
  EXPECT_EQ(config.PduAliases[0].second, (std::pair<std::string, int>{"Router", 2}));
  EXPECT_TRUE(config.Warnings.empty());
  // Anyone may switch: said at every start.
  WriteFile(folder.File("b.ini"),
            "[http]\nlisten = 0.0.0.0:8080\nallow-anonymous = true\n[modules]\naddresses = "
            "10.0.0.5:5000\n");
  TDaemonConfig open;
  ReadConfigFile(folder.File("b.ini"), open);
  CheckConfig(open);
  EXPECT_EQ(open.Warnings, (std::vector<std::string>{
                               "allow-anonymous: 0.0.0.0:8080 (http listen) answers anyone who "
                               "reaches it, without a token"}));
  EXPECT_EQ(ListenGuardOf(open), TListenGuard::lgAnonymous);
  // On loopback too: every account of the machine may switch then.
  TDaemonConfig local;
  local.Modules = {{.Address = "10.0.0.5", .Port = 5000}};
  local.HttpListen = {"127.0.0.1", 8080};
  local.AllowAnonymous = true;
  CheckConfig(local);
  EXPECT_EQ(local.Warnings, (std::vector<std::string>{
                                "allow-anonymous: 127.0.0.1:8080 (http listen) answers anyone "
                                "who reaches it, without a token, every account of this machine "
                                "included"}));
  // Without tokens or allow-anonymous, the service's own token guards it.
  local.AllowAnonymous = false;
  local.Warnings.clear();
  CheckConfig(local);
  EXPECT_TRUE(local.Warnings.empty());
  EXPECT_EQ(ListenGuardOf(local), TListenGuard::lgGenerated);
}

// A lab's token files: a token a person or runner, by name, in the control and the read file;
// a name or token in both is refused, naming the clash.
TEST(MqttConfig, HttpTokenFilesHoldNamedTokens) {
  TTempDir folder;
  WriteFile(folder.File("control"), "# bench lab\nalice:al1ce\nci-runner-1:c1\n");
  WriteFile(folder.File("read"), "grafana:gr4fana\nr3ad\n");
  chmod(folder.File("control").c_str(), 0600);
  chmod(folder.File("read").c_str(), 0640);
  TDaemonConfig config;
  config.Modules = {{.Address = "10.0.0.5", .Port = 5000}};
  config.HttpListen = {"127.0.0.1", 8080};
  config.HttpTokenFile = folder.File("control");
  config.HttpReadTokenFile = folder.File("read");
  std::vector<std::string> warnings;
  EXPECT_EQ(ReadHttpTokens(config, warnings), (std::vector<TToken>{{"alice", "al1ce", true},
                                                                   {"ci-runner-1", "c1", true},
                                                                   {"grafana", "gr4fana", false},
                                                                   {"read", "r3ad", false}}));
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "the token file " + folder.File("read") +
                          " may be read by its group or others: chmod 600 it, or hand it over "
                          "with systemd's LoadCredential="}));
  EXPECT_EQ(TokenHolders(ReadHttpTokens(config, warnings)),
            "alice, ci-runner-1 (control); grafana, read (read)");
  for (const auto& [text, error] :
       {std::pair{"alice:other\n", "the token files: the name 'alice' is given to two tokens"},
        std::pair{"bob:c1\n", "the token files: 'ci-runner-1' and 'bob' have the same token"},
        std::pair{"bob:c1\nbob:c2\n", "line 2: the name 'bob' is on line 1 already"}}) {
    SCOPED_TRACE(text);
    WriteFile(folder.File("read"), text);
    try {
      ReadHttpTokens(config, warnings);
      ADD_FAILURE() << "accepted";
    } catch (const EConfig& failure) {
      EXPECT_NE(std::string(failure.what()).find(error), std::string::npos) << failure.what();
    }
  }
}

TEST(MqttConfig, UrlWithALoginIsRefusedWithoutRepeatingIt) {
  for (const std::string url : {"mqtts://bridge:Hunter2pw@broker.site:8883",
                                "mqtt://bridge@broker.site", "mqtt://:Hunter2pw@x"}) {
    SCOPED_TRACE(url);
    TBrokerSettings broker;
    try {
      ParseBrokerUrl(url, broker);
      ADD_FAILURE() << "accepted";
    } catch (const EConfig& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find("must not hold a user name or password"), std::string::npos) << text;
      for (const char* part : {"Hunter2", "bridge", "broker.site", "@x"})
        EXPECT_EQ(text.find(part), std::string::npos) << text;
    }
  }
}

TEST(MqttConfig, PasswordFileThatOthersMayReadIsAWarning) {
  struct TRow {
    mode_t Mode;
    bool Warned;
  };
  const TRow rows[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}};
  TTempDir folder;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Mode);
    WriteFile(folder.File("password"), "  s3cret \r\nsecond line\n");
    chmod(folder.File("password").c_str(), row.Mode);
    TDaemonConfig config;
    config.Modules = {{.Address = "10.0.0.5", .Port = 5000}};
    config.Broker.Username = "bridge";
    config.Broker.Password = "@" + folder.File("password");
    CheckConfig(config);
    EXPECT_EQ(config.Broker.Password, "s3cret");
    ASSERT_EQ(config.Warnings.size(), row.Warned ? 1u : 0u);
    if (row.Warned) {
      EXPECT_EQ(config.Warnings[0], "the password file " + folder.File("password") +
                                        " may be read by its group or others: chmod 600 it, or "
                                        "hand it over with systemd's LoadCredential=");
    }
  }
}

TEST(MqttConfig, SystemdCredentialWhenNoPasswordFileIsNamed) {
  TTempDir credentials, folder;
  WriteFile(credentials.File("mqtt-password"), "from-systemd\n");
  // As systemd leaves it: the service's own, readable through the group's ACL entry.
  chmod(credentials.File("mqtt-password").c_str(), 0440);
  WriteFile(folder.File("password"), "from-file\n");
  chmod(folder.File("password").c_str(), 0600);
  struct TRow {
    std::string PasswordFile;
    std::string Directory;
    std::string Password;
  };
  const TRow rows[] = {
      {"", credentials.Path(), "from-systemd"},
      {folder.File("password"), credentials.Path(), "from-file"},
      {"", "", ""},
      {"", folder.Path() + "/none", ""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.PasswordFile + " / " + row.Directory);
    TDaemonConfig config;
    config.Modules = {{.Address = "10.0.0.5", .Port = 5000}};
    config.Broker.Username = "bridge";
    if (!row.PasswordFile.empty()) config.Broker.Password = "@" + row.PasswordFile;
    UseCredential(config, row.Directory);
    CheckConfig(config);
    EXPECT_EQ(config.Broker.Password, row.Password);
    EXPECT_TRUE(config.Warnings.empty());
  }
}

// The HTTP tokens handed over as credentials http-token and http-read-token: used when the
// settings name no token file, empty meaning none, never warned about for their permissions.
// The first token read that may control (or only read), "" when none.
std::string Secret(const TDaemonConfig& config, bool control) {
  for (const TToken& token : config.HttpTokens)
    if (token.Control == control) return token.Secret;
  return "";
}

TEST(MqttConfig, HttpTokensFromSystemdCredentials) {
  const char* const absent = nullptr;
  struct TRow {
    const char* Name;
    bool TokenFile;       // [http] token-file names a file holding "from-file"
    const char* Control;  // the http-token credential's text; absent: no such file
    const char* Read;     // the http-read-token credential's text
    bool Directory;       // $CREDENTIALS_DIRECTORY is set
    std::string Token;    // what is used
    std::string ReadToken;
    std::string Error;  // else: refused with this text
  };
  const TRow rows[] = {
      {"both credentials", false, "c0ntrol\n", "r3ad\n", true, "c0ntrol", "r3ad", ""},
      {"the token file wins", true, "c0ntrol\n", "r3ad\n", true, "from-file", "r3ad", ""},
      {"empty credentials are none", false, "", "", true, "", "", ""},
      {"a line end alone is none", false, "\n", absent, true, "", "", ""},
      {"no credentials", false, absent, absent, true, "", "", ""},
      {"no credentials directory", false, "c0ntrol\n", "r3ad\n", false, "", "", ""},
      {"a read token alone", false, "", "r3ad\n", true, "", "",
       "the credential http-read-token needs a control token as well: [http] token-file or "
       "the credential http-token"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir credentials, folder;
    for (const auto& [name, text] :
         {std::pair{"http-token", row.Control}, std::pair{"http-read-token", row.Read}}) {
      if (!text) continue;
      WriteFile(credentials.File(name), text);
      chmod(credentials.File(name).c_str(), 0440);  // as systemd leaves them
    }
    WriteFile(folder.File("control"), "from-file\n");
    chmod(folder.File("control").c_str(), 0600);
    TDaemonConfig config;
    config.Modules = {{.Address = "10.0.0.5", .Port = 5000}};
    config.HttpListen = {"127.0.0.1", 8080};
    if (row.TokenFile) config.HttpTokenFile = folder.File("control");
    try {
      UseCredential(config, row.Directory ? credentials.Path() : "");
      CheckConfig(config);
      EXPECT_TRUE(row.Error.empty()) << "accepted";
      EXPECT_EQ(Secret(config, true), row.Token);
      EXPECT_EQ(Secret(config, false), row.ReadToken);
      EXPECT_TRUE(config.Warnings.empty());
    } catch (const EConfig& error) {
      EXPECT_EQ(error.what(), row.Error);
    }
  }
}

// A control token from a credential is a token like any other: a listener beyond loopback
// needs no allow-anonymous.
TEST(MqttConfig, CredentialTokenGuardsAListenerBeyondLoopback) {
  TTempDir credentials;
  WriteFile(credentials.File("http-token"), "c0ntrol\n");
  TDaemonConfig config;
  config.Modules = {{.Address = "10.0.0.5", .Port = 5000}};
  config.HttpListen = {"10.0.0.9", 8080};
  UseCredential(config, credentials.Path());
  CheckConfig(config);
  EXPECT_EQ(Secret(config, true), "c0ntrol");
  EXPECT_TRUE(config.Warnings.empty());
}

// --check-config: the settings and token files checked, what each listener asks for said, and
// nothing started: no socket, no state folder, no token made. Exit 0 good, 2 bad.
TEST(MqttConfig, CheckConfigSaysWhatEachListenerAsksForAndStartsNothing) {
  TTempDir folder;
  WriteFile(folder.File("tokens"), "alice:al1ce\nci-runner-1:c1\n");
  WriteFile(folder.File("bad.tokens"), "alice:al1ce\nbob smith:b0b\n");
  chmod(folder.File("tokens").c_str(), 0600);
  chmod(folder.File("bad.tokens").c_str(), 0600);
  const std::string modules = "[modules]\naddresses = 10.0.0.5:5000\n";
  struct TRow {
    const char* Name;
    std::string Settings;
    int ExitCode;
    std::string Out;  // stdout, whole
    std::string Err;  // stderr, whole
  };
  const std::string state = folder.File("state");
  const TRow rows[] = {
      {"made token", modules + "[http]\nlisten = 127.0.0.1:8080\npdudaemon = 127.0.0.1:16421\n", 0,
       "twinlinkd: the settings are good\n"
       "http listen 127.0.0.1:8080: asks for the control token that the service makes at its "
       "start in " +
           state +
           "/control.token (twinlinkctl token prints it for members of group twinlink)\n"
           "http pdudaemon 127.0.0.1:16421: asks for no token: anyone who reaches it may "
           "switch, every account of this machine included (set [http] token-file to close "
           "it)\n",
       ""},
      {"token files",
       modules + "[http]\nlisten = 0.0.0.0:8080\npdudaemon = 127.0.0.1:16421\ntoken-file = " +
           folder.File("tokens") + "\n",
       0,
       "twinlinkd: the settings are good\nhttp listen 0.0.0.0:8080: asks for the tokens of " +
           folder.File("tokens") + ": alice, ci-runner-1 (control)\nhttp pdudaemon " +
           "127.0.0.1:16421: asks for the tokens of " + folder.File("tokens") +
           ": alice, ci-runner-1 (control)\n",
       ""},
      {"anonymous", modules + "[http]\nlisten = 127.0.0.1:8080\nallow-anonymous = true\n", 0,
       "twinlinkd: the settings are good\nwarning: allow-anonymous: 127.0.0.1:8080 (http "
       "listen) answers anyone who reaches it, without a token, every account of this machine "
       "included\nhttp listen 127.0.0.1:8080: asks for no token (allow-anonymous = true)\n",
       ""},
      {"no listener", modules, 0,
       "twinlinkd: the settings are good\nno TCP listener: the API is on its Unix socket alone\n",
       ""},
      {"bad token file",
       modules + "[http]\nlisten = 127.0.0.1:8080\ntoken-file = " + folder.File("bad.tokens") +
           "\n",
       2, "",
       "twinlinkd: the token file " + folder.File("bad.tokens") +
           ": line 2: the name 'bob smith' is not 1 to 64 letters, digits, '.', '_', '-' or "
           "'@'\n"},
      {"bad setting", modules + "[http]\nlisten = 127.0.0.1\n", 2, "",
       "twinlinkd: " + folder.File("twinlinkd.ini") +
           ": http listen '127.0.0.1' is not one ADDRESS:PORT (a dotted IPv4 address, a port 1 "
           "to 65535)\n"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    WriteFile(folder.File("twinlinkd.ini"), row.Settings);
    QProcess check;
    check.start(TWINLINK_BUILD_DIR "/twinlinkd",
                {"--check-config", "--config", QString::fromStdString(folder.File("twinlinkd.ini")),
                 "--socket", QString::fromStdString(folder.File("api.sock")), "--settings",
                 QString::fromStdString(folder.File("settings.ini")), "--state-dir",
                 QString::fromStdString(state)});
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), row.ExitCode);
    EXPECT_EQ(check.readAllStandardOutput().toStdString(), row.Out);
    EXPECT_EQ(check.readAllStandardError().toStdString(), row.Err);
  }
  for (const char* made : {"api.sock", "state", "settings.ini"})
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder.File(made)))) << made;

  // A made token that can't be used is said at once, with what to do.
  ::mkdir(state.c_str(), 0700);
  WriteFile(folder.File("state/control.token"), "one\ntwo\n");
  WriteFile(folder.File("twinlinkd.ini"), modules + "[http]\nlisten = 127.0.0.1:8080\n");
  QProcess check;
  check.start(TWINLINK_BUILD_DIR "/twinlinkd",
              {"--check-config", "--config", QString::fromStdString(folder.File("twinlinkd.ini")),
               "--settings", QString::fromStdString(folder.File("settings.ini")), "--state-dir",
               QString::fromStdString(state)});
  ASSERT_TRUE(check.waitForFinished(10000));
  EXPECT_EQ(check.exitCode(), 2);
  EXPECT_EQ(check.readAllStandardError().toStdString(),
            "twinlinkd: the control token file " + state +
                "/control.token: line 2: a second token without a name (both would be "
                "'control'): write NAME:TOKEN; delete it for a new one\n");
}

TEST(MqttConfig, ProgramExitsTwoForBadSettings) {
  TTempDir folder;
  WriteFile(folder.File("bad.ini"), "[modules]\naddresses = nowhere\n");
  const std::string program = TWINLINK_BUILD_DIR "/twinlinkd";
  {
    TChildProcess bad({program, "--config", folder.File("bad.ini")}, folder.File("bad.err"));
    EXPECT_EQ(bad.Stop(0, 5000), 2);
    EXPECT_EQ(ReadFile(folder.File("bad.err")),
              "twinlinkd: module 'nowhere' is not ADDRESS:PORT\n");
  }
  {
    TChildProcess missing({program, "--config", folder.File("none.ini")}, folder.File("none.err"));
    EXPECT_EQ(missing.Stop(0, 5000), 2);
    EXPECT_NE(ReadFile(folder.File("none.err")).find("cannot read the configuration file"),
              std::string::npos);
  }
  {
    TChildProcess option({program, "--module", "10.0.0.5:5000", "--discovery-interval", "soon"},
                         folder.File("option.err"));
    EXPECT_EQ(option.Stop(0, 5000), 2);
    EXPECT_EQ(ReadFile(folder.File("option.err")),
              "twinlinkd: --discovery-interval: 'soon' is not a number of seconds from 0 to "
              "86400\n");
  }
  {
    TChildProcess version({program, "--version"}, folder.File("version.err"));
    EXPECT_EQ(version.Stop(0, 5000), 0);
  }
}

}  // namespace
