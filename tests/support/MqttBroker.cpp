/*
 * Runs external programs as child processes and builds a real mosquitto broker on them: openssl
 * makes a test CA and server certificate, mosquitto_passwd makes a password file, and the
 * constructor writes a configuration file before Start spawns the broker and polls its port.
 * TMqttClient drives libmosquitto by hand, with no background thread, so received messages and the
 * connection state change only inside Pump. Subscribe, Publish, Request and the Wait* helpers all
 * call Pump. Every child is ended through TChildProcess::Stop, which is bounded in time.
 */
#include "support/MqttBroker.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "support/EventLoop.h"
#include "support/HttpCall.h"

namespace {

// Probes whether anything listens on the loopback port by trying a blocking TCP connect; the
// socket is closed at once, so each probe is one short connection the listener sees.
bool Accepts(int port) {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(handle);
  return ok;
}

// Initializes libmosquitto on construction and cleans it up on destruction; TMqttClient keeps one
// as a function-local static, so this happens once per process.
struct TLibrary {
  TLibrary() { mosquitto_lib_init(); }
  ~TLibrary() { mosquitto_lib_cleanup(); }
};
}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::string& stderrFile) {
  // The setpriv prefix asks the kernel to send SIGTERM to the child if this process dies, so
  // pointers[0] is always setpriv, looked up through PATH.
  std::vector<std::string> all{"setpriv", "--pdeathsig", "SIGTERM", "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> pointers;
  // data() gives the non-const char* that posix_spawnp's argv wants; the strings live in all until
  // the spawn has returned.
  for (std::string& arg : all) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout is discarded, and stderr is appended to stderrFile (created 0644 if missing), so
  // several tools sharing one log keep each other's output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // On a spawn error FPid is -1, which Started reports as false.
  if (posix_spawnp(&FPid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) FPid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

TChildProcess::~TChildProcess() {
  Stop();
}

// Reaps without blocking; once the child has ended, its status is cached and FPid cleared, so
// later calls return false without calling waitpid again. For example, exit(3) caches 3, and death
// by SIGTERM (15) caches 128 + 15 = 143.
bool TChildProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  const pid_t ended = waitpid(FPid, &status, WNOHANG);
  if (ended == 0) return true;
  FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FPid = -1;
  return false;
}

// A child already gone returns its cached status. Otherwise the signal is sent and Running is
// polled every 2 ms until timeoutMs. RunTool passes signal 0, which only checks that the process
// exists, so there Stop simply waits for the tool to finish.
int TChildProcess::Stop(int signal, int timeoutMs) {
  if (!Running()) return FStatus;
  kill(FPid, signal);
  QElapsedTimer clock;
  clock.start();
  while (Running() && clock.elapsed() < timeoutMs) usleep(2000);
  if (!Running()) return FStatus;
  // Still alive past the bound: SIGKILL and a blocking wait reap it, and -1 is both cached and
  // returned.
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
  FStatus = -1;
  return -1;
}

bool MosquittoInstalled() {
  struct stat info {};
  return stat("/usr/sbin/mosquitto", &info) == 0;
}

bool RunTool(const std::vector<std::string>& argv, const std::string& log, int timeoutMs) {
  TChildProcess tool(argv, log);
  // True only for a clean exit 0 within the bound; a timeout gives -1, and a signal death gives
  // 128 + n.
  return tool.Started() && tool.Stop(0, timeoutMs) == 0;
}

// Makes a self-signed P-256 CA valid for two days. When withServer is set, it also makes a key and
// signing request for CN=localhost, plus a certificate signed by that CA with a subjectAltName for
// localhost. Every openssl run appends to folder/openssl.log, whose contents are returned as the
// error text.
std::string MakeTestCa(const std::string& folder, const std::string& name, bool withServer) {
  const std::string base = folder + "/" + name, log = folder + "/openssl.log";
  const std::vector<std::string> key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes"};
  std::vector<std::string> ca{"openssl", "req", "-x509"};
  ca.insert(ca.end(), key.begin(), key.end());
  ca.insert(ca.end(), {"-keyout", base + ".key", "-out", base + ".pem", "-days", "2", "-subj",
                       "/CN=Twinlink test CA " + name});
  if (!RunTool(ca, log)) return "openssl could not make a CA: " + ReadFile(log);
  if (!withServer) return "";
  std::vector<std::string> request{"openssl", "req"};
  request.insert(request.end(), key.begin(), key.end());
  request.insert(request.end(), {"-keyout", base + "-server.key", "-out", base + "-server.csr",
                                 "-subj", "/CN=localhost"});
  // The extension file must exist before the signing step below reads it through -extfile.
  WriteFile(base + "-server.ext", "subjectAltName=DNS:localhost\n");
  if (!RunTool(request, log) ||
      !RunTool({"openssl", "x509", "-req", "-in", base + "-server.csr", "-CA", base + ".pem",
                "-CAkey", base + ".key", "-CAcreateserial", "-days", "2", "-extfile",
                base + "-server.ext", "-out", base + "-server.pem"},
               log))
    return "openssl could not make the server's certificate: " + ReadFile(log);
  return "";
}

// The configuration is built up as text in this order: listeners, persistence, root user, TLS
// files, authentication. Any early return leaves FReady false with FError set.
TMqttBroker::TMqttBroker(const TMqttBrokerOptions& options)
    : FTls(options.Tls), FPort(FreeLoopbackPort()) {
  std::string config = "listener " + std::to_string(FPort) + " 127.0.0.1\n";
  // The second listener reuses the same port number on HubAddress, so one broker process answers
  // on both addresses.
  if (!options.HubAddress.empty())
    config += "listener " + std::to_string(FPort) + " " + options.HubAddress + "\n";
  config += options.Persistent ? "persistence true\npersistence_location " + FFolder.Path() + "/\n"
                               : "persistence false\n";
  // Run as root (the tests' namespaces), it would switch to the mosquitto user, who can't read
  // the test's folder.
  if (getuid() == 0) config += "user root\n";
  if (FTls) {
    FError = MakeTestCa(FFolder.Path(), "ca", true);
    if (!FError.empty()) return;
    config += "cafile " + FFolder.File("ca.pem") + "\ncertfile " + FFolder.File("ca-server.pem") +
              "\nkeyfile " + FFolder.File("ca-server.key") + "\n";
  }
  // With no users, anonymous clients are allowed. Otherwise only listed users may connect, each
  // limited by the ACL to its own topics.
  if (options.Users.empty()) {
    config += "allow_anonymous true\n";
  } else {
    std::string acl;
    for (const TMqttUser& user : options.Users) {
      std::vector<std::string> passwd{"mosquitto_passwd", "-b"};
      // acl is still empty only while the first user is handled, so only that run passes -c to
      // create the password file; later users are added to it.
      if (acl.empty()) passwd.push_back("-c");
      passwd.insert(passwd.end(), {FFolder.File("passwords"), user.Name, user.Password});
      // Each run appends its stderr to passwd.log, and the whole log is reported if any run fails.
      if (!RunTool(passwd, FFolder.File("passwd.log"))) {
        FError = "mosquitto_passwd failed: " + ReadFile(FFolder.File("passwd.log"));
        return;
      }
      acl += "user " + user.Name + "\n";
      for (const std::string& topic : user.Topics) acl += "topic readwrite " + topic + "\n";
    }
    WriteFile(FFolder.File("acl"), acl);
    config += "allow_anonymous false\npassword_file " + FFolder.File("passwords") + "\nacl_file " +
              FFolder.File("acl") + "\n";
  }
  WriteFile(FFolder.File("mosquitto.conf"), config);
  // FReady holds only the first start's result; later Start calls return their own.
  FReady = Start();
}

TMqttBroker::~TMqttBroker() {
  Stop();
}

void TMqttBroker::Stop() {
  if (FProcess) FProcess->Stop();
  FProcess.reset();
}

// Stops any previous broker first, so a restart reuses the same configuration file and port. The
// wait also ends early when the process dies. Running is checked again afterwards, so a broker
// that has exited counts as a failure even if the port accepted a connection.
bool TMqttBroker::Start() {
  Stop();
  FProcess.emplace(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", FFolder.File("mosquitto.conf")},
      FFolder.File("broker.log"));
  if (!FProcess->Started()) {
    FError = "cannot start mosquitto";
    return false;
  }
  if (!WaitUntil([&] { return Accepts(FPort) || !FProcess->Running(); }, WAIT_MS) ||
      !FProcess->Running()) {
    FError = "mosquitto did not listen on port " + std::to_string(FPort) + ": " +
             ReadFile(FFolder.File("broker.log"));
    return false;
  }
  return true;
}

TMqttClient::TMqttClient(int port, const std::string& id, const TMqttLogin& login) {
  static TLibrary library;
  // this becomes the userdata passed to every callback below, which cast it back to reach
  // FConnected and FMessages.
  FClient = mosquitto_new(id.c_str(), true, this);
  if (!login.Username.empty())
    mosquitto_username_pw_set(FClient, login.Username.c_str(), login.Password.c_str());
  // If TLS setup fails, the constructor returns before connecting, so Connected stays false.
  if (!login.CaFile.empty() && mosquitto_tls_set(FClient, login.CaFile.c_str(), nullptr, nullptr,
                                                 nullptr, nullptr) != MOSQ_ERR_SUCCESS)
    return;
  // FConnected turns true only when the CONNACK's code is 0, and only while Pump runs.
  mosquitto_connect_callback_set(FClient, [](mosquitto*, void* self, int code) {
    static_cast<TMqttClient*>(self)->FConnected = code == 0;
  });
  // The protocol version is set before connecting, because the connect call uses it.
  if (login.Mqtt5) mosquitto_int_option(FClient, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_message_v5_callback_set(
      FClient, [](mosquitto*, void* self, const mosquitto_message* message,
                  const mosquitto_property* properties) {
        TMqttMessage received{message->topic,
                              std::string(static_cast<const char*>(message->payload),
                                          static_cast<size_t>(message->payloadlen)),
                              message->retain,
                              {}};
        // The read allocates a copy of the correlation data, which is copied into the message and
        // then freed here.
        void* correlation = nullptr;
        uint16_t length = 0;
        if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                           &length, false)) {
          received.Correlation.assign(static_cast<const char*>(correlation), length);
          free(correlation);
        }
        static_cast<TMqttClient*>(self)->FMessages.push_back(std::move(received));
      });
  // With TLS the host name must be localhost to match the server certificate; plain connections
  // use the loopback address directly.
  const char* host = login.CaFile.empty() ? "127.0.0.1" : "localhost";
  if (mosquitto_connect(FClient, host, port, 30) != MOSQ_ERR_SUCCESS) return;
  WaitUntil(
      [&] {
        Pump();
        return FConnected;
      },
      WAIT_MS);
}

TMqttClient::~TMqttClient() {
  // DISCONNECT is sent only on a live connection; one loop pass flushes it before the handle is
  // destroyed.
  if (FConnected) {
    mosquitto_disconnect(FClient);
    mosquitto_loop(FClient, 0, 1);
  }
  mosquitto_destroy(FClient);
}

void TMqttClient::Subscribe(const std::string& filter) {
  // QoS 1; the single Pump sends the request, but the SUBACK may arrive only during a later Pump.
  mosquitto_subscribe(FClient, nullptr, filter.c_str(), 1);
  Pump();
}

void TMqttClient::Publish(const std::string& topic, const std::string& payload, bool retained) {
  // QoS 1 with the retained flag as given; later Pump calls complete the acknowledgement exchange.
  mosquitto_publish(FClient, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), 1, retained);
  Pump();
}

