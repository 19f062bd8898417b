/*
 * Timers are kept in three structures: a hash by id, an ordered queue keyed by (deadline in
 * nanoseconds, queue order), and a multimap from object to ids. Register and Erase change all
 * three together. FireDue pops the due entries in deadline order and works out each next deadline
 * before calling the handler. Afterwards it queues the timer again only if the handler left the
 * same registration in place. Coarse and very coarse deadlines are rounded so ticks bunch on round
 * milliseconds or whole seconds.
 */
#include "platform/TimerQueue.h"

#include <algorithm>
#include <climits>

namespace {
constexpr int64_t MS = 1'000'000;
constexpr int64_t SECOND = 1'000'000'000;

// Rounds up, so a wait never ends before its deadline: 1 ns left gives 1 ms, a past deadline gives
// 0, and huge waits stop at INT_MAX.
int CeilMs(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<int>(std::min<int64_t>((ns + MS - 1) / MS, INT_MAX));
}

// Rounds the millisecond within the second to the roundest value allowed: intervals under
// 100 ms to even (under 50) or multiples of 4, towards multiples of 50 or 100; longer ones
// within 5 % to a whole second, else 500, 250/200/100/50 or 25 ms as the interval suggests.
int64_t RoundMs(int64_t msec, int64_t interval) {
  if (interval < 100 && interval != 25 && interval != 50 && interval != 75) {
    // Example: interval 30, msec 137: 137>>1 is 68, and 137 % 50 = 37 is at least 25, so OR 1
    // gives 69, which shifts back to 138.
    if (interval < 50) return ((msec >> 1) | (msec % 50 >= 25 ? 1 : 0)) << 1;
    return ((msec >> 2) | (msec % 100 >= 50 ? 1 : 0)) << 2;
  }
  // The slack is 5 % of the interval, so an interval of 200 may move 10 ms either way.
  const int64_t slack = interval / 20;
  const int64_t low = std::max<int64_t>(0, msec - slack);
  const int64_t high = std::min<int64_t>(1000, msec + slack);
  // Within the slack of a whole second, the tick goes there: to the start of this second, or to
  // 1000, the start of the next.
  if (low == 0) return 0;
  if (high == 1000) return 1000;
  int64_t boundary = 25;
  if (interval % 500 == 0) {
    // Multiples of 5 s move by the full slack: down in the first half of the second, up in the
    // second half.
    if (interval >= 5000) return msec >= 500 ? high : low;
    boundary = 500;
  } else if (interval % 50 == 0) {
    const int64_t fifties = interval / 50;
    // Example: 300 ms is 6 fifties, even but not a multiple of 4, so the steps are 100 ms; 250 ms
    // is 5 fifties, so the steps are 250 ms.
    boundary = fifties % 4 == 0 ? 200 : fifties % 2 == 0 ? 100 : fifties % 5 == 0 ? 250 : 50;
  }
  const int64_t base = msec / boundary * boundary;
  // Goes toward the nearer boundary but no further than the slack: interval 300 and msec 437 give
  // slack 15 and base 400, and 437 < 450, so the result is max(400, 422) = 422.
  return msec < base + boundary / 2 ? std::max(base, low) : std::min(base + boundary, high);
}
}  // namespace

int64_t CoarseDeadline(int64_t deadline, int64_t intervalMs, int64_t now) {
  const int64_t second = deadline / SECOND * SECOND;
  int64_t result = second + RoundMs((deadline - second) / MS, intervalMs) * MS;
  // A rounded deadline that fell before now moves one interval later, so it is not already due.
  if (result < now) result += intervalMs * MS;
  return result;
}

TTimerQueue::TTimerQueue(TClock now) : FNow(std::move(now)) {}

void TTimerQueue::Register(int id, int64_t intervalMs, Qt::TimerType type, QObject* object) {
  // Registering an id again replaces the old timer, together with its queue entry and its object
  // link.
  if (auto old = FTimers.find(id); old != FTimers.end()) Erase(old);
  const int64_t now = FNow();
  TTimer timer;
  timer.Object = object;
  timer.IntervalMs = std::max<int64_t>(0, intervalMs);
  timer.Type = type;
  // A fresh registration number lets FireDue tell a timer restarted under the same id apart from
  // the one it fired.
  timer.Registration = ++FRegistrations;
  // Coarse intervals of at most 20 ms become precise, and those of 20 s or more become very
  // coarse.
  if (type == Qt::CoarseTimer && timer.IntervalMs <= 20) timer.Type = Qt::PreciseTimer;
  if (type == Qt::CoarseTimer && timer.IntervalMs >= 20000) timer.Type = Qt::VeryCoarseTimer;
  int64_t deadline = now + timer.IntervalMs * MS;
  if (timer.Type == Qt::CoarseTimer) {
    deadline = CoarseDeadline(deadline, timer.IntervalMs, now);
  } else if (timer.Type == Qt::VeryCoarseTimer) {
    // Whole seconds, rounded to the nearest; from the next second when past half of this one.
    timer.IntervalMs = (timer.IntervalMs / 500 + 1) / 2;
    // IntervalMs is now in whole seconds (2700 ms gives (5+1)/2 = 3), and the deadline falls on a
    // second boundary.
    deadline = (now / SECOND + timer.IntervalMs) * SECOND;
    if (now % SECOND > SECOND / 2) deadline += SECOND;
  }
  FByObject.emplace(object, id);
  // The map entry is made first and passed by reference, so Enqueue writes the queue key into the
  // stored timer.
  Enqueue(id, FTimers.emplace(id, timer).first->second, deadline);
}

