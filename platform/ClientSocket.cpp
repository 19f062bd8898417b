#include "platform/ClientSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"

namespace {
// Notifiers and the timer may be the very objects whose signal is being delivered when a
// handler closes or deletes the socket; those are deleted once the event loop is back.
template <typename T>
void Dispose(std::unique_ptr<T>& object, bool inDispatch) {
  if (!object) return;
  if (inDispatch)
    object.release()->deleteLater();
  else
    object.reset();
}

// Runs a copy of the handler: a handler that deletes the socket also destroys the socket's
// own std::function, and the running closure must outlive that.
template <typename F, typename... A>
void Call(const F& handler, A&... args) {
  if (!handler) return;
  const F copy = handler;
  copy(args...);
}
}  // namespace

void TClientSocket::Dispatch(std::shared_ptr<TLife> life, const std::function<void()>& step) {
  // `life` is held here by value: it outlives the socket if a handler deletes it.
  ++life->Depth;
  try {
    step();
  } catch (const std::exception& error) {
    // What escapes an event handler reaches the standard exception display, and the
    // connection goes on.
    ShowException(error);
  }
  --life->Depth;
}

TClientSocket::TClientSocket() : FLife(std::make_shared<TLife>()) {}

TClientSocket::~TClientSocket() {
  FLife->Alive = false;
  Release();
}

void TClientSocket::Open() {
  in_addr address{};
  if (inet_pton(AF_INET, Address.c_str(), &address) != 1)
    throw ESocketError("'" + Address + "' is not a valid IPv4 address");
  if (Port < 1 || Port > 65535)
    throw ESocketError("Port " + std::to_string(Port) + " is out of range (1 to 65535)");
  if (FState != State::Idle) return;

  FState = State::Connecting;
  const uint64_t generation = ++FLife->Generation;
  const auto life = FLife;
  if (OnConnecting) {
    try {
      Call(OnConnecting);
    } catch (...) {
      if (life->Alive && life->Generation == generation) Release();
      throw;
    }
    if (!life->Alive || life->Generation != generation) return;
  }

  FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FHandle < 0) {
    PostFailure(TErrorEvent::eeConnect, errno, "socket");
    return;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(Port));
  peer.sin_addr = address;
  if (::connect(FHandle, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
      errno != EINPROGRESS) {
    // Reported from the event loop, once the caller's handler has returned.
    PostFailure(TErrorEvent::eeConnect, errno, "connect");
    return;
  }
  // Connected or not, the outcome is read from SO_ERROR when the socket turns writable.
  FWriteNotifier = std::make_unique<QSocketNotifier>(FHandle, QSocketNotifier::Write);
  QObject::connect(FWriteNotifier.get(), &QSocketNotifier::activated,
                   [this, life] { Dispatch(life, [this] { OnWritable(); }); });
  FConnectTimer = std::make_unique<QTimer>();
  FConnectTimer->setSingleShot(true);
  QObject::connect(FConnectTimer.get(), &QTimer::timeout,
                   [this, life] { Dispatch(life, [this] { OnConnectTimeout(); }); });
  FConnectTimer->start(ConnectTimeoutMs);
}

void TClientSocket::Close() {
  switch (FState) {
    case State::Idle:
      return;
    case State::Connecting:
      Release();
      return;
    case State::Connected: {
      Release();
      Call(OnDisconnect);
      return;
    }
  }
}

