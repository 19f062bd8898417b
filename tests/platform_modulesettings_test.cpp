#include <gtest/gtest.h>

#include "platform/ModuleSettings.h"
#include "support/TempDir.h"

namespace {

// Module A used to be at .50 and module B at .51; a legacy section has no MAC.
const char kSwapped[] =
    "[10.0.0.50]\r\nName=Router\r\nMAC=02:54:4C:01:A0:0A\r\nChannel1=1\r\n"
    "[10.0.0.51]\r\nName=Camera\r\nMAC=02:54:4c:01:a0:0b\r\nChannel1=3\r\n"
    "[10.0.0.60]\r\nName=Legacy\r\nChannel1=2\r\n";

struct TLookup {
  const char* Address;
  const char* Mac;
  const char* Section;  // "" when none applies
  const char* Foreign;
};

TEST(ModuleSettings, SectionsFollowTheModuleByItsMac) {
  const TLookup rows[] = {
      {"10.0.0.50", "02:54:4C:01:A0:0A", "10.0.0.50", ""},          // where it was
      {"10.0.0.51", "02-54-4c-01-a0-0a", "10.0.0.50", ""},          // moved: its settings follow it
      {"10.0.0.50", "02:54:4C:01:A0:0B", "10.0.0.51", ""},          // swapped, either way
      {"10.0.0.50", "02:54:4C:01:A0:0C", "", "02:54:4C:01:A0:0A"},  // a stranger at A's address
      {"10.0.0.50", "", "", ""},  // MAC unknown: A's settings are not applied
      {"10.0.0.60", "02:54:4C:01:A0:0C", "10.0.0.60", ""},  // a section without MAC serves
      {"10.0.0.60", "", "10.0.0.60", ""},
      {"10.0.0.70", "02:54:4C:01:A0:0C", "10.0.0.70", ""},  // nothing stored: the address's
  };
  TTempDir folder;
  WriteFile(folder.File("s.ini"), kSwapped);
  const TIniFile ini(folder.File("s.ini"));
  for (const TLookup& row : rows) {
    SCOPED_TRACE(std::string(row.Address) + " " + row.Mac);
    const TModuleSection found = FindModuleSection(ini, row.Address, row.Mac);
    EXPECT_EQ(found.Section, row.Section);
    EXPECT_EQ(found.Foreign, row.Foreign);
  }
  EXPECT_EQ(ReadStoredModes(ini, "10.0.0.51")[0], 3);
}

TEST(ModuleSettings, WritingClaimsAFreeSectionAndNeverTakesAnotherModules) {
  TTempDir folder;
  WriteFile(folder.File("s.ini"), kSwapped);
  TIniFile ini(folder.File("s.ini"));

  // A legacy section is taken over by the module found there.
  EXPECT_EQ(ModuleSectionForWriting(ini, "10.0.0.60", "02:54:4c:01:a0:0c"), "10.0.0.60");
  EXPECT_EQ(ini.ReadString("10.0.0.60", MAC_KEY, ""), "02:54:4C:01:A0:0C");
  EXPECT_EQ(ini.ReadString("10.0.0.60", NAME_KEY, ""), "Legacy");

  // A module at another's address gets a section of its own; A's stays as it was.
  EXPECT_EQ(ModuleSectionForWriting(ini, "10.0.0.50", "02:54:4C:01:A0:0D"), "02:54:4C:01:A0:0D");
  EXPECT_EQ(ini.ReadString("02:54:4C:01:A0:0D", MAC_KEY, ""), "02:54:4C:01:A0:0D");
  EXPECT_EQ(ini.ReadString("10.0.0.50", NAME_KEY, ""), "Router");
  EXPECT_EQ(FindModuleSection(ini, "10.0.0.50", "02:54:4C:01:A0:0D").Section, "02:54:4C:01:A0:0D");

  // A moved module keeps writing to its own section; without a MAC nothing is claimed.
  EXPECT_EQ(ModuleSectionForWriting(ini, "10.0.0.99", "02:54:4C:01:A0:0B"), "10.0.0.51");
  EXPECT_EQ(ModuleSectionForWriting(ini, "10.0.0.80", ""), "10.0.0.80");
  EXPECT_EQ(ini.ReadString("10.0.0.80", MAC_KEY, "none"), "none");
}

TEST(ModuleSettings, NormalizesMacs) {
  EXPECT_EQ(NormalizeMac("02-54-4c-01-a0-00"), "02:54:4C:01:A0:00");
  for (const char* bad :
       {"", "02:54:4C:01:A0", "02:54:4C:01:A0:0G", "02.54.4C.01.A0.00", "02:54:4C:01:A0:000"})
    EXPECT_EQ(NormalizeMac(bad), "") << bad;
}

}  // namespace
