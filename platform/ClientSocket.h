// A non-blocking TCP client socket whose progress arrives as events on the GUI thread: the
// connecting event before Open returns, connect, read, disconnect (before Close returns, and when
// the peer closes) and error with the operating system's errno. After the error handler returns
// with a non-zero code, the socket shows its own error report through ShowException.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect };

class TClientSocket {
 public:
  TClientSocket();
  ~TClientSocket();  // closes without running any handler
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  std::string Address;
  int Port = 0;
  // A connection attempt that gets no answer within this time fails with ETIMEDOUT.
  int ConnectTimeoutMs = 20000;

  std::function<void()> OnConnecting;
  std::function<void()> OnConnect;
  std::function<void()> OnDisconnect;
  std::function<void()> OnRead;
  std::function<void(TErrorEvent kind, int& errorCode)> OnError;

  // Throws ESocketError for an address that is not a dotted IPv4 address or a port outside 1 to
  // 65535, before anything else happens. Otherwise runs OnConnecting and starts the attempt.
  void Open();
  // On an established connection runs OnDisconnect before returning; abandons an attempt in
  // progress silently; otherwise does nothing.
  void Close();
  bool Active() const { return FState == State::Connected; }

  // Sends on the established connection; bytes the kernel can't take at once are kept and sent
  // in order. Does nothing without a connection. Returns count, or 0 when not connected.
  int SendBuf(const void* buffer, int count);
  // Takes up to count waiting bytes; returns the number taken, 0 when none.
  int ReceiveBuf(void* buffer, int count);

 private:
  enum class State { Idle, Connecting, Connected };
  void OnReadable();
  void OnWritable();
  void OnConnectTimeout();
  void Fail(TErrorEvent kind, int code, const char* api);
  void Release();
  void FlushPending();

  State FState = State::Idle;
  int FHandle = -1;
  std::unique_ptr<QSocketNotifier> FReadNotifier;
  std::unique_ptr<QSocketNotifier> FWriteNotifier;
  std::unique_ptr<QTimer> FConnectTimer;
  std::vector<uint8_t> FPending;
};
