#include <gtest/gtest.h>

#include <QObject>
#include <string>
#include <vector>

#include "platform/TimerQueue.h"

namespace {
constexpr int64_t MS = 1'000'000;
constexpr int64_t SECOND = 1'000'000'000;

// A queue on a clock the test moves, recording what fires.
struct TQueueFixture {
  int64_t Now = 1000 * SECOND;
  TTimerQueue Queue{[this] { return Now; }};
  QObject Owner;
  std::vector<int> Fired;
  std::function<void(int id)> OnFire;

  int Fire() {
    return Queue.FireDue([this](int id, QObject*) {
      Fired.push_back(id);
      if (OnFire) OnFire(id);
    });
  }
  void Advance(int64_t ms) { Now += ms * MS; }
};
}  // namespace

TEST(TimerQueue, FiresInDeadlineOrderAndRepeats) {
  TQueueFixture f;
  f.Queue.Register(1, 30, Qt::PreciseTimer, &f.Owner);
  f.Queue.Register(2, 10, Qt::PreciseTimer, &f.Owner);
  f.Queue.Register(3, 20, Qt::PreciseTimer, &f.Owner);
  EXPECT_EQ(f.Queue.WaitMs(), 10);
  EXPECT_EQ(f.Fire(), 0);
  f.Advance(9);
  EXPECT_EQ(f.Fire(), 0);
  f.Advance(26);  // 35 ms: every one is due, timer 2 once although three periods passed
  EXPECT_EQ(f.Fire(), 3);
  EXPECT_EQ(f.Fired, (std::vector<int>{2, 3, 1}));
  // More than a period late: the next starts from now, as Qt's; less: the phase is kept.
  EXPECT_EQ(f.Queue.RemainingMs(2), 10);
  EXPECT_EQ(f.Queue.RemainingMs(3), 5);
  EXPECT_EQ(f.Queue.RemainingMs(1), 25);
  EXPECT_EQ(f.Queue.RemainingMs(4), -1);
  f.Advance(10);
  f.Fire();
  EXPECT_EQ(f.Fired.back(), 2);
  EXPECT_EQ(f.Queue.Size(), 3u);
}

TEST(TimerQueue, KilledOrStartedAgainWhileFiringIsNotFiredStale) {
  TQueueFixture f;
  QObject other;
  f.Queue.Register(1, 10, Qt::PreciseTimer, &f.Owner);
  f.Queue.Register(2, 10, Qt::PreciseTimer, &f.Owner);
  f.Queue.Register(3, 10, Qt::PreciseTimer, &other);
  f.Queue.Register(4, 10, Qt::PreciseTimer, &other);
  f.OnFire = [&](int id) {
    if (id != 1) return;
    f.Queue.Unregister(2);
    f.Queue.Unregister(3);
    f.Queue.Register(3, 50, Qt::PreciseTimer, &other);  // the same id, started again
    f.Queue.UnregisterAll(&f.Owner);                    // itself too, while it fires
  };
  f.Advance(10);
  f.Fire();
  EXPECT_EQ(f.Fired, (std::vector<int>{1, 4}));
  EXPECT_EQ(f.Queue.Size(), 2u);
  EXPECT_EQ(f.Queue.RemainingMs(3), 50);
  EXPECT_TRUE(f.Queue.Registered(&f.Owner).isEmpty());
  ASSERT_EQ(f.Queue.Registered(&other).size(), 2);
}

TEST(TimerQueue, ZeroIntervalFiresOncePerTurnAndLetsOthersRun) {
  TQueueFixture f;
  f.Queue.Register(1, 0, Qt::PreciseTimer, &f.Owner);
  f.Queue.Register(2, 0, Qt::CoarseTimer, &f.Owner);
  f.Queue.Register(3, 5, Qt::PreciseTimer, &f.Owner);
  EXPECT_EQ(f.Queue.WaitMs(), 0);
  EXPECT_EQ(f.Fire(), 0);  // zero intervals are not counted, as Qt counts
  EXPECT_EQ(f.Fired, (std::vector<int>{1, 2}));
  f.Advance(5);
  f.Fired.clear();
  EXPECT_EQ(f.Fire(), 1);
  EXPECT_EQ(f.Fired, (std::vector<int>{1, 2, 3}));
}

