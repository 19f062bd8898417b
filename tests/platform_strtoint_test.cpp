/*
 * Table tests for StrToInt, StrToIntDef and IntToHex. Accepted texts are decimal with an optional
 * sign, or hexadecimal after 0x, 0X or $, whose 32 bits are read as a signed int, so $FFFFFFFF
 * gives -1. Rejected texts make StrToInt throw EConvertError with the text quoted, and make
 * StrToIntDef return the default.
 */
#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/StrToInt.h"

namespace {

struct TGood {
  const char* Text;
  int Value;
};

const TGood kGood[] = {
    {"0", 0},
    {"-5", -5},
    {"+5", 5},
    {"007", 7},
    {"0x1f", 0x1F},
    {"0XE5", 0xE5},
    {"0xe5", 0xE5},
    {"$FF", 255},
    {"$e5", 0xE5},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"$FFFFFFFF", -1},
    {"0x80000000", -2147483647 - 1},
};

// Rejected forms include surrounding spaces, values beyond 32 bits, prefixes or signs with no
// digits, fractions and doubled signs.
const char* const kBad[] = {"",   " 5",          "5 ",   "abc",        "0xG0", "2147483648",
                            "0x", "-2147483649", "$",    "$1FFFFFFFF", "1.5",  "12a",
                            "-",  "+",           "0x 1", "--1"};

TEST(StrToInt, ReadsDecimalAndHexadecimal) {
  for (const auto& row : kGood) {
    // The default of 99 never appears among the good values, so a silently failed parse would
    // show.
    EXPECT_EQ(StrToInt(row.Text), row.Value) << row.Text;
    EXPECT_EQ(StrToIntDef(row.Text, 99), row.Value) << row.Text;
  }
}

TEST(StrToInt, RejectsWithTheTextQuotedAsGiven) {
  for (const char* text : kBad) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& error) {
      EXPECT_EQ(std::string(error.what()),
                std::string("'") + text + "' is not a valid integer value");
    }
    EXPECT_EQ(StrToIntDef(text, 42), 42) << text;
  }
}

TEST(StrToInt, ConvertErrorIsALibraryException) {
  // Catching Exception is enough to catch a conversion failure.
  EXPECT_THROW(StrToInt("x"), Exception);
}

TEST(IntToHex, GivesExactlyTheDigitsAsked) {
  struct {
    unsigned Value;
    int Digits;
    const char* Text;
  } const rows[] = {
      {0xFF, 2, "FF"},
      {0x0A, 2, "0A"},
      {0, 2, "00"},
      {0x1E5, 2, "E5"},
      {0x30, 2, "30"},
      {0xBEEF, 4, "BEEF"},
      {0xABCDEF12, 8, "ABCDEF12"},
      {5, 0, ""},
  };
  // Pads with zeros to exactly Digits and drops higher digits. For example, 0x1E5 with 2 digits
  // gives E5, and 0 digits gives an empty string.
  for (const auto& row : rows) EXPECT_EQ(IntToHex(row.Value, row.Digits), row.Text);
}

}  // namespace