bool TTimerQueue::Unregister(int id) {
  const auto it = FTimers.find(id);
  if (it == FTimers.end()) return false;
  Erase(it);
  return true;
}

bool TTimerQueue::UnregisterAll(QObject* object) {
  std::vector<int> ids;
  const auto [first, last] = FByObject.equal_range(object);
  // The ids are copied first because Unregister erases from FByObject, which would break this
  // walk.
  for (auto it = first; it != last; ++it) ids.push_back(it->second);
  for (const int id : ids) Unregister(id);
  return !ids.empty();
}

QList<QAbstractEventDispatcher::TimerInfo> TTimerQueue::Registered(QObject* object) const {
  QList<QAbstractEventDispatcher::TimerInfo> result;
  const auto [first, last] = FByObject.equal_range(object);
  for (auto it = first; it != last; ++it) {
    const TTimer& timer = FTimers.at(it->second);
    // Very coarse intervals are stored in seconds, so they are reported back in milliseconds.
    const int64_t ms =
        timer.Type == Qt::VeryCoarseTimer ? timer.IntervalMs * 1000 : timer.IntervalMs;
    result.append({it->second, static_cast<int>(std::min<int64_t>(ms, INT_MAX)), timer.Type});
  }
  return result;
}

int TTimerQueue::RemainingMs(int id) const {
  const auto it = FTimers.find(id);
  if (it == FTimers.end()) return -1;
  // Key.first is the deadline in nanoseconds; an unknown id gives -1.
  return CeilMs(it->second.Key.first - FNow());
}

int TTimerQueue::WaitMs() const {
  // -1 means no timer is queued and there is no deadline to wait for.
  if (FQueue.empty()) return -1;
  return CeilMs(FQueue.begin()->first.first - FNow());
}

int TTimerQueue::FireDue(const TFire& fire) {
  const uint64_t round = ++FRounds;
  const int64_t now = FNow();
  int fired = 0;
  while (!FQueue.empty() && FQueue.begin()->first.first <= now) {
    const int id = FQueue.begin()->second;
    TTimer& timer = FTimers.at(id);
    // Queued again behind everything due (a zero interval): each fires once per round.
    if (timer.Round == round) break;
    FQueue.erase(FQueue.begin());
    timer.Round = round;
    // Firing marks the timer as absent from the queue, so Erase during the handler does not try to
    // remove its key.
    timer.Firing = true;
    // The next deadline is computed before the handler runs and kept in Key until the timer is
    // queued again.
    timer.Key.first = NextDeadline(timer, now);
    const uint64_t registration = timer.Registration;
    // Zero-interval timers run but are not counted in the result.
    if (timer.IntervalMs > 0) ++fired;
    fire(id, timer.Object);
    // The handler may have killed it, or killed it and started another under the same id.
    const auto it = FTimers.find(id);
    // A replacement registered by the handler was already queued by Register, so only the timer
    // that fired is queued again here.
    if (it == FTimers.end() || it->second.Registration != registration) continue;
    it->second.Firing = false;
    // A zero interval gives a deadline that is still due, but the new order number puts it behind
    // the other due entries.
    Enqueue(id, it->second, it->second.Key.first);
  }
  return fired;
}

int64_t TTimerQueue::NextDeadline(const TTimer& timer, int64_t now) const {
  const int64_t deadline = timer.Key.first;
  if (timer.Type == Qt::VeryCoarseTimer) {
    const int64_t seconds = deadline / SECOND + timer.IntervalMs;
    // Missed seconds are skipped: if the next tick second has already passed, counting restarts
    // from the current second.
    return (seconds <= now / SECOND ? now / SECOND + timer.IntervalMs : seconds) * SECOND;
  }
  int64_t next = deadline + timer.IntervalMs * MS;
  // A periodic timer that fell behind restarts from now, instead of firing once for each missed
  // interval.
  if (next < now) next = now + timer.IntervalMs * MS;
  return timer.Type == Qt::CoarseTimer ? CoarseDeadline(next, timer.IntervalMs, now) : next;
}

void TTimerQueue::Enqueue(int id, TTimer& timer, int64_t deadline) {
  // The order number makes keys unique and fires equal deadlines in the order they were queued.
  timer.Key = {deadline, ++FOrder};
  FQueue.emplace(timer.Key, id);
}

void TTimerQueue::Erase(std::unordered_map<int, TTimer>::iterator it) {
  const TTimer& timer = it->second;
  // A firing timer's Key already holds its next deadline, which is not in the queue yet.
  if (!timer.Firing) FQueue.erase(timer.Key);
  const auto [first, last] = FByObject.equal_range(timer.Object);
  for (auto entry = first; entry != last; ++entry) {
    // Only this id's link is removed; the object's other timers keep theirs.
    if (entry->second == it->first) {
      FByObject.erase(entry);
      break;
    }
  }
  FTimers.erase(it);
}
