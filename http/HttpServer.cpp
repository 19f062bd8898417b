/*
 * Runs a libmicrohttpd daemon in epoll mode inside the Qt event loop. The daemon's epoll
 * descriptor and a single-shot timer drive Run, and a heartbeat timer sends stream keep-alives and
 * shuts connections whose headers are late. Each request keeps a TRequestState in the library's
 * per-request slot. Once its headers and body are in, the handler gets a shared THttpExchange and
 * may answer later through Respond or a stream. Until then the connection stays suspended. Each
 * answer or streamed chunk resumes it and wakes the server. Free functions open the Unix and TCP
 * listening sockets.
 */
#include "http/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "http/Gzip.h"

namespace {

// Reads errno when it is called. ListenLocal and ListenTcp therefore restore errno after close()
// before calling it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Header names are lowercased, so lookups such as "content-length" match any spelling. Query keys
// keep their case. A repeated key keeps its last value, and a key with no value maps to "".
MHD_Result Collect(void* into, MHD_ValueKind kind, const char* key, const char* value) {
  auto& map = *static_cast<std::map<std::string, std::string>*>(into);
  map[kind == MHD_HEADER_KIND ? Lower(key) : std::string(key)] = value ? value : "";
  return MHD_YES;
}

// Monotonic milliseconds, the default clock for header deadlines. Wall-clock changes do not move
// it.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The peer's user ID on a Unix socket, its address on TCP.
void Peer(MHD_Connection* connection, THttpRequest& request) {
  // A missing address is treated as a Unix socket. If SO_PEERCRED fails, PeerUid stays empty, and
  // THttpOrigins then names the request as TCP with an empty address.
  const MHD_ConnectionInfo* client =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const sockaddr* address = client ? client->client_addr : nullptr;
  if (!address || address->sa_family == AF_UNIX) {
    const MHD_ConnectionInfo* socket =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (socket && ::getsockopt(socket->connect_fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
      request.PeerUid = peer.uid;
    return;
  }
  // Any other address family leaves PeerAddress empty.
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  request.PeerAddress = text;
}

}  // namespace

// One request from its first header to its completion.
struct TRequestState {
  THttpRequest Request;
  // Set when the body exceeds MAX_BODY. The request is then answered 413 and never reaches the
  // handler.
  bool TooLarge = false;
  // Created once, when the request is complete. The handler shares it and may hold it after
  // Completed deletes this state.
  std::shared_ptr<THttpExchange> Exchange;
};

struct THttpCallbacks {
  static constexpr size_t MAX_BODY = THttpServer::MAX_BODY;

  // The library calls this several times per request. The first call has headers only and an empty
  // slot. Next comes one call per body chunk, with uploadSize non-zero. Then one call with
  // uploadSize zero once the body is complete. It is called again each time a suspended connection
  // is resumed.
  static MHD_Result Access(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* upload, size_t* uploadSize,
                           void** slot) {
    auto& server = *static_cast<THttpServer*>(self);
    auto* state = static_cast<TRequestState*>(*slot);
    if (!state) {
      // Clearing the deadline stops CloseLate from shutting a connection whose headers have
      // arrived. Completed sets a new deadline for a kept-alive connection's next request.
      server.FConnections[connection].reset();  // its headers are in
      state = new TRequestState;
      *slot = state;
      state->Request.Method = method;
      state->Request.Path = url;
      MHD_get_connection_values(connection, MHD_HEADER_KIND, Collect, &state->Request.Headers);
      MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, Collect, &state->Request.Query);
      Peer(connection, state->Request);
      // Over TCP a body announced larger than the bound is refused before a byte of it is read.
      state->TooLarge = !server.FUnixSocket && AnnouncedBodySize(state->Request) > MAX_BODY;
      // Returning without an exchange lets the library go on to read the body.
      if (!state->TooLarge) return MHD_YES;
    } else if (*uploadSize) {
      if (state->Request.Body.size() + *uploadSize > MAX_BODY) {
        // Over TCP, chunks that grow past the bound close the connection at once: the library
        // takes no answer while a body comes in. On a Unix socket a body too large is read to
        // its end and then refused: there the library's early answer, which shuts the
        // socket's reading side, fails the client's sending before it reads the answer.
        if (!server.FUnixSocket) return MHD_NO;
        state->TooLarge = true;
      } else {
        state->Request.Body.append(upload, *uploadSize);
      }
      *uploadSize = 0;
      return MHD_YES;
    }
    // Reached only when the body is complete or was refused at the headers. The handler therefore
    // runs once per request, and the exchange stays in FOpen until Completed.
    if (!state->Exchange) {
      state->Exchange = std::make_shared<THttpExchange>();
      state->Exchange->FServer = &server;
      state->Exchange->FConnection = connection;
      if (const auto accepted = state->Request.Headers.find("accept-encoding");
          accepted != state->Request.Headers.end())
        state->Exchange->FAcceptsGzip = AcceptsGzip(accepted->second);
      server.FOpen.insert(state->Exchange);
      if (state->TooLarge)
        state->Exchange->Respond({413, "application/json", R"({"error":"body too large"})", {}});
      else
        server.FHandler(state->Request, state->Exchange);
    }
    THttpExchange& exchange = *state->Exchange;
    // Once the response is queued, later calls after resumes have nothing to do. The library sends
    // the answer, or pulls the stream through StreamRead.
    if (exchange.FQueued) return MHD_YES;
    // The handler may have answered during its own call, in which case the response is queued in
    // this same pass.
    if (exchange.FResponse || exchange.FStreaming) return Queue(connection, exchange);
    // Otherwise the connection sleeps until Respond or StartStream resumes it, and the library
    // then calls Access again.
    MHD_suspend_connection(connection);
    exchange.FSuspended = true;
    return MHD_YES;
  }

  // For a stream, builds a response of unknown size whose data StreamRead pulls in blocks of up to
  // 4096 bytes. For a plain answer, copies the body, gzipped when the client accepts gzip and the
  // body has at least GZIP_FROM_BYTES.
  static MHD_Result Queue(MHD_Connection* connection, THttpExchange& exchange) {
    exchange.FQueued = true;
    MHD_Response* response = nullptr;
    int status = MHD_HTTP_OK;
    if (exchange.FStreaming) {
      response =
          MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, StreamRead, &exchange, nullptr);
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, exchange.FStreamType.c_str());
      MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    } else {
      const THttpResponse& answer = *exchange.FResponse;
      status = answer.Status;
      std::optional<std::string> gzipped;
      if (exchange.FAcceptsGzip && answer.Body.size() >= GZIP_FROM_BYTES)
        gzipped = Gzip(answer.Body);
      // If Gzip fails, the plain body goes out without Content-Encoding.
      const std::string& body = gzipped ? *gzipped : answer.Body;
      response = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                 MHD_RESPMEM_MUST_COPY);
      if (response && gzipped)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
      // Every buffered answer carries Vary, compressed or not, because its body depends on
      // Accept-Encoding.
      if (response) MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, "Accept-Encoding");
      if (!answer.ContentType.empty())
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
      for (const auto& [name, value] : answer.Headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    // A response the library could not create fails the connection.
    if (!response) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // MHD_queue_response holds its own reference to the response, so this one can be released
    // here.
    MHD_destroy_response(response);
    return queued;
  }

  // Pending data goes out first, even after Finish, so a finished stream drains before it ends. An
  // aborted stream ends with an error at once. With nothing pending, the connection is suspended
  // and 0 returned, and Send or Finish resumes it.
  static ssize_t StreamRead(void* self, uint64_t, char* buffer, size_t max) {
    auto& exchange = *static_cast<THttpExchange*>(self);
    if (exchange.FAborted) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (!exchange.FPending.empty()) {
      const size_t count = std::min(max, exchange.FPending.size());
      std::memcpy(buffer, exchange.FPending.data(), count);
      exchange.FPending.erase(0, count);
      return static_cast<ssize_t>(count);
    }
    // Completed clears FConnection. Without a connection there is nothing to suspend, so the
    // stream ends.
    if (exchange.FFinished || !exchange.FConnection) return MHD_CONTENT_READER_END_OF_STREAM;
    MHD_suspend_connection(exchange.FConnection);
    exchange.FSuspended = true;
    return 0;
  }

  // Runs once per request as the library finishes it, whether it succeeded or not. It deletes the
  // request state and detaches the exchange, so later Respond, Send or Resume calls on it do
  // nothing.
  static void Completed(void* self, MHD_Connection* connection, void** slot,
                        MHD_RequestTerminationCode code) {
    auto& server = *static_cast<THttpServer*>(self);
    std::unique_ptr<TRequestState> state(static_cast<TRequestState*>(*slot));
    *slot = nullptr;
    // A connection kept alive waits for the next request's headers from now on.
    if (const auto kept = server.FConnections.find(connection);
        kept != server.FConnections.end() && code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
      kept->second = server.FNow() + server.FLimits.HeadersMs;
    if (!state || !state->Exchange) return;
    const std::shared_ptr<THttpExchange> exchange = state->Exchange;
    exchange->FConnection = nullptr;
    exchange->FSuspended = false;
    // Frees the place among the EventStreams that StartBoundedStream took.
    if (exchange->FBounded) --server.FBoundedStreams;
    server.FOpen.erase(exchange);
    // OnClosed is moved out before it runs, so it fires at most once, and the exchange no longer
    // holds it during the call.
    if (auto closed = std::move(exchange->OnClosed)) closed();
  }

  // Gives each new connection a header deadline HeadersMs after its start, and forgets the
  // connection when it closes. An empty deadline means none applies now.
  static void Connection(void* self, MHD_Connection* connection, void**,
                         MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<THttpServer*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
      server.FConnections[connection] = server.FNow() + server.FLimits.HeadersMs;
    else
      server.FConnections.erase(connection);
  }
};