TEST(TimerQueue, FiringTimerIsLeftOutOfNestedTurns) {
  TQueueFixture f;
  f.Queue.Register(1, 10, Qt::PreciseTimer, &f.Owner);
  f.Queue.Register(2, 15, Qt::PreciseTimer, &f.Owner);
  std::vector<int> nested;
  f.OnFire = [&](int id) {
    if (id != 1) return;
    // A handler that runs an event loop: timer 1 is neither waited for nor fired again.
    EXPECT_EQ(f.Queue.WaitMs(), 5);  // timer 2's deadline, not timer 1's next (10 ms away)
    f.Advance(15);
    f.Queue.FireDue([&](int inner, QObject*) { nested.push_back(inner); });
    EXPECT_EQ(f.Queue.RemainingMs(1), 0);
  };
  f.Advance(10);
  f.Fire();
  EXPECT_EQ(nested, (std::vector<int>{2}));
  EXPECT_EQ(f.Fired, (std::vector<int>{1}));
  EXPECT_EQ(f.Queue.WaitMs(), 0);  // timer 1, back in the queue, overdue
}

TEST(TimerQueue, TimerTypesAsQtStatesThem) {
  struct TRow {
    const char* Name;
    int64_t IntervalMs;
    Qt::TimerType Type;
    Qt::TimerType Reported;
    int ReportedMs;
  };
  const TRow rows[] = {
      {"precise", 1500, Qt::PreciseTimer, Qt::PreciseTimer, 1500},
      {"coarse under 20 ms is precise", 15, Qt::CoarseTimer, Qt::PreciseTimer, 15},
      {"coarse", 1000, Qt::CoarseTimer, Qt::CoarseTimer, 1000},
      {"coarse from 20 s is very coarse", 40000, Qt::CoarseTimer, Qt::VeryCoarseTimer, 40000},
      {"very coarse rounds to seconds", 2600, Qt::VeryCoarseTimer, Qt::VeryCoarseTimer, 3000},
  };
  for (const TRow& row : rows) {
    TQueueFixture f;
    f.Queue.Register(7, row.IntervalMs, row.Type, &f.Owner);
    const auto timers = f.Queue.Registered(&f.Owner);
    ASSERT_EQ(timers.size(), 1) << row.Name;
    EXPECT_EQ(timers[0].timerId, 7) << row.Name;
    EXPECT_EQ(timers[0].timerType, row.Reported) << row.Name;
    EXPECT_EQ(timers[0].interval, row.ReportedMs) << row.Name;
  }
}

TEST(TimerQueue, VeryCoarseDeadlinesAreWholeSeconds) {
  TQueueFixture f;
  f.Now = 1000 * SECOND + 600 * MS;  // past half a second: one more
  f.Queue.Register(1, 2000, Qt::VeryCoarseTimer, &f.Owner);
  EXPECT_EQ(f.Queue.RemainingMs(1), 2400);
  f.Advance(2400);
  EXPECT_EQ(f.Fire(), 1);
  EXPECT_EQ(f.Queue.RemainingMs(1), 2000);
}

TEST(TimerQueue, CoarseDeadlinesMoveToRoundFractions) {
  struct TRow {
    int64_t FractionMs;  // of the deadline within its second
    int64_t IntervalMs;
    int64_t ExpectedMs;
  };
  const TRow rows[] = {
      {37, 30, 38},       // under 50 ms: even
      {61, 30, 60},       // towards a multiple of 50
      {137, 60, 136},     // under 100 ms: a multiple of 4
      {20, 1000, 0},      // within 5 %: the whole second
      {970, 1000, 1000},  // the next whole second
      {430, 1000, 480},   // a multiple of 500 ms towards 500, as far as 5 % allow
      {720, 5000, 970},   // from 5 s towards the second, as far as allowed
      {330, 800, 370},    // a multiple of 200
      {612, 300, 600},    // a multiple of 100
      {260, 250, 250},    // a multiple of 250
      {530, 1150, 550},   // a multiple of 50
      {540, 1130, 550},   // otherwise 25
  };
  for (const TRow& row : rows) {
    const int64_t second = 77 * SECOND;
    EXPECT_EQ(CoarseDeadline(second + row.FractionMs * MS, row.IntervalMs, 0),
              second + row.ExpectedMs * MS)
        << row.FractionMs << " ms, interval " << row.IntervalMs;
  }
  // Never before now: a period later instead.
  EXPECT_EQ(CoarseDeadline(5 * SECOND + 20 * MS, 1000, 5 * SECOND + 10 * MS), 6 * SECOND);
  EXPECT_EQ(CoarseDeadline(5 * SECOND + 20 * MS, 1000, 5 * SECOND + 30 * MS), 6 * SECOND);
}
