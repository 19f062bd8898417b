// The service's HTTP server on the test's event loop, asked by a real client (curl) over a Unix
// socket and over loopback TCP: answers given at once and later, bodies, limits, and streams that
// notice their client going.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTimer>

#include "http/Gzip.h"
#include "http/HttpServer.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

namespace {

// Outcome of one curl run, split from its standard output: the status and content type come from
// the write-out that Curl appends after the body.
struct TCurl {
  int Status = 0;
  std::string Body;
  std::string ContentType;
};

// Every test here sets FHandler before calling Serve(). The server's callback records the request
// in FRequests, then passes it and its exchange to FHandler.
class HttpServerTest : public ::testing::Test {
 protected:
  // Call only after FHandler is assigned: the callback invokes FHandler directly, and an empty
  // std::function throws std::bad_function_call on the first request.
  void Serve() {
    FServer = std::make_unique<THttpServer>(
        ListenLocal(FSocket, 0660),
        [this](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          // Keeps a copy of every request, so tests can check its method, path, query, headers and
          // peer after curl has finished.
          FRequests.push_back(request);
          FHandler(request, exchange);
        });
  }

  // curl with args, waited for on the event loop (bounded).
  TCurl Curl(const QStringList& args, int timeoutMs = 5000) {
    // WaitUntil keeps the event loop turning while curl runs, so the server in this same process
    // can accept and answer it.
    QProcess curl;
    // "-o -" puts the body on stdout, and -w appends a newline plus "status content-type". The
    // last line is therefore always the write-out, and --max-time bounds curl itself.
    curl.start("curl",
               QStringList{"-s", "-o", "-", "-w", "\n%{http_code} %{content_type}", "--max-time",
                           "5", "--unix-socket", QString::fromStdString(FSocket)} +
                   args);
    EXPECT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }, timeoutMs));
    const std::string out = curl.readAllStandardOutput().toStdString();
    TCurl result;
    // rfind takes the newline that -w added, so a body with newlines of its own stays whole. For
    // example, "{\"got\":\"on\"}\n200 application/json" splits into that body and the tail "200
    // application/json".
    const size_t split = out.rfind('\n');
    result.Body = out.substr(0, split);
    const std::string tail = out.substr(split + 1);
    // atoi reads only the leading digits of the tail, 200, and stops at the space.
    result.Status = std::atoi(tail.c_str());
    if (const size_t space = tail.find(' '); space != std::string::npos)
      result.ContentType = tail.substr(space + 1);
    return result;
  }

  // Members initialize in declaration order, so the folder exists before FSocket is built from it.
  // FServer is declared last, so it is destroyed first, while its socket's folder still exists.
  TTempDir FFolder;
  std::string FSocket = FFolder.File("api.sock");
  std::function<void(const THttpRequest&, const std::shared_ptr<THttpExchange>&)> FHandler;
  std::vector<THttpRequest> FRequests;
  std::unique_ptr<THttpServer> FServer;
};