// Does nothing once the connection is gone or an answer or stream has already started, so the
// first answer wins.
void THttpExchange::Respond(THttpResponse response) {
  if (!FConnection || FQueued || FResponse || FStreaming) return;
  FResponse = std::make_unique<THttpResponse>(std::move(response));
  Resume();
}

// The heartbeat text is what Beat sends after a quiet interval. An empty text sends none.
void THttpExchange::StartStream(const std::string& contentType, std::string heartbeat) {
  if (!FConnection || FQueued || FResponse || FStreaming) return;
  FStreaming = true;
  FStreamType = contentType;
  FHeartbeat = std::move(heartbeat);
  Resume();
}

// Returns true when nothing can start, so false means only that the EventStreams limit was
// reached, for the caller's 503. For example, with EventStreams 64 and 64 bounded streams open,
// the 65th gets false. A limit of 0 never refuses.
bool THttpExchange::StartBoundedStream(const std::string& contentType, std::string heartbeat) {
  if (!FConnection || FQueued || FResponse || FStreaming) return true;  // nothing to start
  const unsigned most = FServer->FLimits.EventStreams;
  if (most && FServer->FBoundedStreams >= most) return false;
  FBounded = true;
  ++FServer->FBoundedStreams;
  StartStream(contentType, std::move(heartbeat));
  return true;
}