void TMqttClient::Request(const std::string& topic, const std::string& payload,
                          const std::string& responseTopic, const std::string& correlation) {
  // The response topic and correlation data go into a property list, which is freed once the
  // publish call has returned.
  mosquitto_property* properties = nullptr;
  mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, responseTopic.c_str());
  mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                static_cast<uint16_t>(correlation.size()));
  mosquitto_publish_v5(FClient, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                       payload.data(), 1, false, properties);
  mosquitto_property_free_all(&properties);
  Pump();
}

void TMqttClient::Pump() {
  // Waits at most 10 ms for socket activity and runs any callbacks in this thread.
  mosquitto_loop(FClient, 1, 10);
}

bool TMqttClient::WaitFor(const std::function<bool(const std::vector<TMqttMessage>&)>& condition,
                          int timeoutMs) {
  return WaitUntil(
      [&] {
        Pump();
        return condition(FMessages);
      },
      timeoutMs);
}

bool TMqttClient::WaitForValue(const std::string& topic, const std::string& payload, size_t from,
                               int timeoutMs) {
  return WaitFor(
      [&](const std::vector<TMqttMessage>& messages) {
        // Scans from the newest message down to index from, and decides on the newest message for
        // topic only. Example: with [topic=a, topic=b], waiting for b succeeds, but with [b, a] it
        // fails even though b arrived earlier. With from = 1, message 0 is never looked at.
        for (size_t i = messages.size(); i > from; --i)
          if (messages[i - 1].Topic == topic) return messages[i - 1].Payload == payload;
        return false;
      },
      timeoutMs);
}

std::optional<std::string> TMqttClient::Last(const std::string& topic) const {
  // Newest first, so a later message on the topic hides earlier ones.
  for (auto it = FMessages.rbegin(); it != FMessages.rend(); ++it)
    if (it->Topic == topic) return it->Payload;
  return std::nullopt;
}
