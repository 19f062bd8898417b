// The output configuration table.
#include <gtest/gtest.h>

#include <string>

#include "link/ConfigCodes.h"

namespace {
// FindConfiguration's result is tested as a bool and then dereferenced, so each ASSERT_TRUE ends
// the test before a missing row is read. The captions are compared byte for byte, trailing spaces
// included: row E0 ends Caption1 with a space but not Caption2.
TEST(ConfigCodes, RowsAsTheModuleMakerNamesThem) {
  const auto e0 = FindConfiguration(0xE0);
  ASSERT_TRUE(e0);
  EXPECT_STREQ(e0->Label, "Twinlink / B13");
  EXPECT_STREQ(e0->Caption1, " Channel 1 - Power ON ");
  EXPECT_STREQ(e0->Caption2, " Channel 2 - Normally Open");
  EXPECT_EQ(e0->Mode1, 0);
  EXPECT_EQ(e0->Mode2, 2);

  const auto e9 = FindConfiguration(0xE9);
  ASSERT_TRUE(e9);
  EXPECT_STREQ(e9->Label, "Twinlink / B33");
  EXPECT_STREQ(e9->Caption1, " Channel 1 - Normally Open ");
  EXPECT_STREQ(e9->Caption2, " Channel 2 - Normally Open ");
  EXPECT_EQ(e9->Mode1, 2);
  EXPECT_EQ(e9->Mode2, 2);

  const auto e1 = FindConfiguration(0xE1);
  ASSERT_TRUE(e1);
  EXPECT_STREQ(e1->Caption2, " Channel 2 - Normally Close");
  const auto e6 = FindConfiguration(0xE6);
  ASSERT_TRUE(e6);
  EXPECT_STREQ(e6->Caption1, " Channel 1 - Normally Open");
}

// The digits after "B" are the modes plus one, and the captions name the same modes.
TEST(ConfigCodes, EveryRowAgreesWithItself) {
  const char* names[] = {"Power ON ", "Power OFF ", "Normally Open", "Normally Close"};
  // Covers all sixteen codes from 0xE0 to 0xEF inclusive, and each of them must have a row.
  for (unsigned code = 0xE0; code <= 0xEF; ++code) {
    SCOPED_TRACE(code);
    const auto row = FindConfiguration(static_cast<uint8_t>(code));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Code, code);
    const std::string label = row->Label;
    ASSERT_EQ(label.size(), 14u);
    EXPECT_EQ(label.substr(0, 12), "Twinlink / B");
    // Worked example: in "Twinlink / B13", label[12] is '1', so Mode1 is 0, and label[13] is '3',
    // so Mode2 is 2. These match row E0 above.
    EXPECT_EQ(label[12] - '1', row->Mode1);
    EXPECT_EQ(label[13] - '1', row->Mode2);
    ASSERT_GE(row->Mode1, 0);
    ASSERT_LE(row->Mode1, 3);
    ASSERT_GE(row->Mode2, 0);
    ASSERT_LE(row->Mode2, 3);
    // rfind(prefix, 0) == 0 holds only when the caption starts with the prefix. The range asserts
    // above keep names[] indexed within 0..3.
    EXPECT_EQ(std::string(row->Caption1).rfind(std::string(" Channel 1 - ") + names[row->Mode1], 0),
              0u);
    EXPECT_EQ(std::string(row->Caption2).rfind(std::string(" Channel 2 - ") + names[row->Mode2], 0),
              0u);
  }
}

TEST(ConfigCodes, CodesOutsideTheTableHaveNoRow) {
  // 0xDF and 0xF0 lie just outside the table, and 0x00 and 0xFF are the ends of the byte range.
  for (unsigned code : {0xDFu, 0xF0u, 0x00u, 0xFFu, 0x0Eu}) EXPECT_FALSE(FindConfiguration(code));
  EXPECT_STREQ(UNKNOWN_CONFIGURATION, "Unknown Twinlink configuration");
  EXPECT_STREQ(CHANNEL1_CAPTION, " Channel 1 ");
  EXPECT_STREQ(CHANNEL2_CAPTION, " Channel 2 ");
}
}  // namespace