// Marks the stream as active, which spares the next heartbeat. Unread data over StreamBacklog
// aborts the stream. With the default 1 MiB, a client that stops reading is cut off once 1048577
// bytes are waiting.
void THttpExchange::Send(const std::string& data) {
  if (!FConnection || !FStreaming || FFinished) return;
  FPending += data;
  FSentSinceBeat = true;
  if (FPending.size() > FServer->FLimits.StreamBacklog) return Abort();
  Resume();
}

// Drops pending data and shuts the socket both ways. The library then fails the connection and
// calls Completed, while StreamRead reports an error.
void THttpExchange::Abort() {
  FFinished = true;
  FAborted = true;
  std::string().swap(FPending);
  FServer->Shut(FConnection);
  Resume();
  FServer->Wake();
}

// StreamRead ends the stream once the pending data has been sent.
void THttpExchange::Finish() {
  if (!FConnection || !FStreaming) return;
  FFinished = true;
  Resume();
}

// Only a suspended connection is resumed. The server is woken so the resumed connection is taken
// up promptly.
void THttpExchange::Resume() {
  if (!FConnection || !FSuspended) return;
  FSuspended = false;
  MHD_resume_connection(FConnection);
  FServer->Wake();
}

// An empty steadyMs uses steady_clock. The library takes ownership of listenFd, and on a failed
// start the descriptor is closed here.
THttpServer::THttpServer(int listenFd, THttpHandler handler, THttpLimits limits,
                         std::function<int64_t()> steadyMs)
    : FHandler(std::move(handler)),
      FLimits(limits),
      FNow(steadyMs ? std::move(steadyMs) : SteadyMs) {
  // Sets a 60 s idle timeout, the MAX_CONNECTIONS cap, and the per-address cap from PerAddress,
  // where 0 means no cap.
  FDaemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, &THttpCallbacks::Access, this,
      MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_NOTIFY_COMPLETED, &THttpCallbacks::Completed,
      this, MHD_OPTION_NOTIFY_CONNECTION, &THttpCallbacks::Connection, this,
      MHD_OPTION_CONNECTION_LIMIT, MAX_CONNECTIONS, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      FLimits.PerAddress, MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  // This choice sets the body-size policy in Access: on a Unix socket an oversize body is read to
  // its end before it is refused.
  FUnixSocket = ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &size) == 0 &&
                bound.ss_family == AF_UNIX;
  if (!FDaemon) {
    ::close(listenFd);
    throw std::runtime_error("the HTTP server could not start");
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(FDaemon, MHD_DAEMON_INFO_EPOLL_FD);
  // The epoll descriptor becoming readable runs the daemon, and the single-shot timer covers the
  // library's own time-outs.
  FNotifier = std::make_unique<QSocketNotifier>(info->epoll_fd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Run(); });
  FTimeout.setSingleShot(true);
  QObject::connect(&FTimeout, &QTimer::timeout, [this] { Run(); });
  // Beat and CloseLate run every HEARTBEAT_MS, so header deadlines are checked only at that
  // granularity.
  FHeartbeat.setInterval(HEARTBEAT_MS);
  QObject::connect(&FHeartbeat, &QTimer::timeout, [this] {
    Beat();
    CloseLate();
  });
  FHeartbeat.start();
}

