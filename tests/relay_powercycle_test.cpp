// The one power-cycle rule: the levels each mode's cycle drives and shows, when its restore is
// due, and the seconds every front-end takes (the limits, their error, texts and JSON numbers).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "relay/PowerCycle.h"

namespace {

// Every refusal, from text or from a number, carries this same message, and Seconds is then 0.
const std::string REFUSED = "seconds must be a whole number from 1 to 86400";

TEST(RelayPowerCycle, EachModeGoesToItsResetLevelAndBack) {
  struct TRow {
    int Mode;
    const char* Name;
    bool ResetPinHigh;
    TRelayDisplay AtResetLevel, Restored;
    bool RestoresOn;
  };
  const TRow rows[] = {
      {0, "PO", true, rdPowerOff, rdPowerOn, true},
      {1, "PF", false, rdPowerOff, rdPowerOn, true},
      {2, "NO", true, rdContactClosed, rdContactOpened, false},
      {3, "NC", false, rdContactClosed, rdContactOpened, false},
      {7, "unknown: as PO", true, rdPowerOff, rdPowerOn, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TPowerCycle cycle(row.Mode);
    EXPECT_EQ(cycle.ResetPinHigh(), row.ResetPinHigh);
    // The restore always drives the pin to the level opposite the reset.
    EXPECT_EQ(cycle.RestorePinHigh(), !row.ResetPinHigh);
    EXPECT_EQ(cycle.AtResetLevel(), row.AtResetLevel);
    EXPECT_EQ(cycle.Restored(), row.Restored);
    EXPECT_EQ(cycle.RestoresOn(), row.RestoresOn);
  }
}

TEST(RelayPowerCycle, TheRestoreIsDueItsSecondsAfterTheResetLevel) {
  // Without a second argument the cycle lasts 30 seconds. WaitMs is Seconds times 1000, so a full
  // day is 86,400,000 ms, which still fits in an int.
  EXPECT_EQ(TPowerCycle(0).Seconds(), 30);
  EXPECT_EQ(TPowerCycle(0).WaitMs(), 30000);
  EXPECT_EQ(TPowerCycle(3, 1).WaitMs(), 1000);
  EXPECT_EQ(TPowerCycle(2, 86400).WaitMs(), 86'400'000);
}

TEST(RelayPowerCycle, SecondsFromOneToADayWholeAndNothingElse) {
  EXPECT_EQ(ResetSecondsRange(), "1 to 86400");
  struct TRow {
    const char* Text;
    int Seconds;  // 0: refused
  };
  // The text must be a whole decimal number. A plus sign, leading zeros and surrounding whitespace
  // are accepted. A sign other than one plus, a fraction, an exponent, hex, trailing text, inner
  // spaces, an empty text or a value too large for any integer is refused.
  const TRow rows[] = {
      {"0", 0},         {"1", 1},
      {"30", 30},       {"86400", 86400},
      {"86401", 0},     {"+5", 5},
      {"007", 7},       {" 5 ", 5},
      {"\t60\r\n", 60}, {"", 0},
      {"   ", 0},       {"\t", 0},
      {"-1", 0},        {"1.5", 0},
      {"1e3", 0},       {"ten", 0},
      {"5s", 0},        {"0x1E", 0},
      {"+", 0},         {"++5", 0},
      {"5 5", 0},       {"99999999999999999999999", 0},
      {"86400.0", 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE("'" + std::string(row.Text) + "'");
    const TResetSeconds parsed = ParseResetSeconds(row.Text);
    EXPECT_EQ(parsed.Seconds, row.Seconds);
    // Valid holds exactly when Seconds is non-zero, since 0 also marks a refusal.
    EXPECT_EQ(parsed.Valid(), row.Seconds != 0);
    EXPECT_EQ(parsed.Error, row.Seconds != 0 ? "" : REFUSED);
  }
}

TEST(RelayPowerCycle, NumbersAreCheckedByTheSameLimits) {
  struct TRow {
    double Value;
    int Seconds;  // 0: refused
  };
  // A number must be finite and whole, and lie from 1 to 86400. NaN, infinity and 1e300 are
  // refused instead of being converted to an integer.
  const TRow rows[] = {
      {0, 0},
      {1, 1},
      {30.0, 30},
      {86400, 86400},
      {86401, 0},
      {-1, 0},
      {1.5, 0},
      {86400.5, 0},
      {1e300, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Value);
    const TResetSeconds checked = CheckResetSeconds(row.Value);
    EXPECT_EQ(checked.Seconds, row.Seconds);
    EXPECT_EQ(checked.Error, row.Seconds != 0 ? "" : REFUSED);
  }
}

}  // namespace
