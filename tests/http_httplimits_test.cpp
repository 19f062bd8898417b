// A hostile client against one TCP listener with its limits: the real server and API on
// loopback, a fake fleet behind them, clients by hand (raw sockets) doing what curl won't: too
// many connections from one address, too many event streams, a stream never read, headers that
// trickle in, and bodies over the bound. The server's clock is the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "fleet/ModuleJson.h"
#include "http/Api.h"
#include "support/EventLoop.h"
#include "support/FakeFleet.h"

namespace {

// One connection from a given loopback address; never blocks.
class TRawClient {
 public:
  TRawClient(uint16_t port, const char* from = "127.0.0.1") {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &at.sin_addr);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    at.sin_port = htons(port);
    // On loopback the kernel completes the connection before the server accepts it.
    Connected = ::connect(FFd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~TRawClient() { ::close(FFd); }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  // False once the server has gone.
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t count =
          ::send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count < 0 && errno == EAGAIN) continue;
      if (count <= 0) return false;
      sent += static_cast<size_t>(count);
    }
    return true;
  }
  // Takes what came (into Received) and tells whether the server has closed the connection.
  bool Closed() {
    char buffer[65536];
    for (int turn = 0; turn < 1024 && !FClosed; ++turn) {
      const ssize_t count = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (count > 0) {
        Received.append(buffer, static_cast<size_t>(count));
        Total += static_cast<size_t>(count);
        continue;
      }
      FClosed = count == 0 || errno != EAGAIN;
      break;
    }
    return FClosed;
  }
  bool Got(const std::string& text) {
    Closed();
    return Received.find(text) != std::string::npos;
  }

  bool Connected = false;
  std::string Received;
  size_t Total = 0;  // every byte received, also those dropped from Received

 private:
  int FFd = -1;
  bool FClosed = false;
};

std::string Get(const std::string& path, const std::string& headers = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  HttpLimitsTest() {
    const int fd = ListenTcp("127.0.0.1", 0);
    FPort = BoundPort(fd);
    FServer = std::make_unique<THttpServer>(
        fd,
        [this](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          ++FRequests;
          if (request.Path == "/hold") return FHeld.push_back(exchange);
          if (request.Path == "/api/v1/events") FStreams.push_back(exchange);
          if (!FApi.Handle(request, exchange))
            exchange->Respond({200, "text/plain", request.Body, {}});
        },
        THttpLimits{}, [this] { return FNow; });
  }

  std::unique_ptr<TRawClient> Client(const std::string& request, const char* from = "127.0.0.1") {
    auto client = std::make_unique<TRawClient>(FPort, from);
    EXPECT_TRUE(client->Connected);
    client->Send(request);
    return client;
  }
  size_t OpenStreams() const {
    return static_cast<size_t>(std::count_if(FStreams.begin(), FStreams.end(),
                                             [](const auto& stream) { return stream->Open(); }));
  }

  int64_t FNow = 1000000;
  TFakeFleet FFleet;
  TApi FApi{FFleet};
  uint16_t FPort = 0;
  int FRequests = 0;
  std::vector<std::shared_ptr<THttpExchange>> FHeld, FStreams;
  std::unique_ptr<THttpServer> FServer;
};

TEST_F(HttpLimitsTest, OneAddressHoldsAtMost32Connections) {
  std::vector<std::unique_ptr<TRawClient>> clients;
  clients.push_back(Client(Get("/hold", "Connection: close\r\n")));
  for (int i = 1; i < 32; ++i) clients.push_back(Client(Get("/hold")));
  ASSERT_TRUE(WaitUntil([&] { return FHeld.size() == 32; }));

  // The 33rd is closed at once, its request never seen.
  const auto extra = Client(Get("/hold"));
  EXPECT_TRUE(WaitUntil([&] { return extra->Closed(); }));
  EXPECT_EQ(extra->Received, "");
  // Another address is served meanwhile.
  const auto other = Client(Get("/hold"), "127.0.0.2");
  EXPECT_TRUE(WaitUntil([&] { return FHeld.size() == 33; }));
  EXPECT_EQ(FRequests, 33);

  // One is answered and closed: there is room for one more again.
  FHeld[0]->Respond({200, "text/plain", "done", {}});
  ASSERT_TRUE(WaitUntil([&] { return clients[0]->Closed(); }));
  EXPECT_TRUE(clients[0]->Got("done"));
  const auto next = Client(Get("/hold"));
  EXPECT_TRUE(WaitUntil([&] { return FHeld.size() == 34 || next->Closed(); }));
  EXPECT_EQ(FHeld.size(), 34u);
}