THttpServer::~THttpServer() {
  // Notifier and timers stop first, so Run, Beat and CloseLate cannot fire during teardown.
  FNotifier.reset();
  FTimeout.stop();
  FHeartbeat.stop();
  // The library must not be stopped with connections suspended.
  for (const auto& exchange : std::set(FOpen)) {
    exchange->OnClosed = nullptr;
    exchange->FFinished = true;
    exchange->Resume();
  }
  MHD_stop_daemon(FDaemon);
}

void THttpServer::Run() {
  // Cleared before MHD_run, so only wakes from inside this run are seen below.
  FWoken = false;
  MHD_run(FDaemon);
  // For example, if the library asks for 250 ms the timer is set to 250. A longer wait is capped
  // at 60000 ms. With no time-out the timer stops and only the descriptor wakes the daemon.
  MHD_UNSIGNED_LONG_LONG wait = 0;
  // A connection resumed by a handler inside this run (a command's change sent to the event
  // streams) is taken up only by the next run: its wake must not give way to a long time-out.
  if (FWoken)
    FTimeout.start(0);
  else if (MHD_get_timeout(FDaemon, &wait) == MHD_YES)
    FTimeout.start(static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(wait, 60000)));
  else
    FTimeout.stop();
}

// A stream that sent nothing since the last beat gets its heartbeat. One that did send only has
// its flag cleared, so a heartbeat follows at least one full quiet interval.
void THttpServer::Beat() {
  for (const auto& exchange : std::set(FOpen)) {
    if (!exchange->FStreaming || exchange->FFinished) continue;
    if (!exchange->FSentSinceBeat && !exchange->FHeartbeat.empty())
      exchange->Send(exchange->FHeartbeat);
    exchange->FSentSinceBeat = false;
  }
}

