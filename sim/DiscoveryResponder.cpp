/*
 * Builds discovery replies and serves them. OnReadable reads a batch of datagrams and keeps only
 * search requests from peers that MayAnswer allows; for each one it queues every stored reply to
 * the sender, all with the same due time. Tick, called from the owner's loop, sends the replies
 * that are due through Send and says when to call it again. Send tries to make each reply leave
 * from the address it announces, and remembers for each reply when that fails. The owner polls
 * Handle() for reading once Open has succeeded.
 */
#include "sim/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/MakerIdentity.h"
#include "sim/NetworkGuard.h"

std::vector<uint8_t> DiscoveryReply(const uint8_t mac[6], const std::string& ip, uint16_t port,
                                    size_t size) {
  // The reply is built at MAX_REPLY_SIZE first so that every fixed offset below can be written,
  // then cut or padded to the asked size. Bytes 10 to 29 stay zero.
  std::vector<uint8_t> reply(MAX_REPLY_SIZE, 0);
  std::copy(mac, mac + 6, reply.begin());
  in_addr address{};
  inet_pton(AF_INET, ip.c_str(), &address);
  std::memcpy(&reply[6], &address, 4);  // network order: first number first
  // Port 40123 (0x9CBB) gives byte 30 = 0x9C and byte 31 = 0xBB.
  reply[30] = static_cast<uint8_t>(port >> 8);
  reply[31] = static_cast<uint8_t>(port & 0xFF);
  const char filler[] = "twinlink-sim-1.7";
  std::memcpy(&reply[32], filler, 16);
  // Growing pads with 0xEE and shrinking drops the tail, so a small size can cut into the address
  // or the port.
  reply.resize(size, 0xEE);
  return reply;
}

TDiscoveryResponder::TDiscoveryResponder(std::vector<std::vector<uint8_t>> replies,
                                         int replyDelayMs, bool ownNamespace)
    : FReplies(std::move(replies)),
      FForeign(FReplies.size(), false),
      FDelay(replyDelayMs),
      FOwnNamespace(ownNamespace) {}

TDiscoveryResponder::~TDiscoveryResponder() {
  if (FHandle >= 0) close(FHandle);
}

bool TDiscoveryResponder::Open(const std::string& address, uint16_t port, std::string& error) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    error = "not an IPv4 address: " + address;
    return false;
  }
  FHandle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (FHandle < 0 || setsockopt(FHandle, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(FHandle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = "UDP " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void TDiscoveryResponder::OnReadable() {
  uint8_t buffer[2048];
  for (int i = 0; i < 64; ++i) {  // a bounded batch per wake-up
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got =
        recvfrom(FHandle, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    // The socket is non-blocking, so the read fails with EAGAIN once the backlog is drained, and
    // that ends the batch early.
    if (got < 0) return;
    // A request is exactly SEARCH_REQUEST_SIZE bytes with six 0xFF in front; any other datagram is
    // read and dropped.
    const bool request = got == static_cast<ssize_t>(SEARCH_REQUEST_SIZE) &&
                         std::all_of(buffer, buffer + 6, [](uint8_t b) { return b == 0xFF; });
    if (!request || !MayAnswer(from, FOwnNamespace)) continue;
    // FDelay is fixed and the clock is steady, so appending keeps FQueue ordered by due time,
    // which Tick's front-only check relies on.
    const auto due = TClock::now() + FDelay;
    for (size_t reply = 0; reply < FReplies.size(); ++reply) FQueue.push_back({due, from, reply});
  }
}

// A module answers from its own address: the one its reply announces, where that address is
// this host's. Otherwise (a short junk reply, an address of no interface here) the kernel picks
// the source, as for any datagram, and the reply says an address it did not come from.
ssize_t TDiscoveryResponder::Send(size_t reply, const sockaddr_in& to) {
  const auto& bytes = FReplies[reply];
  // IP_PKTINFO's ipi_spec_dst sets the source to bytes 6 to 9. A reply under 10 bytes has no full
  // address there and goes out plainly.
  if (bytes.size() >= 10 && !FForeign[reply]) {
    iovec data{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    std::memcpy(&info.ipi_spec_dst, &bytes[6], 4);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    const ssize_t sent = sendmsg(FHandle, &message, 0);
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) return sent;
    FForeign[reply] = true;  // not this host's address: sent as any datagram from now on
  }
  return sendto(FHandle, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof to);
}

TDiscoveryResponder::TClock::time_point TDiscoveryResponder::Tick() {
  const auto now = TClock::now();
  while (!FQueue.empty() && FQueue.front().Due <= now) {
    const TOutgoing& next = FQueue.front();
    // On EAGAIN the reply stays at the front and is tried again in 1 ms; any other failure pops it
    // like a sent one.
    if (Send(next.Reply, next.To) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return now + std::chrono::milliseconds(1);  // the kernel's buffer is full: soon again
    FQueue.pop_front();
  }
  return FQueue.empty() ? TClock::time_point::max() : FQueue.front().Due;
}
