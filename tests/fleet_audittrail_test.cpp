// The audit's ring with real files: bounded to its last 1,000 entries, written by the state
// folder's writer once its batch time passed, read back whole by the next run, and asked for by
// module and time; an audit file that can't be read is set aside.
#include <gtest/gtest.h>

#include "fleet/AuditTrail.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

namespace {

constexpr int64_t START = 1'800'000'000'000;  // 2027-01-15T08:00:00Z

// The n-th switch of a test: module a or b in turn, a second apart.
TAuditEntry Entry(int n) {
  TAuditEntry entry;
  entry.Time = START + n * 1000;
  entry.Module = n % 2 == 0 ? "02544c01a000" : "02544c01a001";
  entry.Channel = n % 2;
  entry.Action = n % 3 == 0 ? "reset" : "off";
  entry.Seconds = n % 3 == 0 ? 30 : 0;
  entry.Ok = n % 5 != 0;
  if (!entry.Ok) entry.Error = "module is offline";
  entry.Origin = {"user" + std::to_string(n), "twinlinkctl", "socket"};
  return entry;
}

void Tell(TEventHub& hub, const TAuditEntry& entry) {
  TFleetEvent event;
  event.Kind = TFleetEventKind::fkAudit;
  event.Id = entry.Module;
  event.Audit = entry;
  hub.Publish(event);
}

TEST(AuditTrail, KeepsTheLastThousandAcrossARestart) {
  TTempDir folder;
  const int told = static_cast<int>(TAuditTrail::CAPACITY) + 7;
  std::vector<TAuditEntry> kept;
  {
    TEventHub hub;
    TStateFolder state(folder.Path());
    TAuditTrail trail(hub, &state);
    for (int n = 0; n < told; ++n) Tell(hub, Entry(n));
    kept = trail.Entries();
    ASSERT_EQ(kept.size(), TAuditTrail::CAPACITY);
    EXPECT_EQ(kept.front(), Entry(7));  // the oldest went
    EXPECT_EQ(kept.back(), Entry(told - 1));
    // Written once the batch time passed, while the service runs.
    EXPECT_TRUE(ReadFile(folder.File("audit.json")).empty());
    EXPECT_TRUE(WaitUntil([&] {
      return ReadFile(folder.File("audit.json")).find("user" + std::to_string(told - 1)) !=
             std::string::npos;
    }));
    Tell(hub, Entry(told));  // the last one: written by the end of the run
    kept = trail.Entries();
  }
  TEventHub hub;
  TStateFolder state(folder.Path());
  const TAuditTrail trail(hub, &state);
  EXPECT_EQ(trail.Entries(), kept);
  EXPECT_EQ(trail.Entries().front(), Entry(8));
}

TEST(AuditTrail, AnswersForOneModuleAndFromATime) {
  TEventHub hub;
  const TAuditTrail trail(hub, nullptr);  // nothing kept across a restart
  for (int n = 0; n < 10; ++n) Tell(hub, Entry(n));
  struct TRow {
    const char* Module;
    int64_t Since;
    std::vector<int> Expected;
  };
  const TRow rows[] = {
      {"", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"02544c01a001", 0, {1, 3, 5, 7, 9}},
      {"", START + 7000, {7, 8, 9}},  // at or after
      {"02544c01a000", START + 5000, {6, 8}},  {"02544c01a002", 0, {}},
  };
  for (const TRow& row : rows) {
    std::vector<TAuditEntry> expected;
    for (const int n : row.Expected) expected.push_back(Entry(n));
    EXPECT_EQ(trail.Entries(row.Module, row.Since), expected) << row.Module << " " << row.Since;
  }
}

TEST(AuditTrail, AFileThatCantBeReadIsSetAside) {
  TTempDir folder;
  WriteFile(folder.File("audit.json"), "{\"entries\": [");
  TEventHub hub;
  TStateFolder state(folder.Path());
  TAuditTrail trail(hub, &state);
  EXPECT_TRUE(trail.Entries().empty());
  EXPECT_EQ(ReadFile(folder.File("audit.json.bad")), "{\"entries\": [");
}

// An entry reads back as written, and reads as one line of the log.
TEST(AuditTrail, AnEntryReadsBackAndAsALine) {
  for (const int n : {0, 1, 2, 3, 5}) {
    const TAuditEntry entry = Entry(n);
    EXPECT_EQ(AuditOfJson(AuditJson(entry)), entry) << n;
  }
  EXPECT_EQ(AuditText(Entry(1)), "ch2 off by user1 (twinlinkctl, socket): ok");
  EXPECT_EQ(AuditText(Entry(3)), "ch2 reset 30 s by user3 (twinlinkctl, socket): ok");
  EXPECT_EQ(AuditText(Entry(5)), "ch2 off by user5 (twinlinkctl, socket): module is offline");
  TAuditEntry watchdog = Entry(2);
  watchdog.Origin = {"watchdog router", "", ""};
  EXPECT_EQ(AuditText(watchdog), "ch1 off by watchdog router: ok");
  EXPECT_FALSE(AuditOfJson(QJsonObject{{"module", "x"}}));
}

}  // namespace
