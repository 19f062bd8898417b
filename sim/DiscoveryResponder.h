// Answers search requests on UDP: each 48-byte datagram that starts with six 0xFF gets one
// reply per module (and the junk replies asked for), sent to the sender's address and port, each
// from the address it announces where that is this host's.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class TDiscoveryResponder {
 public:
  using TClock = std::chrono::steady_clock;

  TDiscoveryResponder(std::vector<std::vector<uint8_t>> replies, int replyDelayMs,
                      bool ownNamespace);
  ~TDiscoveryResponder();
  TDiscoveryResponder(const TDiscoveryResponder&) = delete;
  TDiscoveryResponder& operator=(const TDiscoveryResponder&) = delete;

  // Binds address:port with SO_BROADCAST and SO_REUSEADDR; false with `error` set on failure.
  bool Open(const std::string& address, uint16_t port, std::string& error);
  int Handle() const { return FHandle; }
  void OnReadable();
  // Sends the replies that are due; the time of the next one, or max() when none waits.
  TClock::time_point Tick();

 private:
  struct TOutgoing {
    TClock::time_point Due;
    sockaddr_in To;
    size_t Reply;  // index into FReplies
  };

  ssize_t Send(size_t reply, const sockaddr_in& to);

  std::vector<std::vector<uint8_t>> FReplies;
  std::vector<bool> FForeign;  // announces an address that is not this host's
  std::chrono::milliseconds FDelay;
  bool FOwnNamespace;
  int FHandle = -1;
  std::deque<TOutgoing> FQueue;
};

// A module's reply: MAC, announced address, zeros, TCP port (most significant byte first),
// filler, cut or padded to `size`.
std::vector<uint8_t> DiscoveryReply(const uint8_t mac[6], const std::string& ip, uint16_t port,
                                    size_t size);
