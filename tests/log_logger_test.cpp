#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "log/Logger.h"
#include "platform/Exceptions.h"
#include "support/TempDir.h"

namespace {

// Lines are checked under LC_TIME=C, whose long time format is HH:MM:SS.
class Logger : public testing::Test {
 protected:
  // LC_TIME is set process-wide before each test because the time text follows the locale, and
  // IsLine only accepts the C form.
  void SetUp() override { std::setlocale(LC_TIME, "C"); }
  TTempDir Folder;
  // Folder is declared first, so it is constructed before Path is built from it.
  std::string Path = Folder.File("twinlink.log");
};

// A line as the log writes it under LC_TIME=C: tag, "HH:MM:SS", address and text.
::testing::AssertionResult IsLine(const std::string& line, const std::string& tag,
                                  const std::string& rest) {
  // digit returns false past the end, and the size check comes first in timeShape's && chain, so a
  // short line fails without reading out of range.
  const auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  // at is the offset just past the tag and its space. For "(II)" it is 5, the time fills bytes
  // 5–12, a space follows at 13, and the rest starts at byte 14.
  const size_t at = tag.size() + 1;
  const bool timeShape =
      line.size() >= at + 9 && digit(at) && digit(at + 1) && line[at + 2] == ':' && digit(at + 3) &&
      digit(at + 4) && line[at + 5] == ':' && digit(at + 6) && digit(at + 7) && line[at + 8] == ' ';
  if (line.compare(0, at, tag + " ") == 0 && timeShape && line.substr(at + 9) == rest)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "line \"" << line << "\" is not " << tag << " HH:MM:SS " << rest;
}

TEST_F(Logger, WritesTaggedLinesWithCrLf) {
  std::unique_ptr<TLogger> log(OpenEventLog(Path));
  log->Log("Connecting", llInfo);
  log->SetAddress("192.168.1.50");
  log->Log("Socket error 10061", llError);
  log->Log("Application can't be terminanted. Relay in reset mode.", llWarning);
  // An empty message still writes a full line that ends in the address, a colon and a space.
  log->Log("", llInfo);

  const std::string text = ReadFile(Path);
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  const auto lines = SplitCrLf(text);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsLine(lines[0], "(II)", "0.0.0.0: Connecting"));
  EXPECT_TRUE(IsLine(lines[1], "(EE)", "192.168.1.50: Socket error 10061"));
  EXPECT_TRUE(IsLine(lines[2], "(WW)",
                     "192.168.1.50: Application can't be terminanted. Relay in reset mode."));
  EXPECT_TRUE(IsLine(lines[3], "(II)", "192.168.1.50: "));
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
  // The new line follows "half a line" directly, so the log adds no line break before appending.
  EXPECT_EQ(text.rfind("(II) 10:00:00 0.0.0.0: old\r\nhalf a line(II) ", 0), 0u) << text;
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  // The old content is 39 bytes (28 for the old line plus 11 for "half a line"). substr(39, size -
  // 41) takes the new line without that prefix or its CRLF.
  EXPECT_TRUE(IsLine(text.substr(39, text.size() - 41), "(II)", "0.0.0.0: new"));
}

// logrotate's copytruncate copies the file, then cuts it to nothing while the log stays open:
// the next line must start the file, not follow a hole of zeros where the old lines were.
TEST_F(Logger, ALineAfterTheFileWasCutFromOutsideStartsTheFile) {
  // Runs once on a newly created file and once on an existing one, so the write position is
  // checked for both ways of opening.
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "opened" : "created");
    std::remove(Path.c_str());
    if (existed) WriteFile(Path, "(II) 10:00:00 0.0.0.0: old\r\n");
    std::unique_ptr<TLogger> log(OpenEventLog(Path));
    log->Log("before the rotation", llInfo);
    ASSERT_EQ(SplitCrLf(ReadFile(Path)).size(), existed ? 2u : 1u);

    // A separate descriptor cuts the file to zero bytes while the log keeps its own open. Writing
    // at the old offset afterwards would leave a zero-filled gap, which the NUL check rules out.
    const int other = open(Path.c_str(), O_WRONLY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(ftruncate(other, 0), 0);
    close(other);
    log->Log("after the rotation", llInfo);

    const std::string text = ReadFile(Path);
    EXPECT_EQ(text.find('\0'), std::string::npos) << "NUL bytes in the log";
    const auto lines = SplitCrLf(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_TRUE(IsLine(lines[0], "(II)", "0.0.0.0: after the rotation"));
  }
}

// A new log's mode is what the process umask leaves of 0666 (the service runs under 0077).
TEST_F(Logger, ANewFileFollowsTheUmask) {
  for (const mode_t mask : {mode_t(077), mode_t(022)}) {
    std::remove(Path.c_str());
    // The umask is changed only around the open and restored straight after, so later tests run
    // under the previous mask.
    const mode_t previous = umask(mask);
    std::unique_ptr<TLogger> log(OpenEventLog(Path));
    umask(previous);
    struct stat info {};
    ASSERT_EQ(stat(Path.c_str(), &info), 0);
    // With umask 077 the file is 0600, and with 022 it is 0644.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
}

TEST_F(Logger, ASecondLogOnTheSameFileCannotOpen) {
  std::unique_ptr<TLogger> first(OpenEventLog(Path));
  // The second open must throw EFOpenError with the path in its message. Once the first log is
  // destroyed the same path opens again.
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
  // Builds TLogger directly in create mode on a path whose parent is a regular file.
  EXPECT_THROW(TLogger(path, TLogOpenMode::fmCreate), EFCreateError);
}

// Root opens a read-only file for writing anyway; an immutable file refuses even root.
TEST_F(Logger, ReadOnlyFileCannotOpen) {
  WriteFile(Path, "old\r\n");
  const std::string lock = "chattr +i '" + Path + "' 2>/dev/null";
  const std::string unlock = "chattr -i '" + Path + "' 2>/dev/null";
  // A non-root user only needs chmod 0444. Root ignores that, so the file is made immutable
  // instead, and the test is skipped if chattr fails.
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
  // The immutable flag is cleared again; while it is set, the file cannot be deleted.
  if (geteuid() == 0) {
    EXPECT_EQ(std::system(unlock.c_str()), 0);
  }
  // The failed open must leave the old content untouched.
  EXPECT_EQ(ReadFile(Path), "old\r\n");
}

TEST_F(Logger, FailedWritesAreIgnored) {
  // /dev/full can be opened, but every write to it fails. The test passes as long as Log neither
  // throws nor aborts.
  std::unique_ptr<TLogger> log(OpenEventLog("/dev/full"));
  log->Log("lost", llError);
  log->Log("lost too", llInfo);
  SUCCEED();
}

TEST(EventLog, IsNullUntilTheWindowCreatesIt) {
  // Nothing in this test binary creates the global EventLog, so it stays null.
  EXPECT_EQ(EventLog, nullptr);
}

}  // namespace