// Shuts each connection whose header deadline has passed and clears the deadline, so it is shut
// only once. For example, with HeadersMs 10000 and a connection opened at t=0 whose headers never
// complete, the first beat at or after t=10000 shuts it.
void THttpServer::CloseLate() {
  const int64_t now = FNow();
  bool closed = false;
  for (auto& [connection, due] : FConnections)
    if (due && *due <= now) {
      Shut(connection);
      due.reset();
      closed = true;
    }
  if (closed) Wake();
}

// Uses shutdown rather than close, so the descriptor stays with the library, which sees the dead
// socket and cleans up in its own run.
void THttpServer::Shut(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info) ::shutdown(info->connect_fd, SHUT_RDWR);
}

// A missing or unparsable header gives 0. Parsing stops at the first non-digit, so "12abc" gives
// 12. Too many digits give the largest uint64_t.
uint64_t AnnouncedBodySize(const THttpRequest& request) {
  const auto length = request.Headers.find("content-length");
  if (length == request.Headers.end()) return 0;
  uint64_t size = 0;
  const std::string& text = length->second;
  if (std::from_chars(text.data(), text.data() + text.size(), size).ec ==
      std::errc::result_out_of_range)
    return std::numeric_limits<uint64_t>::max();
  return size;
}

int ListenLocal(const std::string& path, mode_t mode, gid_t group) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so on Linux's 108-byte sun_path the path may
  // have at most 107 characters.
  if (path.empty() || path.size() >= sizeof address.sun_path)
    throw std::runtime_error("'" + path + "' can't be a socket's path (1 to " +
                             std::to_string(sizeof address.sun_path - 1) + " characters)");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat old {};
  // A leftover socket file is removed before bind, but any other kind of file there is refused
  // rather than deleted.
  if (::lstat(path.c_str(), &old) == 0) {
    if (!S_ISSOCK(old.st_mode)) throw std::runtime_error(path + " exists and is not a socket");
    ::unlink(path.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) Fail("socket");
  // Mode and group are set after bind creates the file. A failure at any step closes the socket
  // and reports that step's errno.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), mode) != 0 ||
      (group != static_cast<gid_t>(-1) && ::chown(path.c_str(), static_cast<uid_t>(-1), group)) ||
      ::listen(fd, SOMAXCONN) != 0) {
    // Saved because close() may change errno before Fail reads it.
    const int error = errno;
    ::close(fd);
    errno = error;
    Fail(path);
  }
  return fd;
}

// Listens on IPv4 only. SO_REUSEADDR lets a restarted service bind the port while old connections
// linger in TIME_WAIT. Port 0 lets the kernel choose the port.
int ListenTcp(const std::string& address, uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1)
    throw std::runtime_error("'" + address + "' is not a dotted IPv4 address");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) Fail("socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    Fail(address + ":" + std::to_string(port));
  }
  return fd;
}

// Reads the port actually bound, for example after ListenTcp with port 0. Returns 0 when
// getsockname fails.
uint16_t BoundPort(int fd) {
  sockaddr_in at{};
  socklen_t size = sizeof at;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) return 0;
  return ntohs(at.sin_port);
}
