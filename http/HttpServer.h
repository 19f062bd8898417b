// HTTP/1.1 for the service's API, served by libmicrohttpd on the Qt event loop of the thread
// that owns the server. The library runs without threads of its own (its external event loop,
// on epoll): a socket notifier on its epoll descriptor and a timer for its connection timeouts
// call MHD_run, so a request handler runs on the same thread as the modules' sessions.
//
// A request reaches the handler with its headers and its whole body. The handler answers then
// or in a later turn of the event loop through its exchange: one response, or a stream (server-
// sent events, a loan) that stays open until the client goes. A waiting exchange is suspended in
// the library meanwhile. A suspended connection does not see its client go, so every open
// stream sends a heartbeat when it has been quiet: a write finds the client gone and the
// exchange's OnClosed runs.
//
// Each listener keeps its THttpLimits: the bound on connections from one address is the
// library's; the server itself counts the event streams, bounds each stream's backlog, closes a
// connection whose request headers are late and, over TCP, refuses a body too large unread.
#pragma once

#include <sys/types.h>

#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/HttpLimits.h"

struct MHD_Connection;
struct MHD_Daemon;
class THttpServer;

struct THttpRequest {
  std::string Method;
  std::string Path;  // as sent, without the query
  std::map<std::string, std::string> Query;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  // Who sent it: the peer's user on a Unix socket (SO_PEERCRED), the client's address on TCP.
  std::optional<uid_t> PeerUid{};
  std::string PeerAddress{};
};

struct THttpResponse {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// One request's answer, held by the handler for as long as it needs.
class THttpExchange {
 public:
  // Runs once, when the exchange ends: its answer sent, or its client gone.
  std::function<void()> OnClosed;

  // The answer; once. Ignored when the client has gone.
  void Respond(THttpResponse response);
  // Status 200 and a body without an end: Send adds to it, Finish ends it. heartbeat is sent
  // whenever the stream was quiet for a beat ("" sends nothing, and a gone client is then seen
  // only at the next Send).
  void StartStream(const std::string& contentType, std::string heartbeat);
  // StartStream for one of the listener's event streams, which it holds a bounded number of:
  // false, and nothing started, when it holds that many already.
  bool StartBoundedStream(const std::string& contentType, std::string heartbeat);
  // Past the listener's backlog, the stream is closed instead.
  void Send(const std::string& data);
  void Finish();
  // The client is still there and the answer is not complete.
  bool Open() const { return FConnection != nullptr; }

 private:
  friend struct THttpCallbacks;
  friend class THttpServer;
  void Resume();
  // Closes the connection without another byte: the stream's client takes too long.
  void Abort();

  THttpServer* FServer = nullptr;
  MHD_Connection* FConnection = nullptr;
  bool FSuspended = false;
  bool FQueued = false;  // the response (or stream) is handed to the library
  std::unique_ptr<THttpResponse> FResponse;
  bool FStreaming = false;
  bool FFinished = false;
  std::string FStreamType;
  std::string FHeartbeat;
  std::string FPending;  // stream data not yet taken by the library
  bool FSentSinceBeat = false;
  bool FAcceptsGzip = false;  // the request's Accept-Encoding takes gzip
  bool FBounded = false;      // one of the listener's counted event streams
  bool FAborted = false;
};

using THttpHandler =
    std::function<void(const THttpRequest&, const std::shared_ptr<THttpExchange>&)>;

class THttpServer {
 public:
  static constexpr size_t MAX_BODY = 64 * 1024;
  static constexpr unsigned MAX_CONNECTIONS = 512;
  // A stream that sent nothing for this long sends its heartbeat. A gone client is seen by the
  // second write after it went: within three beats.
  static constexpr int HEARTBEAT_MS = 250;

  // Serves on listenFd (a listening socket; the server closes it) within limits, timed by
  // steadyMs (milliseconds; empty: the system's steady clock). Throws std::runtime_error when
  // the library refuses.
  THttpServer(int listenFd, THttpHandler handler, THttpLimits limits = {},
              std::function<int64_t()> steadyMs = {});
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

 private:
  friend struct THttpCallbacks;  // the library's callbacks, in HttpServer.cpp
  friend class THttpExchange;
  void Run();
  void Beat();
  // Closes the connections whose request headers are late.
  void CloseLate();
  // Ends a connection from outside the library, which sees it gone at its next run.
  void Shut(MHD_Connection* connection);
  // A resumed connection is taken up by the library's next run, which this brings about.
  void Wake() {
    FWoken = true;
    FTimeout.start(0);
  }

  THttpHandler FHandler;
  THttpLimits FLimits;
  std::function<int64_t()> FNow;
  bool FUnixSocket = false;
  MHD_Daemon* FDaemon = nullptr;
  std::unique_ptr<QSocketNotifier> FNotifier;
  QTimer FTimeout;
  QTimer FHeartbeat;
  bool FWoken = false;                             // Wake was called since the last run began
  std::set<std::shared_ptr<THttpExchange>> FOpen;  // exchanges whose client is still there
  size_t FBoundedStreams = 0;
  // Every connection, with the time its next request's headers are due by while it waits for
  // them.
  std::unordered_map<MHD_Connection*, std::optional<int64_t>> FConnections;
};

// The body's size that the request's Content-Length announces (the library has checked its
// digits): 0 without one, the most a uint64_t holds past that. Over TCP one over MAX_BODY is
// refused on the headers alone.
uint64_t AnnouncedBodySize(const THttpRequest& request);

// Listening sockets for the server. Both throw std::runtime_error with the reason.
// A Unix socket at path (an old socket file there is replaced) with the given mode, and the
// given group when group is not -1.
int ListenLocal(const std::string& path, mode_t mode, gid_t group = static_cast<gid_t>(-1));
// A TCP socket on address:port (port 0: any free one; BoundPort tells which).
int ListenTcp(const std::string& address, uint16_t port);
uint16_t BoundPort(int fd);
