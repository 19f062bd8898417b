// The reaction-time baseline for scripts/bench: two plain blocking TCP sockets on loopback play
// the command/acknowledge ping-pong of one set cycle, with nothing else in the way. The module's
// side stamps the time after it sends an acknowledge and after it receives the next 7-byte
// command, as the simulator's transcript does; the difference is the reaction time.
//
//   pingpong_baseline [CYCLES]   prints one reaction time per line in microseconds
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr std::array<unsigned char, 7> COMMAND{0xFF, 0xFA, 0x2C, 0x32, 0x25, 0xFF, 0xF0};
constexpr std::array<unsigned char, 7> ACKNOWLEDGE{0xFF, 0xFA, 0x2C, 0x97, 0x20, 0xFF, 0xF0};

bool ReadFrame(int fd) {
  std::array<unsigned char, 7> frame{};
  size_t got = 0;
  while (got < frame.size()) {
    const ssize_t n = recv(fd, frame.data() + got, frame.size() - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFrame(int fd, const std::array<unsigned char, 7>& frame) {
  return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (cycles < 1 || cycles > 1'000'000) return 2;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("pingpong_baseline: listen");
    return 1;
  }

  // The program's side: answers every acknowledge with the next command, two per cycle.
  std::thread client([address] {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    NoDelay(fd);
    WriteFrame(fd, COMMAND);
    while (ReadFrame(fd) && WriteFrame(fd, COMMAND)) {
    }
    close(fd);
  });

  const int module = accept(listener, nullptr, nullptr);
  NoDelay(module);
  std::vector<double> reactions;
  reactions.reserve(static_cast<size_t>(cycles));
  bool ok = ReadFrame(module);
  for (int i = 0; ok && i < cycles; ++i) {
    ok = WriteFrame(module, ACKNOWLEDGE);
    const auto sent = TClock::now();
    ok = ok && ReadFrame(module);
    const auto received = TClock::now();
    reactions.push_back(std::chrono::duration<double, std::micro>(received - sent).count());
  }
  close(module);  // ends the client's loop
  client.join();
  close(listener);
  for (const double reaction : reactions) std::printf("%.3f\n", reaction);
  return ok ? 0 : 1;
}