TEST_F(HttpServerTest, AnswersOverTheUnixSocketWithHeadersQueryAndBody) {
  FHandler = [](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
    // Answers 404 only for /missing. Every other path gets 200 with the body echoed in JSON and
    // the method echoed in an extra header.
    exchange->Respond({request.Path == "/missing" ? 404 : 200,
                       "application/json",
                       R"({"got":")" + request.Body + "\"}",
                       {{"X-Seen", request.Method}}});
  };
  Serve();
  // The socket file must exist once the server is built, and it must carry the 0660 mode given to
  // ListenLocal; the 0777 mask keeps only the permission bits.
  struct stat info {};
  ASSERT_EQ(::stat(FSocket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);

  const TCurl post = Curl({"-X", "POST", "-H", "Content-Type: application/json", "-H",
                           "Origin: http://example.org", "--data", "on",
                           "http://localhost/api/v1/modules/a?alias=x&port=2"});
  EXPECT_EQ(post.Status, 200);
  EXPECT_EQ(post.Body, R"({"got":"on"})");
  EXPECT_EQ(post.ContentType, "application/json");
  ASSERT_EQ(FRequests.size(), 1u);
  EXPECT_EQ(FRequests[0].Method, "POST");
  EXPECT_EQ(FRequests[0].Path, "/api/v1/modules/a");
  // The query string arrives parsed into a map: "alias=x&port=2" gives two entries.
  EXPECT_EQ(FRequests[0].Query,
            (std::map<std::string, std::string>{{"alias", "x"}, {"port", "2"}}));
  // curl sent "Content-Type" and "Origin", yet the headers are found under lower-case names.
  EXPECT_EQ(FRequests[0].Headers.at("content-type"), "application/json");
  EXPECT_EQ(FRequests[0].Headers.at("origin"), "http://example.org");
  // Who is at the other end: the peer's user on the Unix socket.
  EXPECT_EQ(FRequests[0].PeerUid, getuid());
  // A Unix-socket peer has no address; only its uid is filled in.
  EXPECT_EQ(FRequests[0].PeerAddress, "");

  EXPECT_EQ(Curl({"http://localhost/missing"}).Status, 404);
  // A body one byte over THttpServer::MAX_BODY draws 413. --data-binary with @file sends the
  // file's bytes unchanged.
  WriteFile(FFolder.File("big"), std::string(THttpServer::MAX_BODY + 1, 'x'));
  EXPECT_EQ(Curl({"-X", "POST", "--data-binary", "@" + QString::fromStdString(FFolder.File("big")),
                  "http://localhost/big"})
                .Status,
            413);
}

TEST_F(HttpServerTest, ALaterAnswerHoldsNoOtherRequestBack) {
  std::shared_ptr<THttpExchange> held;
  FHandler = [&](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
    if (request.Path == "/slow") {
      // Keeping the shared_ptr and returning without Respond leaves this request open after the
      // handler returns.
      held = exchange;
      return;
    }
    exchange->Respond({200, "text/plain", "quick", {}});
  };
  Serve();
  QProcess slow;
  slow.start("curl", {"-s", "--max-time", "5", "--unix-socket", QString::fromStdString(FSocket),
                      "http://localhost/slow"});
  // Waiting until /slow is held makes /fast arrive while /slow is still open.
  ASSERT_TRUE(WaitUntil([&] { return held != nullptr; }));
  EXPECT_EQ(Curl({"http://localhost/fast"}).Body, "quick");
  // The slow client still running after /fast was answered shows that a pending exchange does not
  // block others.
  EXPECT_EQ(slow.state(), QProcess::Running);
  // Respond works from outside the handler; its status, 202 here, and body reach the waiting
  // client.
  held->Respond({202, "text/plain", "late", {}});
  ASSERT_TRUE(WaitUntil([&] { return slow.state() == QProcess::NotRunning; }));
  EXPECT_EQ(slow.readAllStandardOutput().toStdString(), "late");
  // Once answered, the exchange reports itself closed.
  EXPECT_FALSE(held->Open());
}

TEST_F(HttpServerTest, StreamsUntilTheClientGoesAndThenSaysSo) {
  std::shared_ptr<THttpExchange> stream;
  bool closed = false;
  FHandler = [&](const THttpRequest&, const std::shared_ptr<THttpExchange>& exchange) {
    stream = exchange;
    // OnClosed is set before the stream starts, so a client leaving at any point afterwards is
    // noticed.
    exchange->OnClosed = [&] { closed = true; };
    exchange->StartStream("text/event-stream", ":\n\n");
    exchange->Send("event: module\ndata: 1\n\n");
  };
  Serve();
  QProcess client;
  // -N turns off curl's output buffering, so each chunk reaches stdout as it arrives.
  client.start("curl", {"-s", "-N", "--unix-socket", QString::fromStdString(FSocket),
                        "http://localhost/api/v1/events"});
  // The second event is sent only after the first has reached curl's output.
  ASSERT_TRUE(WaitUntil([&] { return client.bytesAvailable() >= 22; }));
  stream->Send("event: module\ndata: 2\n\n");
  ASSERT_TRUE(WaitUntil([&] { return client.bytesAvailable() >= 44; }));
  EXPECT_EQ(client.readAllStandardOutput().toStdString(),
            "event: module\ndata: 1\n\nevent: module\ndata: 2\n\n");
  // A heartbeat while nothing is sent.
  ASSERT_TRUE(WaitUntil([&] { return client.bytesAvailable() >= 3; }));
  EXPECT_EQ(client.readAllStandardOutput().toStdString().substr(0, 3), ":\n\n");

  // Killing curl drops the connection. The exchange must then call OnClosed, report itself not
  // Open, and ignore further Send calls.
  client.kill();
  client.waitForFinished(2000);
  EXPECT_TRUE(WaitUntil([&] { return closed; }));
  EXPECT_FALSE(stream->Open());
  stream->Send("after\n");  // harmless
}

