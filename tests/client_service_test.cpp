// How twinlinkctl and the window find and ask the service: the socket search (including a user
// who may not open the socket), and requests to the real HTTP server.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "client/ServiceClient.h"
#include "client/ServiceSocket.h"
#include "http/HttpServer.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

namespace {

// Answers each request with its method, path, content type ("-" when absent) and body, so a test
// can check exactly what the client sent; "/missing" gives 404 and "/hold" gets no answer, so the
// client's timeout can be tested. mode sets the socket file's permissions.
THttpServer Echo(const std::string& path, mode_t mode = 0660) {
  return THttpServer(ListenLocal(path, mode), [](const THttpRequest& request,
                                                 const std::shared_ptr<THttpExchange>& exchange) {
    if (request.Path == "/hold") return;  // never answered
    exchange->Respond(
        {request.Path == "/missing" ? 404 : 200,
         "application/json",
         request.Method + " " + request.Path + " " +
             (request.Headers.count("content-type") ? request.Headers.at("content-type") : "-") +
             " " + request.Body,
         {}});
  });
}

// Runs a blocking client call on a thread while this thread serves.
template <typename TCall>
auto Served(TCall call) {
  // The client call blocks while the server needs this thread's event loop, so the call runs on
  // its own thread while WaitUntil keeps this one turning.
  auto answer = std::async(std::launch::async, call);
  EXPECT_TRUE(WaitUntil(
      [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      WAIT_MS));
  // get() hands back the answer, or rethrows whatever the call threw.
  return answer.get();
}

TEST(ServiceSocket, FindsTheGivenTheUsersOrTheSystemsSocketInThatOrder) {
  TTempDir folder;
  ::mkdir(folder.File("run").c_str(), 0700);
  ::mkdir(folder.File("run/twinlinkd").c_str(), 0700);
  const std::string user = folder.File("run/twinlinkd/api.sock");
  const std::string system = folder.File("system.sock");
  const std::string xdg = folder.File("run");
  // The user's socket is twinlinkd/api.sock under the given runtime folder; a relative or missing
  // folder yields no path at all.
  EXPECT_EQ(UserServiceSocket(xdg.c_str()), user);
  EXPECT_EQ(UserServiceSocket("relative"), "");
  EXPECT_EQ(UserServiceSocket(nullptr), "");

  // Nothing runs: none, whichever way.
  EXPECT_EQ(FindServiceSocket("", xdg.c_str(), system).State, TSocketState::ssNone);
  {
    // Only the system socket answers, so it is the one found.
    THttpServer systemService = Echo(system);
    EXPECT_EQ(FindServiceSocket("", xdg.c_str(), system).Path, system);
    // Once the user's socket answers too, it wins over the system's.
    THttpServer userService = Echo(user);
    const TServiceSocket found = FindServiceSocket("", xdg.c_str(), system);
    EXPECT_EQ(found.State, TSocketState::ssFound);
    EXPECT_EQ(found.Path, user);
    // Without a runtime folder only the system socket is tried.
    EXPECT_EQ(FindServiceSocket("", nullptr, system).Path, system);
    EXPECT_EQ(FindServiceSocket(folder.File("other.sock"), xdg.c_str(), system).State,
              TSocketState::ssNone);  // a given path is the only one
  }
  // The services are gone; their socket files are left: nothing answers there.
  EXPECT_EQ(FindServiceSocket("", xdg.c_str(), system).State, TSocketState::ssNone);
}

TEST(ServiceSocket, AUserOutsideTheGroupIsToldToJoinIt) {
  TTempDir folder;
  ::chmod(folder.Path().c_str(), 0755);
  const std::string path = folder.File("api.sock");
  // Mode 0660 leaves users outside the owner and group with no access to the socket.
  THttpServer service = Echo(path, 0660);  // root's socket, group root
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  // The child drops to uid and gid 65534, searches, and writes "<state> <error>" into the pipe;
  // exit status 2 means it could not switch users.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because once the user id is dropped setgid would no longer be
    // permitted.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const TServiceSocket found = FindServiceSocket(path, nullptr);
    const std::string report = std::to_string(static_cast<int>(found.State)) + " " + found.Error;
    (void)!::write(pipes[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipes[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Zeroed, with one byte kept spare by the read below.
  char report[512] = "";
  const ssize_t size = ::read(pipes[0], report, sizeof report - 1);
  ::close(pipes[0]);
  ASSERT_EQ(WEXITSTATUS(status), 0) << "could not become nobody";
  ASSERT_GT(size, 0);
  const std::string text(report, static_cast<size_t>(size));
  // The state number written by the child comes first, then the error text.
  EXPECT_EQ(text.substr(0, 2), "2 ");
  EXPECT_NE(text.find("join group twinlink"), std::string::npos) << text;
  EXPECT_NE(text.find(path), std::string::npos) << text;
}

TEST(ServiceClient, AsksOverTheSocketAndSaysWhenNoAnswerCame) {
  TTempDir folder;
  const std::string path = folder.File("api.sock");
  THttpServer service = Echo(path);
  // Get, Post and Put are called on a const client.
  const TServiceClient client(path);

  const TServiceAnswer got = Served([&] { return client.Get("/api/v1/modules", 3000); });
  EXPECT_EQ(got.Status, 200) << got.Error;
  EXPECT_EQ(got.Body, "GET /api/v1/modules - ");
  const TServiceAnswer posted = Served([&] {
    // PathSegment escapes the space and slash; the echoed path shows the server decoded them back.
    return client.Post("/api/v1/modules/" + PathSegment("Boiler room/2") + "/read", "{}", 3000);
  });
  EXPECT_EQ(posted.Body, "POST /api/v1/modules/Boiler room/2/read application/json {}");
  EXPECT_EQ(Served([&] { return client.Put("/x", R"({"name":"A"})", 3000); }).Body,
            R"(PUT /x application/json {"name":"A"})");
  EXPECT_EQ(Served([&] { return client.Get("/missing", 3000); }).Status, 404);

  // A 300 ms limit against a route that never answers: no status and an error.
  const TServiceAnswer held = Served([&] { return client.Get("/hold", 300); });
  EXPECT_EQ(held.Status, 0);
  EXPECT_FALSE(held.Error.empty());
  // Called directly, without Served, because no server runs to be served.
  const TServiceAnswer none = TServiceClient(folder.File("none.sock")).Get("/", 1000);
  EXPECT_EQ(none.Status, 0);
  EXPECT_FALSE(none.Error.empty());
}

TEST(ServiceClient, EncodesAPathSegment) {
  EXPECT_EQ(PathSegment("02:54:4C:01:A0:00"), "02:54:4C:01:A0:00");
  // Space, slash, '?', '#' and '%' are escaped, while the colons in the MAC form above stay as
  // they are.
  EXPECT_EQ(PathSegment("Boiler room/2?#%"), "Boiler%20room%2F2%3F%23%25");
  // A non-ASCII letter is escaped as its UTF-8 bytes.
  EXPECT_EQ(PathSegment("Küche"), "K%C3%BCche");
}

}  // namespace
