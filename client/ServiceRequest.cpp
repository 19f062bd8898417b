/*
 * Runs one HTTP/1.1 request over a Unix socket with Boost.Asio and Beast, entirely on the thread
 * that calls Run. Run connects, writes the request, then feeds each read piece to the parser and
 * calls arrived after each one. It stops when the message is done, an error is recorded, the time
 * runs out or Stop halts the io_context.
 */
#include "client/ServiceRequest.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using TLocal = asio::local::stream_protocol;
using TErrorCode = boost::system::error_code;

// Complete and Error are written only by handlers on Run's thread. Stopped alone may be set from
// another thread.
struct TServiceRequest::TState {
  asio::io_context Io;
  TLocal::socket Socket{Io};
  std::string SocketPath;
  http::request<http::string_body> Request;
  http::response_parser<http::string_body> Parser;
  boost::beast::flat_buffer Buffer;
  std::function<void()> Arrived;
  bool Complete = false;
  std::string Error;  // why the answer is not complete, once that is known
  std::atomic<bool> Stopped{false};

  void Fail(const std::string& what, const TErrorCode& error) {
    Error = what + ": " + error.message();
  }

  void Connect() {
    // Not inherited by a program the window starts: the loan ends when the window goes.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    TErrorCode error;
    // errno is read at once, before any other call can change it.
    if (fd < 0) return Fail("no socket", TErrorCode(errno, boost::system::system_category()));
    Socket.assign(TLocal(), fd, error);
    // When assign fails the socket has not taken fd, so fd is closed here.
    if (error) {
      ::close(fd);
      return Fail("no socket", error);
    }
    TLocal::endpoint endpoint;
    try {
      // A path too long for a Unix address throws here; the exception becomes the request's error
      // instead of leaving Run.
      endpoint = TLocal::endpoint(SocketPath);
    } catch (const boost::system::system_error& failure) {
      return Fail("no socket at " + SocketPath, failure.code());
    }
    Socket.async_connect(endpoint, [this](const TErrorCode& connected) {
      if (connected) return Fail("could not connect to " + SocketPath, connected);
      http::async_write(Socket, Request, [this](const TErrorCode& written, size_t) {
        if (written) return Fail("the request could not be sent", written);
        Read();
      });
    });
  }

  void Read() {
    // The header may be parsed before the body, so Status can be nonzero while Complete is still
    // false.
    http::async_read_some(Socket, Buffer, Parser, [this](const TErrorCode& read, size_t) {
      if (read) return Fail("the answer broke off", read);
      if (Arrived) Arrived();
      if (Parser.is_done()) {
        Complete = true;
        return;
      }
      // Reading goes on until the parser has the whole message, so an endless stream keeps Run
      // busy until Stop or the timeout.
      Read();
    });
  }
};

TServiceRequest::TServiceRequest(const std::string& socketPath, const std::string& method,
                                 const std::string& path, const std::string* json,
                                 const std::string& agent)
    : F(std::make_unique<TState>()) {
  F->SocketPath = socketPath;
  F->Request.method_string(method);
  F->Request.target(path);
  F->Request.version(11);
  F->Request.set(http::field::host, "localhost");
  if (!agent.empty()) F->Request.set(http::field::user_agent, agent);
  if (json) {
    F->Request.set(http::field::content_type, "application/json");
    F->Request.body() = *json;
  }
  F->Request.prepare_payload();
  // The service is local and trusted; a loan's stream goes on for as long as it is held. (Boost
  // 1.74 takes boost::none for a content length as a limit of 0.)
  F->Parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

TServiceRequest::~TServiceRequest() = default;

void TServiceRequest::Run(long timeoutMs, const std::function<void()>& arrived) {
  F->Arrived = arrived;
  F->Connect();
  if (timeoutMs > 0)
    F->Io.run_for(std::chrono::milliseconds(timeoutMs));
  else
    F->Io.run();
  // An error recorded by a handler takes precedence over the generic reasons below.
  if (F->Complete || !F->Error.empty()) return;
  // Otherwise the io_context ended early, either through Stop or because run_for's limit passed.
  F->Error = F->Stopped ? "stopped" : "no answer within " + std::to_string(timeoutMs) + " ms";
}

void TServiceRequest::Stop() {
  // Stopped is set before Io stops, so that when Run returns it reports "stopped".
  F->Stopped = true;
  F->Io.stop();
}

int TServiceRequest::Status() const {
  return F->Parser.is_header_done() ? static_cast<int>(F->Parser.get().result_int()) : 0;
}

const std::string& TServiceRequest::Body() const {
  return F->Parser.get().body();
}

void TServiceRequest::ClearBody() {
  F->Parser.get().body().clear();
}

TServiceAnswer TServiceRequest::Answer() const {
  // An incomplete answer reports status 0 even when its header came, along with whatever body had
  // arrived.
  if (!F->Complete) return {0, Body(), F->Error};
  return {Status(), Body(), ""};
}
