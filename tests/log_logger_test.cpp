#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <regex>

#include "log/Logger.h"
#include "platform/Exceptions.h"
#include "support/TempDir.h"

namespace {

// Lines are checked under LC_TIME=C, whose long time format is HH:MM:SS.
class Logger : public testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_TIME, "C"); }
  TTempDir Folder;
  std::string Path = Folder.File("twinlink.log");
};

const char kTime[] = "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]";

TEST_F(Logger, WritesTaggedLinesWithCrLf) {
  std::unique_ptr<TLogger> log(OpenEventLog(Path));
  log->Log("Connecting", llInfo);
  log->SetAddress("192.168.1.50");
  log->Log("Socket error 10061", llError);
  log->Log("Application can't be terminanted. Relay in reset mode.", llWarning);
  log->Log("", llInfo);

  const std::string text = ReadFile(Path);
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  const auto lines = SplitCrLf(text);
  ASSERT_EQ(lines.size(), 4u);
  const std::string t(kTime);
  const char* const expected[] = {
      "\\(II\\) TIME 0\\.0\\.0\\.0: Connecting",
      "\\(EE\\) TIME 192\\.168\\.1\\.50: Socket error 10061",
      "\\(WW\\) TIME 192\\.168\\.1\\.50: Application can't be terminanted\\. Relay in reset "
      "mode\\.",
      "\\(II\\) TIME 192\\.168\\.1\\.50: ",
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string pattern = expected[i];
    pattern.replace(pattern.find("TIME"), 4, t);
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(pattern))) << lines[i];
  }
  EXPECT_EQ(log->Address(), "192.168.1.50");
}

TEST_F(Logger, CreatesAMissingFileEmpty) {
  std::unique_ptr<TLogger> log(OpenEventLog(Path));
  EXPECT_EQ(ReadFile(Path), "");
  log->Log("first", llInfo);
  EXPECT_EQ(SplitCrLf(ReadFile(Path)).size(), 1u);
}

TEST_F(Logger, AppendsAfterOldContentEvenWithoutItsLineEnd) {
  WriteFile(Path, "(II) 10:00:00 0.0.0.0: old\r\nhalf a line");
  {
    std::unique_ptr<TLogger> log(OpenEventLog(Path));
    log->Log("new", llInfo);
  }
  const std::string text = ReadFile(Path);
  EXPECT_EQ(text.rfind("(II) 10:00:00 0.0.0.0: old\r\nhalf a line(II) ", 0), 0u) << text;
  EXPECT_TRUE(
      std::regex_match(text.substr(44), std::regex(std::string(kTime) + " 0\\.0\\.0\\.0: new\r\n")))
      << text;
}

TEST_F(Logger, ASecondLogOnTheSameFileCannotOpen) {
  std::unique_ptr<TLogger> first(OpenEventLog(Path));
  try {
    std::unique_ptr<TLogger> second(OpenEventLog(Path));
    FAIL() << "opened twice";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + Path);
  }
  first.reset();
  EXPECT_NO_THROW(std::unique_ptr<TLogger>(OpenEventLog(Path)));
}

// Root ignores permission bits, so the folder simply does not exist.
TEST_F(Logger, MissingFolderCannotCreate) {
  const std::string path = Folder.File("gone/twinlink.log");
  try {
    std::unique_ptr<TLogger> log(OpenEventLog(path));
    FAIL() << "created";
  } catch (const EFCreateError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create file " + path);
  }
}

TEST_F(Logger, PathUnderARegularFileCannotCreate) {
  WriteFile(Folder.File("plain"), "x");
  const std::string path = Folder.File("plain/twinlink.log");
  EXPECT_THROW(TLogger(path, TLogOpenMode::fmCreate), EFCreateError);
}

// Root opens a read-only file for writing anyway; an immutable file refuses even root.
TEST_F(Logger, ReadOnlyFileCannotOpen) {
  WriteFile(Path, "old\r\n");
  const std::string lock = "chattr +i '" + Path + "' 2>/dev/null";
  const std::string unlock = "chattr -i '" + Path + "' 2>/dev/null";
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(Path.c_str(), 0444), 0);
  } else if (std::system(lock.c_str()) != 0) {
    GTEST_SKIP() << "cannot make the file immutable (chattr +i) here";
  }
  try {
    std::unique_ptr<TLogger> log(OpenEventLog(Path));
    ADD_FAILURE() << "opened a read-only file";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + Path);
  }
  if (geteuid() == 0) {
    EXPECT_EQ(std::system(unlock.c_str()), 0);
  }
  EXPECT_EQ(ReadFile(Path), "old\r\n");
}

TEST_F(Logger, FailedWritesAreIgnored) {
  std::unique_ptr<TLogger> log(OpenEventLog("/dev/full"));
  log->Log("lost", llError);
  log->Log("lost too", llInfo);
  SUCCEED();
}

TEST(EventLog, IsNullUntilTheWindowCreatesIt) {
  EXPECT_EQ(EventLog, nullptr);
}

}  // namespace
