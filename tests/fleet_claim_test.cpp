// The claim rule of a module's owner: which of two claims wins, the next claim, and the claim's
// JSON read back and refused. Tables of named rows.
#include <gtest/gtest.h>

#include "fleet/Claim.h"

namespace {

// A claim wins on a higher counter, and on a tie by the lower instance name compared byte by byte
// ("rack-10" beats "rack-9" since '1' < '9'); an empty claim loses to any other, and neither of
// two equal claims wins.
TEST(FleetClaim, TheHigherCounterWinsThenTheLowerName) {
  struct TRow {
    const char* Name;
    TClaim Claim;
    TClaim Other;
    bool Wins;
  };
  const TRow rows[] = {
      {"higher counter", {"rack-b", 3}, {"rack-a", 2}, true},
      {"lower counter, lower name", {"rack-a", 2}, {"rack-b", 3}, false},
      {"tie, lower name", {"rack-a", 4}, {"rack-b", 4}, true},
      {"tie, higher name", {"rack-b", 4}, {"rack-a", 4}, false},
      {"the same claim", {"rack-a", 4}, {"rack-a", 4}, false},
      {"names by bytes, not length", {"rack-10", 1}, {"rack-9", 1}, true},
      {"any claim over none", {"rack-z", 1}, {}, true},
      {"none over a claim", {}, {"rack-a", 1}, false},
      {"none over none", {}, {}, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(Wins(row.Claim, row.Other), row.Wins);
    // Exactly one of two different claims wins, and Later picks it either way round.
    if (!(row.Claim == row.Other) && !(row.Claim.Empty() && row.Other.Empty())) {
      EXPECT_NE(Wins(row.Claim, row.Other), Wins(row.Other, row.Claim));
      const TClaim& later = row.Wins ? row.Claim : row.Other;
      EXPECT_EQ(Later(row.Claim, row.Other), later);
      EXPECT_EQ(Later(row.Other, row.Claim), later);
    }
  }
}

TEST(FleetClaim, ANewClaimIsOneAboveTheHighestSeenAndWinsIt) {
  struct TRow {
    const char* Name;
    TClaim Highest;
    const char* Instance;
    TClaim Next;
  };
  const TRow rows[] = {
      {"first claim", {}, "rack-b", {"rack-b", 1}},
      {"over another's", {"rack-a", 7}, "rack-b", {"rack-b", 8}},
      {"over its own", {"rack-b", 7}, "rack-b", {"rack-b", 8}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // The new counter is the highest seen plus one, starting at 1 when none was seen, under the
    // caller's instance, so it beats even that instance's own earlier claim.
    const TClaim next = NextClaim(row.Highest, row.Instance);
    EXPECT_EQ(next, row.Next);
    EXPECT_TRUE(Wins(next, row.Highest));
  }
}

TEST(FleetClaim, JsonReadBackAndRefused) {
  const TClaim claim{"rack-a", 42};
  // Keys come out sorted, with no spaces.
  EXPECT_EQ(ClaimJson(claim), R"({"counter":42,"instance":"rack-a"})");
  EXPECT_EQ(ParseClaim(ClaimJson(claim)), claim);
  // 2^53 is the largest integer a double holds exactly; a counter of that size still reads back
  // unchanged.
  EXPECT_EQ(ParseClaim(ClaimJson({"rack-a", 9007199254740992ull})),
            (TClaim{"rack-a", 9007199254740992ull}));
  // Refused: text that is no JSON object, a missing, empty or non-string instance, a missing or
  // string counter, and a counter that is not a positive whole number in range.
  const char* refused[] = {
      "",
      "not json",
      "[]",
      R"({"counter":1})",
      R"({"instance":"","counter":1})",
      R"({"instance":7,"counter":1})",
      R"({"instance":"rack-a"})",
      R"({"instance":"rack-a","counter":"1"})",
      R"({"instance":"rack-a","counter":0})",
      R"({"instance":"rack-a","counter":-3})",
      R"({"instance":"rack-a","counter":1.5})",
      R"({"instance":"rack-a","counter":1e300})",
  };
  for (const char* payload : refused) EXPECT_FALSE(ParseClaim(payload)) << payload;
}

}  // namespace
