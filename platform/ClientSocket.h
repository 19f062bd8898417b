// A non-blocking TCP client socket whose progress arrives as events on the GUI thread: the
// connecting event before Open returns, connect, read, disconnect (before Close returns, and when
// the peer closes) and error with the operating system's errno. After the error handler returns
// with a non-zero code, the socket shows its own error report through ShowException. An
// exception that escapes a handler run from the event loop goes to ShowException too.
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
  // Outlives the socket in the slots of its notifiers and timers: a handler may delete or
  // reopen the socket, and the code that called the handler must then leave it alone.
  struct TLife {
    bool Alive = true;
    uint64_t Generation = 0;  // advances whenever the connection is opened or released
    int Depth = 0;            // nesting of notifier and timer deliveries now running
  };
  static void Dispatch(std::shared_ptr<TLife> life, const std::function<void()>& step);
  void OnReadable();
  void OnWritable();
  void OnConnectTimeout();
  // Reports an error from the event loop, after the current handler has returned.
  void PostFailure(TErrorEvent kind, int code, const char* api);
  void Fail(TErrorEvent kind, int code, const char* api);
  void Release();
  void FlushPending();

  std::shared_ptr<TLife> FLife;
  State FState = State::Idle;
  bool FFailing = false;    // an error is being reported: nothing more is sent or received
  bool FReadTaken = false;  // the read handler took bytes
  int FHandle = -1;
  std::unique_ptr<QSocketNotifier> FReadNotifier;
  std::unique_ptr<QSocketNotifier> FWriteNotifier;
  std::unique_ptr<QTimer> FConnectTimer;
  std::vector<uint8_t> FPending;
};