TEST_F(HttpLimitsTest, AtMost64EventStreamsAndTheLoansBesides) {
  // From three addresses, each within its own bound.
  const char* const from[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  std::vector<std::unique_ptr<TRawClient>> streams;
  for (int i = 0; i < 64; ++i) streams.push_back(Client(Get("/api/v1/events"), from[i % 3]));
  ASSERT_TRUE(WaitUntil([&] {
    return std::all_of(streams.begin(), streams.end(),
                       [](const auto& stream) { return stream->Got("HTTP/1.1 200"); });
  }));
  const auto extra = Client(Get("/api/v1/events"), "127.0.0.4");
  ASSERT_TRUE(WaitUntil([&] { return extra->Got("too many event streams"); })) << extra->Received;
  EXPECT_EQ(extra->Received.rfind("HTTP/1.1 503", 0), 0u) << extra->Received;

  // A loan is no event stream: the window borrows a module all the same.
  const auto loan = Client(
      "POST /api/v1/modules/Router/lend HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: 2\r\n\r\n{}",
      "127.0.0.4");
  EXPECT_TRUE(WaitUntil([&] { return loan->Got("\"id\":\"02544C01A00A\""); }));
  EXPECT_EQ(loan->Received.rfind("HTTP/1.1 200", 0), 0u) << loan->Received;

  // One stream goes (seen at its next heartbeat): another may follow.
  streams[0].reset();
  ASSERT_TRUE(WaitUntil([&] { return OpenStreams() == 63; }));
  const auto next = Client(Get("/api/v1/events"), "127.0.0.4");
  EXPECT_TRUE(WaitUntil([&] { return next->Got("HTTP/1.1 200"); })) << next->Received;
}

TEST_F(HttpLimitsTest, AStreamNeverReadIsClosedOnceItsBacklogPasses1MiB) {
  const auto stalled = Client(Get("/api/v1/events"));
  const auto reader = Client(Get("/api/v1/events"));
  ASSERT_TRUE(WaitUntil([&] { return OpenStreams() == 2 && reader->Got("HTTP/1.1 200"); }));
  // The module changes on and on; the stalled client takes nothing of it.
  size_t emitted = 0;
  TFleetEvent changed;
  changed.Id = "02544C01A00A";
  const size_t event = std::string("event: module\ndata: \n\n").size() +
                       JsonText(ModuleJson(*FFleet.Module(changed.Id))).size();
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 200 && emitted < (64u << 20); ++i, emitted += event)
      FFleet.Events().Publish(changed);
    reader->Closed();
    reader->Received.clear();
    return !FStreams[0]->Open();
  }));
  // It never took more than the kernel held for it, and far less than was sent its way.
  EXPECT_TRUE(WaitUntil([&] { return stalled->Closed(); }));
  EXPECT_LT(stalled->Total + THttpLimits().StreamBacklog, emitted);
  // The reader follows on.
  EXPECT_TRUE(FStreams[1]->Open());
  const size_t before = reader->Total;
  FFleet.Events().Publish(changed);
  EXPECT_TRUE(WaitUntil([&] { return !reader->Closed() && reader->Total >= before + event; }));
}

TEST_F(HttpLimitsTest, HeadersNotCompleteWithin10SecondsCloseTheConnection) {
  const int64_t start = FNow;
  const auto slow = Client("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  const auto silent = Client("");
  const auto idle = Client(Get("/api/v1/modules"));  // answered, then kept alive idle
  const auto held = Client(Get("/hold"));            // its headers are in: its answer may wait
  ASSERT_TRUE(WaitUntil([&] { return FHeld.size() == 1 && idle->Got("\"modules\""); }));
  // Each turn a tenth of a second goes by and the slow client sends one more header line.
  int64_t closedAt = 0;
  int lines = 0;
  EXPECT_TRUE(WaitUntil([&] {
    FNow += 100;
    slow->Send("X-Line-" + std::to_string(++lines) + ": x\r\n");
    if (!closedAt && slow->Closed()) closedAt = FNow;
    return slow->Closed() && silent->Closed() && idle->Closed();
  }));
  EXPECT_GE(closedAt - start, 10000);
  EXPECT_EQ(slow->Received, "");
  EXPECT_EQ(FRequests, 2);
  EXPECT_TRUE(FHeld[0]->Open());
  FHeld[0]->Respond({200, "text/plain", "late", {}});
  EXPECT_TRUE(WaitUntil([&] { return held->Got("late"); }));
}

// A body over 64 KiB is refused before it is read: the client is still sending it.
TEST_F(HttpLimitsTest, ABodyOver64KiBIsRefusedBeforeItIsRead) {
  const std::string post =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  // The bound itself is taken.
  const std::string most(THttpServer::MAX_BODY, 'x');
  const auto fits =
      Client(post + "Content-Length: " + std::to_string(most.size()) + "\r\n\r\n" + most);
  EXPECT_TRUE(WaitUntil([&] { return fits->Got(most); }));
  EXPECT_EQ(fits->Received.rfind("HTTP/1.1 200", 0), 0u);

  // Announced: refused on its headers alone.
  const auto announced = Client(post + "Content-Length: 65537\r\n\r\n");
  EXPECT_TRUE(WaitUntil([&] { return announced->Closed(); }));
  EXPECT_EQ(announced->Received.rfind("HTTP/1.1 413", 0), 0u) << announced->Received;
  EXPECT_NE(announced->Received.find("body too large"), std::string::npos);

  // Chunks: the connection is closed once they grow past the bound, while more keep coming
  // (the library takes no answer during a body).
  const auto chunked = Client(post + "Transfer-Encoding: chunked\r\n\r\n");
  const std::string chunk = "2000\r\n" + std::string(0x2000, 'y') + "\r\n";
  size_t sent = 0;
  EXPECT_TRUE(WaitUntil([&] {
    if (sent < (4u << 20) && chunked->Send(chunk)) sent += 0x2000;
    return chunked->Closed();
  }));
  EXPECT_EQ(chunked->Received, "");
  EXPECT_LT(sent, 4u << 20);
  EXPECT_EQ(FRequests, 1);
}

}  // namespace
