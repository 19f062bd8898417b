// For the bridge's end-to-end tests: a child process with its stderr in a file, a real
// mosquitto broker on a free loopback port with a configuration file of the test's own, and a
// single-threaded libmosquitto client that records what it receives. All waits are bounded.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/EventLoop.h"
#include "support/TempDir.h"

// A program run for a test; ended with SIGTERM (then SIGKILL) when destroyed, and by its
// parent's death (setpriv --pdeathsig) if the test dies first.
class TChildProcess {
 public:
  TChildProcess(const std::vector<std::string>& argv, const std::string& stderrFile);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return FPid > 0; }
  bool Running();
  pid_t Pid() const { return FPid; }
  // Sends the signal and waits at most timeoutMs: the exit status, 128 + signal when killed by
  // one, -1 when still running (it is then killed).
  int Stop(int signal = 15, int timeoutMs = WAIT_MS);

 private:
  pid_t FPid = -1;
  int FStatus = -1;
};

// True when the mosquitto broker program is installed.
bool MosquittoInstalled();

// Runs a tool to its end (at most timeoutMs): true when it exited 0. Its stderr goes to log.
bool RunTool(const std::vector<std::string>& argv, const std::string& log, int timeoutMs = 20000);

// A CA made by openssl in folder (name.pem, name.key), and, when it is the broker's, a server
// certificate signed by it for "localhost" (name-server.pem, name-server.key). "" on success,
// else what failed.
std::string MakeTestCa(const std::string& folder, const std::string& name, bool withServer);

// A login the broker asks for: a user in its password_file (made by mosquitto_passwd) and the
// topics its ACL lets that user read and write.
struct TMqttUser {
  std::string Name;
  std::string Password;
  std::vector<std::string> Topics;
};

struct TMqttBrokerOptions {
  bool Tls = false;              // a TLS listener, its certificate for "localhost"
  std::vector<TMqttUser> Users;  // none: anonymous clients allowed
  bool Persistent = false;       // retained values are kept across Stop and Start
  std::string HubAddress;        // set: a second listener there, on the same port (FederationHosts)
};

class TMqttBroker {
 public:
  // Picks a free port on 127.0.0.1 and starts the broker there.
  explicit TMqttBroker(const TMqttBrokerOptions& options = {});
  ~TMqttBroker();

  bool Ready() const { return FReady; }
  const std::string& Error() const { return FError; }
  int Port() const { return FPort; }
  // For TLS by name, as the certificate says.
  std::string Url() const {
    return (FTls ? "mqtts://localhost:" : "mqtt://127.0.0.1:") + std::to_string(FPort);
  }
  // The CA that signed the broker's certificate (TLS only).
  std::string CaFile() const { return FFolder.File("ca.pem"); }
  std::string Log() const { return ReadFile(FFolder.File("broker.log")); }
  // Stops the broker (its retained values go: persistence is off) and starts it again on the
  // same port; false if it did not come back within the bound.
  void Stop();
  bool Start();

 private:
  TTempDir FFolder;
  bool FTls = false;
  int FPort = 0;
  bool FReady = false;
  std::string FError;
  std::optional<TChildProcess> FProcess;
};

struct mosquitto;

struct TMqttMessage {
  std::string Topic;
  std::string Payload;
  bool Retained = false;
  std::string Correlation;  // MQTT 5's correlation data, when it came with some
};

// How a test client logs in: plain and anonymous by default.
struct TMqttLogin {
  std::string CaFile;  // set: TLS to "localhost"
  std::string Username;
  std::string Password;
  bool Mqtt5 = false;  // as an instance speaks, for requests
};

class TMqttClient {
 public:
  explicit TMqttClient(int port, const std::string& id = "test-client",
                       const TMqttLogin& login = {});
  ~TMqttClient();
  TMqttClient(const TMqttClient&) = delete;
  TMqttClient& operator=(const TMqttClient&) = delete;

  bool Connected() const { return FConnected; }
  void Subscribe(const std::string& filter);
  void Publish(const std::string& topic, const std::string& payload, bool retained = false);
  // MQTT 5 (Mqtt5 login): a message with a response topic and correlation data.
  void Request(const std::string& topic, const std::string& payload,
               const std::string& responseTopic, const std::string& correlation);
  // Handles network traffic for a moment; Wait* call it while waiting.
  void Pump();

  // Waits until the condition holds on what arrived; false on timeout.
  bool WaitFor(const std::function<bool(const std::vector<TMqttMessage>&)>& condition,
               int timeoutMs = WAIT_MS);
  // Waits until topic's last payload is `payload` (counting only messages after `from`).
  bool WaitForValue(const std::string& topic, const std::string& payload, size_t from = 0,
                    int timeoutMs = WAIT_MS);
  // The last payload on topic, or nothing.
  std::optional<std::string> Last(const std::string& topic) const;
  const std::vector<TMqttMessage>& Messages() const { return FMessages; }
  size_t Count() const { return FMessages.size(); }

 private:
  mosquitto* FClient = nullptr;
  bool FConnected = false;
  std::vector<TMqttMessage> FMessages;
};