// A command that waits for its module (a power cycle: many seconds) holds no event stream back,
// on either kind of socket.
TEST_F(HttpServerTest, AStreamGoesOnWhileAnotherAnswerWaits) {
  // Each pass builds its own listener and server inside the loop body, so they are destroyed
  // before the next pass. The fixture's FServer is never started here, so FSocket is free for the
  // Unix pass.
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "unix");
    std::shared_ptr<THttpExchange> stream, held;
    // Port 0 lets the system choose a free port, and BoundPort reads the chosen one back for the
    // URL.
    const int fd = tcp ? ListenTcp("127.0.0.1", 0) : ListenLocal(FSocket, 0660);
    const QString base =
        tcp ? QString("http://127.0.0.1:%1").arg(BoundPort(fd)) : "http://localhost";
    const QStringList via =
        tcp ? QStringList{} : QStringList{"--unix-socket", QString::fromStdString(FSocket)};
    THttpServer server(
        fd, [&](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          if (request.Path == "/slow") {
            held = exchange;
            // Sending on one exchange from inside another request's handler. The first line the
            // loop below expects is this "taken\n".
            stream->Send("taken\n");  // from inside the library's run, as a module's change may
            return;
          }
          stream = exchange;
          exchange->StartStream("text/event-stream", "");
        });
    QProcess client;
    client.start("curl", QStringList{"-s", "-N"} + via + QStringList{base + "/api/v1/events"});
    // The stream must be set before /slow is sent, because the /slow handler dereferences it.
    ASSERT_TRUE(WaitUntil([&] { return stream != nullptr; }));
    QProcess slow;
    slow.start("curl", QStringList{"-s", "--max-time", "5", "-X", "POST", "-H",
                                   "Content-Type: application/json", "--data", "{}"} +
                           via + QStringList{base + "/slow"});
    ASSERT_TRUE(WaitUntil([&] { return held != nullptr; }));
    // "taken\n" was already sent by the handler, so only the later lines are sent here. Each line
    // is read once curl has a whole line.
    for (const std::string data : {"taken\n", "one\n", "two\n"}) {
      if (data != "taken\n") stream->Send(data);
      EXPECT_TRUE(WaitUntil([&] { return client.canReadLine(); })) << data;
      EXPECT_EQ(client.readLine().toStdString(), data);
    }
    // Answering only after all three lines arrived shows that the stream ran while the command
    // waited.
    held->Respond({200, "text/plain", "late", {}});
    ASSERT_TRUE(WaitUntil([&] { return slow.state() == QProcess::NotRunning; }));
    client.kill();
    client.waitForFinished(2000);
  }
}

