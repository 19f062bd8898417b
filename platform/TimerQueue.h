// The timers of one event dispatcher, ordered by deadline: the next deadline is the first entry,
// and starting, killing or firing a timer costs O(log n) however many run. Deadlines follow Qt's
// own rules per timer type: precise to the millisecond; coarse within 5 % of the interval, moved
// to round fractions of a second so that timers wake the process together (precise under 20 ms,
// very coarse from 20 s); very coarse in whole seconds.
//
// A timer whose handler runs is out of the queue until the handler returns: a nested event loop
// neither fires it again nor waits for it. A timer killed, or killed and started again, while
// timers fire is never fired for its old deadline.
#pragma once

#include <QAbstractEventDispatcher>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

class QObject;

class TTimerQueue {
 public:
  using TClock = std::function<int64_t()>;                     // nanoseconds, steady
  using TFire = std::function<void(int id, QObject* object)>;  // sends the QTimerEvent

  explicit TTimerQueue(TClock now);

  void Register(int id, int64_t intervalMs, Qt::TimerType type, QObject* object);
  bool Unregister(int id);
  bool UnregisterAll(QObject* object);
  QList<QAbstractEventDispatcher::TimerInfo> Registered(QObject* object) const;
  // Milliseconds (rounded up) until the timer is due: 0 when overdue, -1 for no such timer.
  int RemainingMs(int id) const;
  // Milliseconds (rounded up) until the first timer may fire, -1 when none waits.
  int WaitMs() const;
  // Fires the timers due now in deadline order, each once; how many with an interval fired.
  int FireDue(const TFire& fire);
  size_t Size() const { return FTimers.size(); }

 private:
  using TKey = std::pair<int64_t, uint64_t>;  // deadline, then the order it was queued in

  struct TTimer {
    QObject* Object = nullptr;
    int64_t IntervalMs = 0;  // whole seconds for a very coarse timer
    Qt::TimerType Type = Qt::PreciseTimer;
    TKey Key{};
    uint64_t Registration = 0;  // tells a timer started again under its id from the old one
    uint64_t Round = 0;         // the FireDue that fired it last
    bool Firing = false;        // its handler runs: out of the queue
  };

  int64_t NextDeadline(const TTimer& timer, int64_t now) const;
  void Enqueue(int id, TTimer& timer, int64_t deadline);
  void Erase(std::unordered_map<int, TTimer>::iterator it);

  TClock FNow;
  std::unordered_map<int, TTimer> FTimers;
  std::map<TKey, int> FQueue;  // to the timer's id
  std::unordered_multimap<QObject*, int> FByObject;
  uint64_t FOrder = 0;
  uint64_t FRegistrations = 0;
  uint64_t FRounds = 0;
};

// Qt's coarse rounding of a deadline (nanoseconds): within 5 % of intervalMs, at the roundest
// fraction of its second; never before `now`.
int64_t CoarseDeadline(int64_t deadline, int64_t intervalMs, int64_t now);
