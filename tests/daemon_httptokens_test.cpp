// The control token the service makes for itself: made once from the kernel's random bytes, kept
// as the service's own file, the same at every start, and made anew once its file is deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "daemon/HttpTokens.h"
#include "platform/Exceptions.h"
#include "support/TempDir.h"

namespace {

TEST(HttpTokens, TheMadeTokenIsKeptAsTheServicesOwnFile) {
  TTempDir folder;
  const std::string path = GeneratedTokenPath(folder.Path());
  EXPECT_EQ(PeekGeneratedToken(folder.Path()), "");  // none yet, and none made by looking
  EXPECT_NE(::access(path.c_str(), F_OK), 0);

  const std::string token = KeepGeneratedToken(folder.Path());
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << token;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFile(path), token + "\n");
  EXPECT_EQ(KeepGeneratedToken(folder.Path()), token);
  EXPECT_EQ(PeekGeneratedToken(folder.Path()), token);

  ASSERT_EQ(::unlink(path.c_str()), 0);
  const std::string fresh = KeepGeneratedToken(folder.Path());
  EXPECT_NE(fresh, token);
  EXPECT_EQ(fresh.size(), 64u);
}

TEST(HttpTokens, AMadeTokenThatCantBeKeptSaysWhatToDo) {
  TTempDir folder;
  const std::string missing = folder.File("none/deeper");
  try {
    KeepGeneratedToken(missing);
    ADD_FAILURE() << "kept";
  } catch (const EConfig& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot keep a control token in " + missing +
                  "/control.token: No such file or directory; name one with [http] token-file, "
                  "or allow-anonymous = true");
  }
}

}  // namespace
