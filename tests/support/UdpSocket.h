// A UDP socket of a test's own, bound to a local port (0: any), closed with the object. Tests
// use it to hold a port, to play a module's reply or to probe the simulator — never to broadcast.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

class TUdpSocket {
 public:
  explicit TUdpSocket(uint16_t port, uint32_t address = INADDR_ANY)
      : FFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    local.sin_port = htons(port);
    FBound = FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ~TUdpSocket() {
    if (FFd >= 0) close(FFd);
  }
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  bool Bound() const { return FBound; }
  int Fd() const { return FFd; }

  bool SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) const {
    return sendto(FFd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
  }
  bool SendToLoopback(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return SendTo(to, bytes);
  }

 private:
  int FFd;
  bool FBound = false;
};
