#include "discovery/UdpSetup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "discovery/DiscoveryLog.h"
#include "discovery/SearchTargets.h"
#include "platform/MessageBox.h"

namespace {
constexpr char CAPTION[] = "UDP Setup";
// Without an eventfd the wait falls back to a short timeout rather than never waking.
constexpr int FALLBACK_WAIT_MS = 10;

// The socket of one run of the thread; closing it is the end step.
class TSocketGuard {
 public:
  explicit TSocketGuard(int fd) : FFd(fd) {}
  ~TSocketGuard() {
    if (FFd >= 0) close(FFd);
  }
  TSocketGuard(const TSocketGuard&) = delete;
  TSocketGuard& operator=(const TSocketGuard&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};
}  // namespace

TUdpSetup::TUdpSetup(TWindowPort* window) : TUdpSetup(window, TUdpSetupOptions{}) {}

TUdpSetup::TUdpSetup(TWindowPort* window, const TUdpSetupOptions& options)
    : FWindow(window), FOptions(options), FStopEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  FThread = std::thread([this] { Execute(); });
}

TUdpSetup::~TUdpSetup() {
  Terminate();
  WaitFor();
  if (FStopEvent >= 0) close(FStopEvent);
}

void TUdpSetup::PostThreadMessage(uint32_t msg, uint32_t wParam, int32_t lParam) {
  FQueue.Post({msg, wParam, lParam});
}

void TUdpSetup::Terminate() {
  FTerminated.store(true);
  if (FStopEvent >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FStopEvent, &one, sizeof one);
  }
}

void TUdpSetup::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

int TUdpSetup::NextDevice() {
  std::lock_guard<std::mutex> guard(FLock);
  return FTable.NextDevice();
}

std::string TUdpSetup::MacText(int8_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  return FTable.MacText(index);
}

std::string TUdpSetup::IpText(int8_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  return FTable.IpText(index);
}

uint16_t TUdpSetup::DevicePort(int8_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  return FTable.DevicePort(index);
}

TDeviceRecord TUdpSetup::Record(int8_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  return index >= 0 && index < MAX_DEVICES ? FTable.Record(index) : TDeviceRecord{};
}

std::optional<TDeviceRecord> TUdpSetup::NextRepeat() {
  std::lock_guard<std::mutex> guard(FLock);
  const int index = FTable.NextRepeat();
  if (index < 0) return std::nullopt;
  return FTable.Repeat(index);
}

uint16_t TUdpSetup::BoundPort() const {
  return FBoundPort.load();
}

void TUdpSetup::ShowError(const char* text) {
  ShowMessageBoxFromThread(CAPTION, text, TMsgDlgType::mtError, [this] { return Terminated(); });
}

// The socket library needs no start-up here, so "Can't start socket API" cannot happen.
int TUdpSetup::OpenSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ShowError("Can't create socket");
    return -1;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    close(fd);
    ShowError("Socket option setup error");
    return -1;
  }
  for (int port = FOptions.FirstLocalPort; port >= FOptions.LowestLocalPort; --port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      FBoundPort.store(static_cast<uint16_t>(port));
      return fd;
    }
  }
  close(fd);
  ShowError("Error bind socket");
  return -1;
}

void TUdpSetup::Execute() {
  pthread_setname_np(pthread_self(), "twinlink-udp");  // seen in top, gdb and /proc
  const TSocketGuard socket(OpenSocket());
  if (socket.Get() >= 0) {
    pollfd fds[3] = {{socket.Get(), POLLIN, 0}, {FQueue.Fd(), POLLIN, 0}, {FStopEvent, POLLIN, 0}};
    const int timeout = FQueue.Fd() >= 0 && FStopEvent >= 0 ? -1 : FALLBACK_WAIT_MS;
    while (!Terminated()) {
      // Sleeps until a datagram, a request or Terminate: an idle worker costs nothing.
      if (poll(fds, 3, timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (Terminated()) break;
      if (fds[0].revents & (POLLIN | POLLERR)) ReceiveOne(socket.Get());
      TMessage message;
      if (FQueue.Take(message) && message.Msg == UM_START_SEARCH) StartSearch(socket.Get());
    }
  }
  // From here on requests have no one to serve them: they are dropped, as the window expects.
  FQueue.Close();
  FBoundPort.store(0);
}

void TUdpSetup::ReceiveOne(int socket) {
  uint8_t buffer[64];
  sockaddr_in from{};
  socklen_t fromSize = sizeof from;
  // MSG_TRUNC reports a longer datagram's real length, so it is dropped as too long.
  const ssize_t n = recvfrom(socket, buffer, sizeof buffer, MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &fromSize);
  if (n <= 0 || static_cast<size_t>(n) > MAX_REPLY_SIZE) return;
  std::array<uint8_t, 16> sender{};
  static_assert(sizeof from == sender.size());
  std::memcpy(sender.data(), &from, sender.size());
  std::lock_guard<std::mutex> guard(FLock);
  const int repeats = FTable.RepeatCount();
  if (FTable.Accept(buffer, static_cast<size_t>(n), sender) ||
      (FOptions.Repeats && FTable.RepeatCount() > repeats))
    FWindow->PostMessage(UM_DEVICE_FOUND, 0, 0);
}

void TUdpSetup::StartSearch(int socket) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FTable.Reset();
  }
  BuildSearchRequest(FRequest.data());
  in_addr asked{};
  if (inet_pton(AF_INET, FOptions.BroadcastAddress.c_str(), &asked) != 1) return;
  // Interfaces come and go (a USB network card, a VPN): looked up again for every search.
  std::vector<TSearchTarget> targets = SearchTargets(asked.s_addr, InterfaceAddresses());
  for (const std::string& address : FOptions.AlsoSearched)
    if (inet_pton(AF_INET, address.c_str(), &asked) == 1) targets.push_back({asked.s_addr, ""});
  for (const TSearchTarget& each : targets) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(FOptions.DiscoveryPort);
    target.sin_addr.s_addr = each.Address;
    if (sendto(socket, FRequest.data(), SEARCH_REQUEST_SIZE, 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target) >= 0)
      continue;
    const int error = errno;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &target.sin_addr, text, sizeof text);
    qCDebug(lcDiscovery).nospace() << "search request to " << text << " ("
                                   << (each.Interface.empty() ? "as asked" : each.Interface.c_str())
                                   << ") not sent: " << std::strerror(error);
    // Only the address the caller asked for has a box, as it always had; a failure on one
    // interface leaves the others to be searched.
    if (each.Interface.empty() && error == EACCES) ShowError("Broadcast address not allowed");
  }
}