int TClientSocket::SendBuf(const void* buffer, int count) {
  if (FState != State::Connected || FFailing || count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (!FPending.empty()) {
    FPending.insert(FPending.end(), bytes, bytes + count);
    return count;
  }
  const ssize_t sent = ::send(FHandle, bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    // Reported from the event loop so that the sender's handler finishes first.
    PostFailure(TErrorEvent::eeSend, errno, "send");
    return 0;
  }
  const size_t taken = sent < 0 ? 0 : static_cast<size_t>(sent);
  if (taken < static_cast<size_t>(count)) {
    FPending.assign(bytes + taken, bytes + count);
    FWriteNotifier->setEnabled(true);
  }
  return count;
}

int TClientSocket::ReceiveBuf(void* buffer, int count) {
  if (FState != State::Connected || FFailing || count <= 0) return 0;
  FReadTaken = true;
  // A handler that left bytes waiting had the read notifier paused; taking bytes resumes it.
  if (FReadNotifier && !FReadNotifier->isEnabled()) FReadNotifier->setEnabled(true);
  const ssize_t got = ::recv(FHandle, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
  if (got > 0) return static_cast<int>(got);
  if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
    PostFailure(TErrorEvent::eeReceive, errno, "recv");
  return 0;  // end of stream shows as the next read event
}

void TClientSocket::OnWritable() {
  if (FState == State::Connecting) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    if (error != 0) {
      Fail(TErrorEvent::eeConnect, error, "connect");
      return;
    }
    FState = State::Connected;
    FConnectTimer->stop();
    Dispose(FConnectTimer, FLife->Depth > 0);
    FWriteNotifier->setEnabled(false);
    const auto life = FLife;
    FReadNotifier = std::make_unique<QSocketNotifier>(FHandle, QSocketNotifier::Read);
    QObject::connect(FReadNotifier.get(), &QSocketNotifier::activated,
                     [this, life] { Dispatch(life, [this] { OnReadable(); }); });
    Call(OnConnect);
    return;
  }
  if (FState == State::Connected) FlushPending();
}

void TClientSocket::FlushPending() {
  while (!FPending.empty()) {
    const ssize_t sent = ::send(FHandle, FPending.data(), FPending.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      Fail(TErrorEvent::eeSend, errno, "send");
      return;
    }
    FPending.erase(FPending.begin(), FPending.begin() + sent);
  }
  FWriteNotifier->setEnabled(false);
}

void TClientSocket::OnReadable() {
  if (FState != State::Connected) return;
  uint8_t probe = 0;
  const ssize_t got = ::recv(FHandle, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    Fail(TErrorEvent::eeReceive, errno, "recv");
    return;
  }
  if (got == 0) {
    Release();
    Call(OnDisconnect);
    return;
  }
  const auto life = FLife;
  const uint64_t generation = life->Generation;
  FReadTaken = false;
  std::exception_ptr escaped;
  try {
    Call(OnRead);
  } catch (...) {
    escaped = std::current_exception();
  }
  // Bytes nobody takes would wake us again at once; wait for the next ReceiveBuf instead.
  if (life->Alive && life->Generation == generation && !FReadTaken && FReadNotifier)
    FReadNotifier->setEnabled(false);
  if (escaped) std::rethrow_exception(escaped);
}

void TClientSocket::OnConnectTimeout() {
  if (FState == State::Connecting) Fail(TErrorEvent::eeConnect, ETIMEDOUT, "connect");
}

void TClientSocket::PostFailure(TErrorEvent kind, int code, const char* api) {
  FFailing = true;
  if (FReadNotifier) FReadNotifier->setEnabled(false);
  if (FWriteNotifier) FWriteNotifier->setEnabled(false);
  const auto life = FLife;
  const uint64_t generation = life->Generation;
  QTimer::singleShot(0, [this, life, generation, kind, code, api] {
    if (!life->Alive || life->Generation != generation) return;
    Dispatch(life, [this, kind, code, api] { Fail(kind, code, api); });
  });
}

void TClientSocket::Fail(TErrorEvent kind, int code, const char* api) {
  // Nothing fires again while the handler runs; the state stays as it was so that its Close
  // still reports the disconnect of an established connection.
  FFailing = true;
  if (FReadNotifier) FReadNotifier->setEnabled(false);
  if (FWriteNotifier) FWriteNotifier->setEnabled(false);
  if (FConnectTimer) FConnectTimer->stop();

  const auto life = FLife;
  const uint64_t generation = life->Generation;
  int errorCode = code;
  std::exception_ptr escaped;
  try {
    Call(OnError, kind, errorCode);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (life->Alive && life->Generation == generation) {
    // The handler left the socket open: it is unusable now, so it ends here.
    const bool wasConnected = FState == State::Connected;
    Release();
    if (wasConnected) Call(OnDisconnect);
  }
  if (errorCode != 0) {
    ShowException(ESocketError("Socket error: " + std::string(std::strerror(errorCode)) + " (" +
                               std::to_string(errorCode) + "), on " + api));
  }
  if (escaped) std::rethrow_exception(escaped);
}

void TClientSocket::Release() {
  const bool inDispatch = FLife->Depth > 0;
  ++FLife->Generation;
  // A notifier whose deletion waits for the event loop must not watch the handle closed below
  // (or whatever handle reuses its number) meanwhile.
  if (FReadNotifier) FReadNotifier->setEnabled(false);
  if (FWriteNotifier) FWriteNotifier->setEnabled(false);
  Dispose(FReadNotifier, inDispatch);
  Dispose(FWriteNotifier, inDispatch);
  if (FConnectTimer) FConnectTimer->stop();
  Dispose(FConnectTimer, inDispatch);
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FPending.clear();
  FFailing = false;
  FState = State::Idle;
}