TEST_F(HttpServerTest, ServesLoopbackTcpOnAnyFreePort) {
  const int fd = ListenTcp("127.0.0.1", 0);
  const uint16_t port = BoundPort(fd);
  ASSERT_NE(port, 0);
  std::vector<THttpRequest> requests;
  THttpServer server(fd, [&](const THttpRequest& request,
                             const std::shared_ptr<THttpExchange>& exchange) {
    requests.push_back(request);
    exchange->Respond(
        {200, "text/plain", request.Headers.count("host") ? request.Headers.at("host") : "", {}});
  });
  QProcess curl;
  curl.start("curl", {"-s", "--max-time", "5", QString("http://127.0.0.1:%1/").arg(port)});
  ASSERT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }));
  EXPECT_EQ(curl.readAllStandardOutput().toStdString(),
            QString("127.0.0.1:%1").arg(port).toStdString());
  ASSERT_EQ(requests.size(), 1u);  // the client's address on TCP, no user
  EXPECT_EQ(requests[0].PeerAddress, "127.0.0.1");
  EXPECT_FALSE(requests[0].PeerUid);
  // The port is still bound by this server's fd, so a second bind fails with an exception.
  EXPECT_THROW(ListenTcp("127.0.0.1", port), std::runtime_error);  // taken
  // Given the name "localhost" rather than a numeric address, ListenTcp throws.
  EXPECT_THROW(ListenTcp("localhost", 0), std::runtime_error);
}

TEST(HttpListen, RefusesToReplaceWhatIsNotASocket) {
  TTempDir folder;
  WriteFile(folder.File("file"), "keep");
  EXPECT_THROW(ListenLocal(folder.File("file"), 0660), std::runtime_error);
  // The refusal leaves the existing file and its content in place.
  EXPECT_EQ(ReadFile(folder.File("file")), "keep");
  // The path is longer than a Unix socket address can hold (sun_path is 108 bytes on Linux), so it
  // is refused.
  EXPECT_THROW(ListenLocal(folder.File(std::string(120, 'x')), 0660), std::runtime_error);
}

}  // namespace

namespace {

TEST(HttpGzip, TakenOnlyWhenTheClientAsksWithAQualityAboveZero) {
  // The rows cover several rules: matching ignores case, "*" counts, q=0 or an unreadable q
  // refuses, blanks around items are ignored, and other codings alone refuse.
  const std::pair<const char*, bool> rows[] = {
      {"gzip", true}, {"deflate, gzip;q=0.5", true}, {"GZIP", true},
      {"*", true},    {"gzip;q=0", false},           {"deflate, br", false},
      {"", false},    {"gzip;q=nonsense", false},    {" identity , gzip ", true},
  };
  for (const auto& [header, taken] : rows) EXPECT_EQ(AcceptsGzip(header), taken) << header;
}

TEST_F(HttpServerTest, ALargeAnswerGoesCompressedToAClientThatAsks) {
  // Four times the threshold of one repeated letter is both large enough to compress and
  // compresses far below a tenth.
  const std::string large(4 * GZIP_FROM_BYTES, 'm');
  FHandler = [&](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
    exchange->Respond({200, "application/json", request.Path == "/small" ? "{}" : large, {}});
  };
  Serve();
  // curl --compressed asks for it and inflates what comes: the body is whole again.
  EXPECT_EQ(Curl({"--compressed", "http://localhost/large"}).Body, large);
  // What went over the wire: gzip's header and far fewer bytes; none for a client that didn't ask
  // or an answer too short to be worth it.
  const auto wire = [&](const QStringList& args) {
    // -D rewrites the headers file on every call, so each check reads the latest response's
    // headers.
    return Curl(QStringList{"-D", QString::fromStdString(FFolder.File("headers"))} + args);
  };
  const TCurl raw = wire({"-H", "Accept-Encoding: gzip", "http://localhost/large"});
  EXPECT_LT(raw.Body.size(), large.size() / 10);
  // 0x1f 0x8b are the two magic bytes that start every gzip stream (RFC 1952).
  EXPECT_EQ(raw.Body.substr(0, 2), "\x1f\x8b");
  EXPECT_NE(ReadFile(FFolder.File("headers")).find("Content-Encoding: gzip"), std::string::npos);
  EXPECT_EQ(wire({"http://localhost/large"}).Body, large);
  EXPECT_EQ(ReadFile(FFolder.File("headers")).find("Content-Encoding"), std::string::npos);
  // "{}" is below GZIP_FROM_BYTES, so it goes uncompressed even when the client asks for gzip.
  EXPECT_EQ(wire({"-H", "Accept-Encoding: gzip", "http://localhost/small"}).Body, "{}");
}

}  // namespace
