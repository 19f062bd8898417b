// The client socket against real listening sockets on loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/ClientSocket.h"
#include "platform/Exceptions.h"
#include "support/EventLoop.h"
#include "support/MessageBoxCapture.h"
#include "support/PrivateNetwork.h"

namespace {
// A plain non-blocking listener on 127.0.0.1, port chosen by the kernel.
class TListener {
 public:
  // sin_port is left at zero, so the kernel picks a free port, and getsockname reads it back. A
  // backlog of 0 lets a test fill the accept queue.
  explicit TListener(int backlog = 8) {
    FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(FHandle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(FHandle, backlog), 0);
    socklen_t size = sizeof address;
    ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&address), &size);
    FPort = ntohs(address.sin_port);
  }
  ~TListener() {
    if (FPeer >= 0) ::close(FPeer);
    ::close(FHandle);
  }
  int Port() const { return FPort; }
  // Accepts the pending connection, if any; true once one is accepted.
  bool Accept() {
    // A non-blocking accept returns -1 while nothing is pending, so callers poll this through
    // WaitUntil. Once a peer is accepted, it is kept and no further accept is tried.
    if (FPeer < 0) FPeer = ::accept4(FHandle, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return FPeer >= 0;
  }
  void Send(const std::string& text) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE. The
    // assertion requires the whole text to go in one call.
    ASSERT_EQ(::send(FPeer, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Appends what has arrived to `into`.
  void Drain(std::string& into) {
    char buffer[65536];
    ssize_t got;
    while ((got = ::recv(FPeer, buffer, sizeof buffer, 0)) > 0) into.append(buffer, got);
  }
  void ClosePeer() {
    ::close(FPeer);
    FPeer = -1;
  }

 private:
  int FHandle = -1;
  int FPeer = -1;
  int FPort = 0;
};

// A port on loopback that nobody listens on.
int ClosedPort() {
  // The listener closes when it goes out of scope on return, so a connection to the returned port
  // is refused.
  TListener listener;
  return listener.Port();
}

// Records the socket's events in order.
struct TEvents {
  // Each handler appends one line. Connect and disconnect also record Active() as it is while the
  // handler runs. The error line holds the kind as an integer and the code, and the handler then
  // closes the socket.
  explicit TEvents(TClientSocket& socket) {
    socket.OnConnecting = [this] { List.push_back("connecting"); };
    socket.OnConnect = [this, &socket] {
      List.push_back(socket.Active() ? "connect active" : "connect inactive");
    };
    socket.OnDisconnect = [this, &socket] {
      List.push_back(socket.Active() ? "disconnect active" : "disconnect inactive");
    };
    socket.OnRead = [this, &socket] {
      char buffer[512];
      const int got = socket.ReceiveBuf(buffer, sizeof buffer);
      if (got > 0) Received.append(buffer, got);
    };
    socket.OnError = [this, &socket](TErrorEvent kind, int& code) {
      List.push_back("error " + std::to_string(static_cast<int>(kind)) + " " +
                     std::to_string(code));
      socket.Close();
    };
  }
  std::vector<std::string> List;
  std::string Received;
};

// The connect error kind as text, used to build the expected error lines.
const std::string CONNECT = std::to_string(static_cast<int>(TErrorEvent::eeConnect));

class ClientSocket : public testing::Test {
 protected:
  // Taking the boxes here clears any left by earlier tests, so each test counts only its own.
  void SetUp() override { TMessageBoxCapture::Take(); }
  // Waits for the client to become active, then for the listener to accept the connection.
  void Connect() {
    Socket.Address = "127.0.0.1";
    Socket.Port = Listener.Port();
    Socket.Open();
    ASSERT_TRUE(WaitUntil([&] { return Socket.Active(); }));
    ASSERT_TRUE(WaitUntil([&] { return Listener.Accept(); }));
  }
  TListener Listener;
  TClientSocket Socket;
  // Declared after Socket, so it is built once the socket it hooks exists and destroyed before it.
  TEvents Events{Socket};
};

// Open runs OnConnecting before it returns but does not connect synchronously. OnConnect comes
// later from the event loop, and Active is already true inside it.
TEST_F(ClientSocket, ConnectingRunsBeforeOpenReturnsThenConnect) {
  Socket.Address = "127.0.0.1";
  Socket.Port = Listener.Port();
  Socket.Open();
  EXPECT_EQ(Events.List, std::vector<std::string>{"connecting"});
  EXPECT_FALSE(Socket.Active());
  ASSERT_TRUE(WaitUntil([&] { return Events.List.size() == 2; }));
  EXPECT_EQ(Events.List, (std::vector<std::string>{"connecting", "connect active"}));
  EXPECT_TRUE(Socket.Active());
}

// 5000 bytes exceed the 512-byte buffer in OnRead, so the socket must keep raising read events
// until they are drained, which takes at least 10 reads.
TEST_F(ClientSocket, ReadsWhatThePeerSends) {
  Connect();
  Listener.Send("hello");
  ASSERT_TRUE(WaitUntil([&] { return Events.Received == "hello"; }));
  // More than one read's worth arrives through further read events.
  const std::string big(5000, 'x');
  Listener.Send(big);
  ASSERT_TRUE(WaitUntil([&] { return Events.Received.size() == 5005; }));
  EXPECT_EQ(Events.Received, "hello" + big);
}

// The exception from OnRead becomes one message box with its text and does not close the
// connection. The second send shows that reading goes on, and no second box appears.
TEST_F(ClientSocket, ExceptionFromTheReadHandlerIsDisplayedAndTheConnectionStays) {
  Connect();
  Socket.OnRead = [&] {
    char buffer[512];
    Events.Received.append(buffer, Socket.ReceiveBuf(buffer, sizeof buffer));
    throw EConvertError("'0xG0' is not a valid integer value");
  };
  Listener.Send("banner");
  ASSERT_TRUE(WaitUntil([&] { return !TMessageBoxCapture::Peek().empty(); }));
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "'0xG0' is not a valid integer value");
  EXPECT_TRUE(Socket.Active());
  Listener.Send("more");
  ASSERT_TRUE(WaitUntil([&] { return Events.Received == "bannermore"; }));
  EXPECT_EQ(TMessageBoxCapture::Take().size(), 1u);
}

// A peer close gives a disconnect with Active already false, and no error event or box. The three
// entries are connecting, connect active and disconnect inactive.
TEST_F(ClientSocket, PeerCloseDisconnects) {
  Connect();
  Listener.ClosePeer();
  ASSERT_TRUE(WaitUntil([&] { return Events.List.size() == 3; }));
  EXPECT_EQ(Events.List.back(), "disconnect inactive");
  EXPECT_FALSE(Socket.Active());
  ProcessEventsFor(50);
  EXPECT_EQ(Events.List.size(), 3u);
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}

TEST_F(ClientSocket, RefusedReportsTheErrorThenItsOwnReport) {
  Socket.Address = "127.0.0.1";
  Socket.Port = ClosedPort();
  Socket.Open();
  ASSERT_TRUE(WaitUntil([&] { return Events.List.size() == 2; }));
  // OnError runs first with code 111. Because the handler leaves the code nonzero, the socket then
  // shows its own box, which names the same code as "Connection refused".
  EXPECT_EQ(Events.List, (std::vector<std::string>{"connecting", "error " + CONNECT + " 111"}));
  EXPECT_FALSE(Socket.Active());
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Socket error: Connection refused (111), on connect");
  ProcessEventsFor(50);
  EXPECT_EQ(Events.List.size(), 2u);
  // The socket can be opened again afterwards.
  Socket.Port = Listener.Port();
  Socket.Open();
  EXPECT_TRUE(WaitUntil([&] { return Socket.Active(); }));
}

// Setting the code to 0 in OnError suppresses the socket's own box. Even without a Close the
// socket ends inactive, and no further events arrive.
TEST_F(ClientSocket, ClearedErrorCodeShowsNoReport) {
  Socket.OnError = [&](TErrorEvent, int& code) {
    Events.List.push_back("error " + std::to_string(code));
    code = 0;
  };
  Socket.Address = "127.0.0.1";
  Socket.Port = ClosedPort();
  Socket.Open();
  ASSERT_TRUE(WaitUntil([&] { return Events.List.size() == 2; }));
  EXPECT_EQ(Events.List[1], "error 111");
  // The handler did not close: the socket ends idle anyway, silently.
  EXPECT_FALSE(Socket.Active());
  ProcessEventsFor(30);
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
  EXPECT_EQ(Events.List.size(), 2u);
}

TEST_F(ClientSocket, BadAddressOrPortThrowsBeforeAnyEvent) {
  struct TRow {
    const char* Address;
    int Port;
    const char* Message;
  };
  // The address must be exact dotted IPv4 with no hostnames, no whitespace and no octet above 255,
  // and the port must be from 1 to 65535. Open throws ESocketError before any handler runs.
  for (const TRow& row : {
           TRow{"localhost", 80, "'localhost' is not a valid IPv4 address"},
           TRow{"", 80, "'' is not a valid IPv4 address"},
           TRow{"10.0.0.256", 80, "'10.0.0.256' is not a valid IPv4 address"},
           TRow{"127.0.0.1 ", 80, "'127.0.0.1 ' is not a valid IPv4 address"},
           TRow{"127.0.0.1", 0, "Port 0 is out of range (1 to 65535)"},
           TRow{"127.0.0.1", 70000, "Port 70000 is out of range (1 to 65535)"},
           TRow{"127.0.0.1", -1, "Port -1 is out of range (1 to 65535)"},
       }) {
    Socket.Address = row.Address;
    Socket.Port = row.Port;
    try {
      Socket.Open();
      ADD_FAILURE() << "no exception for " << row.Address << ":" << row.Port;
    } catch (const ESocketError& error) {
      EXPECT_STREQ(error.what(), row.Message);
    }
  }
  ProcessEventsFor(30);
  EXPECT_TRUE(Events.List.empty());
  EXPECT_FALSE(Socket.Active());
}

// 64 chunks of 65536 bytes make 4 MiB, more than the socket buffers hold while nobody reads. Each
// SendBuf must still report the full chunk as taken and deliver it later in order. The first byte
// of each chunk is its index, so chunks arriving out of order would be caught.
TEST_F(ClientSocket, LargeSendArrivesWholeAndInOrder) {
  Connect();
  std::string sent;
  for (int i = 0; i < 64; ++i) {
    std::string chunk(65536, static_cast<char>('A' + i % 26));
    chunk[0] = static_cast<char>(i);
    EXPECT_EQ(Socket.SendBuf(chunk.data(), static_cast<int>(chunk.size())), 65536);
    sent += chunk;
  }
  std::string received;
  ASSERT_TRUE(WaitUntil([&] {
    Listener.Drain(received);
    return received.size() >= sent.size();
  }));
  // EXPECT_TRUE avoids printing two 4 MiB strings on failure.
  EXPECT_TRUE(received == sent);
}

// Close raises OnDisconnect before it returns. A second Close on an idle socket does nothing, and
// SendBuf on a closed socket returns 0.
TEST_F(ClientSocket, CloseRunsDisconnectBeforeReturning) {
  Connect();
  Socket.Close();
  EXPECT_EQ(Events.List,
            (std::vector<std::string>{"connecting", "connect active", "disconnect inactive"}));
  Socket.Close();  // idle: nothing
  ProcessEventsFor(30);
  EXPECT_EQ(Events.List.size(), 3u);
  EXPECT_EQ(Socket.SendBuf("x", 1), 0);
}

// Closing before the handshake finishes produces no connect, disconnect or error event.
TEST_F(ClientSocket, CloseWhileConnectingAbandonsSilently) {
  Socket.Address = "127.0.0.1";
  Socket.Port = Listener.Port();
  Socket.Open();
  Socket.Close();
  ProcessEventsFor(50);
  EXPECT_EQ(Events.List, std::vector<std::string>{"connecting"});
  EXPECT_FALSE(Socket.Active());
}

TEST_F(ClientSocket, PeerResetIsAnError) {
  Connect();
  Listener.Send("x");
  ASSERT_TRUE(WaitUntil([&] { return Events.Received == "x"; }));
  // Unread data at close makes the kernel answer with a reset.
  const char unread[] = "unread";
  // The listener never reads these 6 bytes, so closing the peer resets the connection. The client
  // sees a receive error with ECONNRESET, then a disconnect.
  ASSERT_EQ(Socket.SendBuf(unread, 6), 6);
  ProcessEventsFor(20);
  Listener.ClosePeer();
  ASSERT_TRUE(WaitUntil([&] { return Events.List.size() >= 4; }));
  EXPECT_EQ(Events.List[2], "error " + std::to_string(static_cast<int>(TErrorEvent::eeReceive)) +
                                " " + std::to_string(ECONNRESET));
  EXPECT_EQ(Events.List[3], "disconnect inactive");
  EXPECT_FALSE(Socket.Active());
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Socket error: Connection reset by peer (104), on recv");
}

TEST_F(ClientSocket, UnansweredAttemptTimesOut) {
  // A listener whose queue is full drops further handshakes.
  TListener full(0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(full.Port()));
    ::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(handle);
  }
  // Gives the four handshakes time to reach the queue before the client tries.
  ProcessEventsFor(50);
  Socket.ConnectTimeoutMs = 300;
  Socket.Address = "127.0.0.1";
  Socket.Port = full.Port();
  Socket.Open();
  const bool ended = WaitUntil([&] { return Events.List.size() == 2; });
  // The queued handles are closed before the assertion, so they are released even when it fails.
  for (int handle : queued) ::close(handle);
  ASSERT_TRUE(ended);
  // Either the kernel's own refusal or our timer, never a connection.
  EXPECT_EQ(Events.List[1], "error " + CONNECT + " 110");
  EXPECT_EQ(TMessageBoxCapture::Take().size(), 1u);
}

