// The one reader of the settings' numbers: what each kind accepts, and errors that say where the
// number was given (file, section and key, or the option) and what is accepted.
#include <gtest/gtest.h>

#include "daemon/SettingNumber.h"
#include "platform/Exceptions.h"

namespace {

// Three places that show how a name is spoken: a file with a plain section, a file with a section
// holding a colon, and a command-line option with no file or section.
const TSettingPlace DISCOVERY{"/etc/twinlinkd/twinlinkd.ini", "discovery", "interval"};
const TSettingPlace WATCHDOG{"/etc/twinlinkd/twinlinkd.ini", "watchdog:router", "grace"};
const TSettingPlace OPTION{"", "", "--discovery-interval"};

// Per these expectations, a plain section reads as "section key" with no colon, while the watchdog
// section is bracketed and followed by a colon, as is the option; an empty file drops the "file: "
// prefix.
TEST(SettingNumber, NamesThePlaceAsTheServiceSaysIt) {
  EXPECT_EQ(DISCOVERY.Name(), "/etc/twinlinkd/twinlinkd.ini: discovery interval");
  EXPECT_EQ(WATCHDOG.Name(), "/etc/twinlinkd/twinlinkd.ini: [watchdog:router] grace:");
  EXPECT_EQ(OPTION.Name(), "--discovery-interval:");
  EXPECT_EQ((TSettingPlace{"", "broker", "url"}.Name()), "broker url");
}

TEST(SettingNumber, WholeNumbers) {
  // One case per row: Least and Most bound the accepted value, and Seconds switches the error's
  // wording between "a number of seconds" and "a number".
  struct TRow {
    std::string Text;
    int Least, Most;
    bool Seconds;
    int Value;          // when accepted
    std::string Error;  // else
  };
  // A leading '+' is accepted, while a fraction, hex, an empty text and a value too large for an
  // int are all refused with the same range message.
  const TRow rows[] = {
      {"0", 0, 86400, true, 0, ""},
      {"86400", 0, 86400, true, 86400, ""},
      {"+60", 0, 86400, true, 60, ""},
      {"86401", 0, 86400, true, 0,
       "/etc/twinlinkd/twinlinkd.ini: discovery interval '86401' is not a number of seconds from "
       "0 to 86400"},
      {"-1", 0, 86400, true, 0,
       "/etc/twinlinkd/twinlinkd.ini: discovery interval '-1' is not a number of seconds from 0 "
       "to 86400"},
      {"1.5", 0, 86400, true, 0,
       "/etc/twinlinkd/twinlinkd.ini: discovery interval '1.5' is not a number of seconds from 0 "
       "to 86400"},
      {"soon", 1, 4096, false, 0,
       "/etc/twinlinkd/twinlinkd.ini: discovery interval 'soon' is not a number from 1 to 4096"},
      {"", 1, 4096, false, 0,
       "/etc/twinlinkd/twinlinkd.ini: discovery interval '' is not a number from 1 to 4096"},
      {"0x10", 1, 4096, false, 0,
       "/etc/twinlinkd/twinlinkd.ini: discovery interval '0x10' is not a number from 1 to 4096"},
      {"99999999999", 1, 4096, false, 0,
       "/etc/twinlinkd/twinlinkd.ini: discovery interval '99999999999' is not a number from 1 "
       "to 4096"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    // An accepted row must expect no error, and a throwing row's message must match exactly, so a
    // row expected to be accepted that throws fails on an empty expected text.
    try {
      EXPECT_EQ(ReadWhole(row.Text, DISCOVERY, row.Least, row.Most, row.Seconds), row.Value);
      EXPECT_TRUE(row.Error.empty()) << "accepted";
    } catch (const EConfig& error) {
      EXPECT_EQ(error.what(), row.Error);
    }
  }
}

TEST(SettingNumber, SecondsWithAFraction) {
  // Ms is the result in whole milliseconds, for example 0.25 seconds gives 250.
  struct TRow {
    std::string Text;
    int64_t Ms;         // when accepted
    std::string Error;  // else
  };
  // Every refusal ends the same way because the bounds 0.1 and 86400 are the same in each call.
  const std::string range = "' is not a number of seconds from 0.1 to 86400";
  // "0.0004" is 0.4 ms, below the 0.1 s least; inf, nan and a unit suffix are refused like any
  // value out of range.
  const TRow rows[] = {
      {"0.1", 100, ""},
      {"0.25", 250, ""},
      {"30", 30000, ""},
      {"86400", 86400000, ""},
      {"0.0004", 0, "/etc/twinlinkd/twinlinkd.ini: [watchdog:router] grace: '0.0004" + range},
      {"86400.5", 0, "/etc/twinlinkd/twinlinkd.ini: [watchdog:router] grace: '86400.5" + range},
      {"inf", 0, "/etc/twinlinkd/twinlinkd.ini: [watchdog:router] grace: 'inf" + range},
      {"nan", 0, "/etc/twinlinkd/twinlinkd.ini: [watchdog:router] grace: 'nan" + range},
      {"5s", 0, "/etc/twinlinkd/twinlinkd.ini: [watchdog:router] grace: '5s" + range},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Text);
    try {
      EXPECT_EQ(ReadMilliseconds(row.Text, WATCHDOG, 0.1, 86400), row.Ms);
      EXPECT_TRUE(row.Error.empty()) << "accepted";
    } catch (const EConfig& error) {
      EXPECT_EQ(error.what(), row.Error);
    }
  }
}

TEST(SettingNumber, OptionOnTheCommandLine) {
  // With no file or section, the message starts with the option itself and then the quoted text.
  EXPECT_EQ(ReadWhole("30", OPTION, 0, 86400, true), 30);
  try {
    ReadWhole("soon", OPTION, 0, 86400, true);
    ADD_FAILURE() << "accepted";
  } catch (const EConfig& error) {
    EXPECT_STREQ(error.what(),
                 "--discovery-interval: 'soon' is not a number of seconds from 0 to 86400");
  }
}

}  // namespace
