// What the bridge's log lines quote of a payload or topic level: escaped and shortened, so that
// a published text can't forge a line or flood the log.
#include <gtest/gtest.h>

#include "log/LogQuote.h"

namespace {

TEST(MqttBridgeLog, QuotesEscapedAndShortened) {
  struct TRow {
    std::string Text;
    std::string Quoted;
  };
  const std::string long64(64, 'a');
  const TRow rows[] = {
      {"ON", "'ON'"},
      {"", "''"},
      {"ON\n2026-12-15 warning twinlink.mqtt: forged",
       "'ON\\n2026-12-15 warning twinlink.mqtt: forged'"},
      {"a\rb\tc", "'a\\rb\\tc'"},
      {std::string("nul\0esc\x1b del\x7f", 13), "'nul\\x00esc\\x1b del\\x7f'"},
      {"back\\n slash", "'back\\\\n slash'"},  // a literal backslash can't pose as an escape
      {"Grüße", "'Grüße'"},
      {long64, "'" + long64 + "'"},
      {long64 + "b", "'" + long64 + "'..."},
      // Not cut inside a UTF-8 character: 63 bytes, then the two of "ü".
      {std::string(63, 'a') + "ü", "'" + std::string(63, 'a') + "'..."},
  };
  for (const TRow& row : rows) EXPECT_EQ(LogQuoted(row.Text), row.Quoted) << row.Text;
}

}  // namespace