TEST_F(ClientSocket, ImmediateFailureIsReportedAfterOpenReturns) {
  REQUIRE_PRIVATE_NETWORK();  // no route out of a private namespace: nothing leaves
  Socket.Address = "192.0.2.1";
  Socket.Port = 80;
  Socket.Open();
  EXPECT_EQ(Events.List, std::vector<std::string>{"connecting"});
  ASSERT_TRUE(WaitUntil([&] { return Events.List.size() == 2; }));
  EXPECT_EQ(Events.List[1], "error " + CONNECT + " " + std::to_string(ENETUNREACH));
  EXPECT_FALSE(Socket.Active());
  EXPECT_EQ(TMessageBoxCapture::Take().size(), 1u);
}

// A handler may delete its own socket, once in OnRead and once in OnDisconnect. The lambdas
// capture the unique_ptr by reference, so reset destroys the socket while its handler is running.
// In the read case the peer is closed only at the end.
TEST(ClientSocketLifetime, HandlersMayDeleteTheSocket) {
  TMessageBoxCapture::Take();
  TListener listener;
  struct TCase {
    const char* Name;
    bool DeleteInRead, DeleteInDisconnect;
  };
  for (const TCase& row : {TCase{"read", true, false}, TCase{"disconnect", false, true}}) {
    SCOPED_TRACE(row.Name);
    auto socket = std::make_unique<TClientSocket>();
    bool done = false;
    socket->OnRead = [&] {
      char buffer[16];
      socket->ReceiveBuf(buffer, sizeof buffer);
      if (row.DeleteInRead) {
        socket.reset();
        done = true;
      }
    };
    socket->OnDisconnect = [&] {
      if (row.DeleteInDisconnect) {
        socket.reset();
        done = true;
      }
    };
    socket->Address = "127.0.0.1";
    socket->Port = listener.Port();
    socket->Open();
    ASSERT_TRUE(WaitUntil([&] { return socket->Active(); }));
    ASSERT_TRUE(WaitUntil([&] { return listener.Accept(); }));
    listener.Send("data");
    if (row.DeleteInDisconnect) listener.ClosePeer();
    ASSERT_TRUE(WaitUntil([&] { return done; }));
    ProcessEventsFor(30);
    if (!row.DeleteInDisconnect) listener.ClosePeer();
  }
}

// OnError closes the socket and reopens it on the live port from inside the handler. The retry
// connects and only one error occurs, and the box is suppressed because the code is set to 0.
TEST(ClientSocketLifetime, ErrorHandlerMayReopen) {
  TMessageBoxCapture::Take();
  TListener listener;
  TClientSocket socket;
  int errors = 0;
  socket.OnError = [&](TErrorEvent, int& code) {
    ++errors;
    code = 0;
    socket.Close();
    socket.Port = listener.Port();
    socket.Open();
  };
  socket.Address = "127.0.0.1";
  socket.Port = ClosedPort();
  socket.Open();
  ASSERT_TRUE(WaitUntil([&] { return socket.Active(); }));
  EXPECT_EQ(errors, 1);
}
}  // namespace
