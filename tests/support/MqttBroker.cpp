#include "support/MqttBroker.h"

#include <fcntl.h>
#include <mosquitto.h>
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

namespace {
int FreeLoopbackPort() {
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(handle);
  return port;
}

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

struct TLibrary {
  TLibrary() { mosquitto_lib_init(); }
  ~TLibrary() { mosquitto_lib_cleanup(); }
};
}  // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const std::string& stderrFile) {
  std::vector<std::string> all{"setpriv", "--pdeathsig", "SIGTERM", "--"};
  all.insert(all.end(), argv.begin(), argv.end());
  std::vector<char*> pointers;
  for (std::string& arg : all) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  if (posix_spawnp(&FPid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) FPid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

TChildProcess::~TChildProcess() {
  Stop();
}

bool TChildProcess::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  const pid_t ended = waitpid(FPid, &status, WNOHANG);
  if (ended == 0) return true;
  FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FPid = -1;
  return false;
}

int TChildProcess::Stop(int signal, int timeoutMs) {
  if (!Running()) return FStatus;
  kill(FPid, signal);
  QElapsedTimer clock;
  clock.start();
  while (Running() && clock.elapsed() < timeoutMs) usleep(2000);
  if (!Running()) return FStatus;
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

TMqttBroker::TMqttBroker(bool persistent) : FPort(FreeLoopbackPort()) {
  WriteFile(FFolder.File("mosquitto.conf"),
            "listener " + std::to_string(FPort) +
                " 127.0.0.1\n"
                "allow_anonymous true\n" +
                (persistent ? "persistence true\npersistence_location " + FFolder.Path() +
                                  "/\n"
                                  // started as root, it would write its file as "mosquitto"
                                  "user " +
                                  getpwuid(geteuid())->pw_name + "\n"
                            : "persistence false\n"));
  FReady = Start();
}

TMqttBroker::~TMqttBroker() {
  Stop();
}

void TMqttBroker::Stop() {
  if (FProcess) FProcess->Stop();
  FProcess.reset();
}

bool TMqttBroker::Start() {
  Stop();
  FProcess.emplace(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", FFolder.File("mosquitto.conf")},
      FFolder.File("broker.log"));
  if (!FProcess->Started()) {
    FError = "cannot start mosquitto";
    return false;
  }
  if (!WaitUntil([&] { return Accepts(FPort) || !FProcess->Running(); }, 5000) ||
      !FProcess->Running()) {
    FError = "mosquitto did not listen on port " + std::to_string(FPort) + ": " +
             ReadFile(FFolder.File("broker.log"));
    return false;
  }
  return true;
}

TMqttClient::TMqttClient(int port, const std::string& id) {
  static TLibrary library;
  FClient = mosquitto_new(id.c_str(), true, this);
  mosquitto_connect_callback_set(FClient, [](mosquitto*, void* self, int code) {
    static_cast<TMqttClient*>(self)->FConnected = code == 0;
  });
  mosquitto_message_callback_set(FClient,
                                 [](mosquitto*, void* self, const mosquitto_message* message) {
                                   static_cast<TMqttClient*>(self)->FMessages.push_back(
                                       {message->topic,
                                        std::string(static_cast<const char*>(message->payload),
                                                    static_cast<size_t>(message->payloadlen)),
                                        message->retain});
                                 });
  if (mosquitto_connect(FClient, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return;
  WaitUntil(
      [&] {
        Pump();
        return FConnected;
      },
      5000);
}

TMqttClient::~TMqttClient() {
  if (FConnected) {
    mosquitto_disconnect(FClient);
    mosquitto_loop(FClient, 0, 1);
  }
  mosquitto_destroy(FClient);
}

void TMqttClient::Subscribe(const std::string& filter) {
  mosquitto_subscribe(FClient, nullptr, filter.c_str(), 1);
  Pump();
}

void TMqttClient::Publish(const std::string& topic, const std::string& payload, bool retained) {
  mosquitto_publish(FClient, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), 1, retained);
  Pump();
}

void TMqttClient::Pump() {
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
        for (size_t i = messages.size(); i > from; --i)
          if (messages[i - 1].Topic == topic) return messages[i - 1].Payload == payload;
        return false;
      },
      timeoutMs);
}

std::optional<std::string> TMqttClient::Last(const std::string& topic) const {
  for (auto it = FMessages.rbegin(); it != FMessages.rend(); ++it)
    if (it->Topic == topic) return it->Payload;
  return std::nullopt;
}
