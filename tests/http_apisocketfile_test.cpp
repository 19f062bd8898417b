// Where the service puts its API socket, and that it never takes the socket of one that runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/ServiceSocket.h"
#include "http/ApiSocketFile.h"
#include "http/HttpServer.h"
#include "support/TempDir.h"

namespace {

// A given path wins. Otherwise the runtime folder is used, but only if it is absolute, so
// "relative" is passed over. After that comes a subfolder of the user's runtime folder. With
// neither, root gets SYSTEM_SERVICE_SOCKET and anyone else the empty string.
TEST(ApiSocketFile, GivenThenSystemdsThenTheUsersPlace) {
  struct TRow {
    const char* Given;
    const char* Runtime;
    const char* Xdg;
    std::string Path;
  };
  const TRow rows[] = {
      {"/tmp/x.sock", "/run/twinlinkd", "/run/user/1000", "/tmp/x.sock"},
      {"", "/run/twinlinkd", "/run/user/1000", "/run/twinlinkd/api.sock"},
      {"", nullptr, "/run/user/1000", "/run/user/1000/twinlinkd/api.sock"},
      {"", "relative", "/run/user/1000", "/run/user/1000/twinlinkd/api.sock"},
      {"", nullptr, nullptr, ::geteuid() == 0 ? SYSTEM_SERVICE_SOCKET : ""},
  };
  for (const TRow& row : rows)
    EXPECT_EQ(ApiSocketPath(row.Given, row.Runtime, row.Xdg), row.Path) << row.Given;
}

// Inside the block the file has mode 0660 and a server listens on it. A second TApiSocketFile on
// the same path throws, and the client finds the running service.
TEST(ApiSocketFile, ListensWithGroupModeAndGoesAwayButNeverReplacesARunningService) {
  TTempDir folder;
  const std::string path = folder.File("api.sock");
  {
    TApiSocketFile socket(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    THttpServer server(socket.TakeFd(),
                       [](const THttpRequest&, const std::shared_ptr<THttpExchange>& exchange) {
                         exchange->Respond({200, "text/plain", "", {}});
                       });
    EXPECT_THROW(TApiSocketFile second(path), std::runtime_error);
    EXPECT_EQ(FindServiceSocket(path, nullptr).State, TSocketState::ssFound);
  }
  // Leaving the block removes the socket file.
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  // A socket file left by a service that died is taken over.
  ::close(ListenLocal(path, 0600));
  ASSERT_EQ(::access(path.c_str(), F_OK), 0);
  EXPECT_NO_THROW(TApiSocketFile{path});
}

}  // namespace
