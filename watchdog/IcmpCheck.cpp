// An ICMP echo: an unprivileged ICMP datagram socket where net.ipv4.ping_group_range allows it,
// else a raw socket (CAP_NET_RAW). A raw socket sees every echo reply of the host, so replies
// are matched by source, identifier and sequence.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "watchdog/WatchdogChecks.h"

namespace {

// The Internet checksum: 16-bit big-endian words summed, carries folded back (0x1FFFE becomes
// 0xFFFE + 1 = 0xFFFF), then complemented.
uint16_t Checksum(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero.
  if (size % 2) sum += static_cast<uint32_t>(bytes[size - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The sum is built in network byte order, so htons turns it back for the raw memcpy into the
  // packet.
  return htons(static_cast<uint16_t>(~sum));
}

class TIcmpCheck : public TWatchdogCheck {
 public:
  TIcmpCheck(std::string host, int handle, bool raw)
      : FHost(std::move(host)),
        FHandle(handle),
        FRaw(raw),
        FNotifier(handle, QSocketNotifier::Read) {
    // Seeded once per process from its ID and shared by every ICMP check, so each check gets its
    // own identifier; it wraps past 65535.
    static uint16_t next = static_cast<uint16_t>(getpid());
    // Copied into the packet and compared on receipt byte for byte, so its byte order never
    // matters.
    FIdent = next++;
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout,
                     [this] { Finish(TCheckOutcome::coFailed, Where() + ": no echo reply"); });
    QObject::connect(&FNotifier, &QSocketNotifier::activated, [this] { Receive(); });
  }
  // The socket belongs to the check from MakeIcmpCheck on; the notifier is turned off before the
  // handle it watches is closed.
  ~TIcmpCheck() override {
    FNotifier.setEnabled(false);
    close(FHandle);
  }

  void Run(int64_t timeoutMs, TCheckDone done) override {
    FDone = std::move(done);
    // A new sequence per run, so a late reply to an earlier echo fails the match in Receive.
    ++FSequence;
    FTimer.start(static_cast<int>(timeoutMs));
    // The timer starts before the lookup, so a slow name counts toward the timeout.
    FLookup.Start(FHost, [this](uint32_t address, bool found) {
      if (!found) return Finish(TCheckOutcome::coFailed, "the name " + FHost + " does not resolve");
      Send(address);
    });
  }

 private:
  void Send(uint32_t address) {
    FAddress = address;
    // An 8-byte echo header (type, code, checksum, identifier, sequence) and 8 zero bytes of
    // payload; the checksum field is still zero while the sum is taken.
    uint8_t packet[16] = {};
    packet[0] = ICMP_ECHO;
    std::memcpy(packet + 4, &FIdent, 2);
    const uint16_t sequence = htons(FSequence);
    std::memcpy(packet + 6, &sequence, 2);
    const uint16_t sum = Checksum(packet, sizeof packet);
    std::memcpy(packet + 2, &sum, 2);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    if (sendto(FHandle, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) <
        0) {
      const int error = errno;
      // Only no route to the network makes the check cant-check; any other send error fails it.
      Finish(error == ENETUNREACH ? TCheckOutcome::coCantCheck : TCheckOutcome::coFailed,
             Where() + ": " + std::strerror(error));
    }
  }

  void Receive() {
    uint8_t buffer[1500];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t count = recvfrom(FHandle, buffer, sizeof buffer, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &size);
    // Runs for every packet the socket gets; packets after Finish, or from another address, are
    // only read off and ignored.
    if (count <= 0 || !FDone || from.sin_addr.s_addr != FAddress) return;
    size_t start = 0;
    // A raw socket hands over the IP header too; its length is the low nibble in 32-bit words, so
    // 0x45 gives 20 bytes.
    if (FRaw) start = static_cast<size_t>(buffer[0] & 0x0F) * 4;  // past the IP header
    // A full 8-byte ICMP header must follow.
    if (static_cast<size_t>(count) < start + 8 || buffer[start] != ICMP_ECHOREPLY) return;
    uint16_t ident = 0, sequence = 0;
    std::memcpy(&ident, buffer + start + 4, 2);
    std::memcpy(&sequence, buffer + start + 6, 2);
    // A datagram socket's identifier is its port, set by the kernel, which also filters.
    if ((FRaw && ident != FIdent) || ntohs(sequence) != FSequence) return;
    Finish(TCheckOutcome::coOk, Where() + " answered");
  }

  std::string Where() const { return "icmp://" + FHost; }

  // The socket stays open for the next Run; only the pending run's timer, lookup and done are
  // cleared.
  void Finish(TCheckOutcome outcome, const std::string& detail) {
    TCheckDone done = std::move(FDone);
    FDone = nullptr;
    FTimer.stop();
    FLookup.Cancel();
    if (done) done(outcome, detail);
  }

  std::string FHost;
  int FHandle;
  bool FRaw;
  QSocketNotifier FNotifier;
  QTimer FTimer;
  THostLookup FLookup;
  TCheckDone FDone;
  uint16_t FIdent = 0;
  uint16_t FSequence = 0;
  uint32_t FAddress = 0;
};

}  // namespace

std::unique_ptr<TWatchdogCheck> MakeIcmpCheck(const std::string& host, std::string& why) {
  // The datagram kind is tried first and the raw kind only when that can't be opened; raw records
  // which one hands over the IP header.
  int handle = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  bool raw = false;
  if (handle < 0) {
    handle = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (handle < 0) {
    why = std::string(
              "can't send pings: no ICMP datagram socket (net.ipv4.ping_group_range) and "
              "no raw socket (CAP_NET_RAW): ") +
          std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TIcmpCheck>(host, handle, raw);
}
