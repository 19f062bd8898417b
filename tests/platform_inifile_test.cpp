/*
 * Tests TIniFile against files in a fresh temporary folder for each test. Each test either starts
 * with no file or writes a sample with WriteFile, calls the read or write methods, and then
 * compares the exact bytes with ReadFile. The tests cover case-insensitive names, trimmed values,
 * integer parsing, how a write edits the file in place, keeping the line ends and permissions, and
 * following links. A failed write must throw EIniFileException naming the path and leave the old
 * file as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "support/TempDir.h"

namespace {

// A comment line, a value with trailing blanks, a blank separator, a section name padded inside
// its brackets, an indented key with blanks around the equals sign, a hex value, and a line with
// no equals sign.
const char kSample[] =
    "; stored per module\r\n"
    "[192.168.1.50]\r\n"
    "Name = Kitchen  \r\n"
    "Channel1=2\r\n"
    "\r\n"
    "[ 10.0.0.7 ]\r\n"
    "  channel2 =  -5\r\n"
    "Channel1=abc\r\n"
    "Hex=0x10\r\n"
    "odd line without equals\r\n";

// Folder is declared before Path, so it exists when Path is built from it; members are initialised
// in declaration order.
class IniFile : public testing::Test {
 protected:
  TTempDir Folder;
  std::string Path = Folder.File("twinlink.ini");
};

TEST_F(IniFile, MissingFileReadsAsDefaults) {
  TIniFile ini(Path);
  EXPECT_EQ(ini.ReadString("192.168.1.50", "Name", "none"), "none");
  EXPECT_EQ(ini.ReadInteger("192.168.1.50", "Channel1", 3), 3);
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(IniFile, ReadsTrimmedValuesWhateverTheCaseOfTheNames) {
  WriteFile(Path, kSample);
  TIniFile ini(Path);
  struct {
    const char* Section;
    const char* Key;
    const char* Value;
  } const rows[] = {
      {"192.168.1.50", "Name", "Kitchen"},   {"192.168.1.50", "NAME", "Kitchen"},
      {"192.168.1.50", "Channel1", "2"},     {"10.0.0.7", "Channel2", "-5"},
      {"10.0.0.7", "CHANNEL1", "abc"},       {"10.0.0.7", "Name", "<default>"},
      {"192.168.1.51", "Name", "<default>"}, {"192.168.1.50", "Channel2", "<default>"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ini.ReadString(row.Section, row.Key, "<default>"), row.Value)
        << row.Section << "/" << row.Key;
}

TEST_F(IniFile, ReadIntegerTakesNumbersOnly) {
  WriteFile(Path, kSample);
  TIniFile ini(Path);
  struct {
    const char* Section;
    const char* Key;
    int Value;
  } const rows[] = {
      {"192.168.1.50", "Channel1", 2}, {"10.0.0.7", "Channel2", -5}, {"10.0.0.7", "Channel1", 9},
      {"10.0.0.7", "Hex", 16},         {"10.0.0.7", "Missing", 9},   {"192.168.1.50", "Name", 9},
  };
  // "abc" and a name give the default 9, " -5" gives -5, and "0x10" gives 16, so a hex prefix is
  // accepted.
  for (const auto& row : rows)
    EXPECT_EQ(ini.ReadInteger(row.Section, row.Key, 9), row.Value) << row.Key;

  TIniFile seven(Path);
  seven.WriteString("1.2.3.4", "Channel1", "7");
  EXPECT_EQ(seven.ReadInteger("1.2.3.4", "Channel1", 0), 7);
}

// A new file has no blank lines, uses CR LF, and must get mode 0644.
TEST_F(IniFile, FirstWriteCreatesTheFileWithCrLf) {
  TIniFile ini(Path);
  ini.WriteString("192.168.1.50", "Name", "Kitchen");
  ini.WriteString("192.168.1.50", "Channel1", "3");
  EXPECT_EQ(ReadFile(Path), "[192.168.1.50]\r\nName=Kitchen\r\nChannel1=3\r\n");
  struct stat info {};
  ASSERT_EQ(stat(Path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// The rewritten line drops its trailing blanks and keeps the stored spelling "Name". A new key
// goes after the section's last line, even the line with no equals sign, but before the blank
// separator. A new section is appended with no blank line before it.
TEST_F(IniFile, WriteChangesOneKeyAndKeepsEverythingElse) {
  WriteFile(Path, kSample);
  TIniFile ini(Path);
  ini.WriteString("192.168.1.50", "name", "Hall");   // existing key, stored spelling kept
  ini.WriteString("10.0.0.7", "Channel3", "1");      // new key at the end of its section
  ini.WriteString("192.168.1.50", "Channel2", "0");  // new key before the blank separator
  ini.WriteString("172.16.0.1", "Name", "");         // new section at the end
  EXPECT_EQ(ReadFile(Path),
            "; stored per module\r\n"
            "[192.168.1.50]\r\n"
            "Name=Hall\r\n"
            "Channel1=2\r\n"
            "Channel2=0\r\n"
            "\r\n"
            "[ 10.0.0.7 ]\r\n"
            "  channel2 =  -5\r\n"
            "Channel1=abc\r\n"
            "Hex=0x10\r\n"
            "odd line without equals\r\n"
            "Channel3=1\r\n"
            "[172.16.0.1]\r\n"
            "Name=\r\n");
  EXPECT_EQ(ini.ReadString("172.16.0.1", "Name", "x"), "");
}

// The line-end style is taken from the existing file, so an LF file stays LF.
TEST_F(IniFile, KeepsLfLineEndsOfAnExistingFile) {
  WriteFile(Path, "[a]\nk=1\n");
  TIniFile ini(Path);
  ini.WriteString("A", "K", "2");
  EXPECT_EQ(ReadFile(Path), "[a]\nk=2\n");  // the stored name keeps its spelling
}

// CR LF, LF and CR each become one blank, so "two\r\nlines" becomes "two  lines" with two blanks.
TEST_F(IniFile, LineBreaksInAValueBecomeBlanks) {
  TIniFile ini(Path);
  ini.WriteString("10.0.0.1", "Name", "two\r\nlines\nand\rmore");
  ini.WriteString("10.0.0.1", "Channel1", "1");
  EXPECT_EQ(ReadFile(Path), "[10.0.0.1]\r\nName=two  lines and more\r\nChannel1=1\r\n");
  EXPECT_EQ(ini.ReadString("10.0.0.1", "Name", ""), "two  lines and more");
}

// The rewrite keeps 0600 rather than the 0644 a new file gets.
TEST_F(IniFile, KeepsThePermissionsOfTheFile) {
  WriteFile(Path, "[a]\r\nk=1\r\n");
  ASSERT_EQ(chmod(Path.c_str(), 0600), 0);
  TIniFile(Path).WriteString("a", "k", "2");
  struct stat info {};
  ASSERT_EQ(stat(Path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Root ignores permission bits, so the write is made to fail by a folder standing where the
// temporary file must go.
TEST_F(IniFile, FailedWriteLeavesTheOldFileAndSaysWhere) {
  // A folder standing where the .tmp file goes makes the write fail. The old file must stay byte
  // for byte, and the folder must stay too.
  WriteFile(Path, kSample);
  std::filesystem::create_directory(Path + ".tmp");
  TIniFile ini(Path);
  try {
    ini.WriteString("192.168.1.50", "Name", "Hall");
    FAIL() << "write succeeded";
  } catch (const EIniFileException& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + Path);
  }
  EXPECT_EQ(ReadFile(Path), kSample);
  EXPECT_TRUE(std::filesystem::is_directory(Path + ".tmp"));
}

// Reading a file in a missing folder gives defaults quietly; only the write throws.
TEST_F(IniFile, MissingFolderFailsWithThePath) {
  const std::string path = Folder.File("no-such-folder/twinlink.ini");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("a", "b", "d"), "d");
  try {
    ini.WriteString("a", "b", "c");
    FAIL() << "write succeeded";
  } catch (const EIniFileException& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
  }
}

TEST_F(IniFile, LeavesNoTemporaryFileBehind) {
  TIniFile ini(Path);
  ini.WriteString("a", "b", "c");
  // The file and the lock file that serializes its writers, nothing else.
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
    entries.push_back(entry.path().string());
  // directory_iterator gives no fixed order, so the names are sorted before the compare. The .lock
  // file stays after the write.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{Path, Path + ".lock"}));
}

TEST_F(IniFile, ReadSectionsListsTheSectionsInFileOrder) {
  // The key before the first section is not a section, padded brackets are trimmed, and an empty
  // section is still listed.
  WriteFile(Path, "x=1\r\n[10.0.0.9]\r\nName=A\r\n[ 10.0.0.1 ]\r\n\r\n[empty]\r\n");
  EXPECT_EQ(TIniFile(Path).ReadSections(),
            (std::vector<std::string>{"10.0.0.9", "10.0.0.1", "empty"}));
  EXPECT_TRUE(TIniFile(Folder.File("missing.ini")).ReadSections().empty());
}

TEST_F(IniFile, ReadKeyOfSectionsGivesWhatReadStringGivesForEachSection) {
  // The key in any case, missing, given twice; a section name given twice reads as its first.
  WriteFile(Path,
            "MAC=top\r\n[a]\r\nmac = 1 \r\nMAC=2\r\n[b]\r\nName=B\r\n[ A ]\r\nMAC=3\r\n"
            "[c]\r\nMAC=\r\n[d]\r\nMac=4\r\n");
  const TIniFile ini(Path);
  // [a] gives the first MAC, trimmed to "1"; [b] has none and gives "". "[ A ]" lists as "A" but
  // reads [a]'s "1". "MAC=top" lies outside any section.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a", "1"}, {"b", ""}, {"A", "1"}, {"c", ""}, {"d", "4"}};
  EXPECT_EQ(ini.ReadKeyOfSections("MAC"), expected);
  for (const auto& [section, value] : expected)
    EXPECT_EQ(ini.ReadString(section, "MAC", ""), value) << section;
  EXPECT_TRUE(TIniFile(Folder.File("missing.ini")).ReadKeyOfSections("MAC").empty());
}

// The write must reach the real file and leave the link a link, not replace it with a plain file.
TEST_F(IniFile, WritesThroughALinkToTheRealFile) {
  const std::string real = Folder.File("real.ini");
  WriteFile(real, "[a]\r\nk=1\r\n");
  std::filesystem::create_symlink(real, Path);
  TIniFile(Path).WriteString("a", "k", "2");
  EXPECT_TRUE(std::filesystem::is_symlink(Path));
  EXPECT_EQ(ReadFile(real), "[a]\r\nk=2\r\n");
}

}  // namespace
