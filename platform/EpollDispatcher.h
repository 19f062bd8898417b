// The main thread's event dispatcher for a process with thousands of sockets. Qt's own (poll)
// hands every socket notifier to the kernel on every turn, so with a connection per module each
// turn costs the whole fleet; here the kernel keeps the sockets (epoll, level-triggered like
// poll) and a turn costs what is ready, and timers wait in deadline order (TTimerQueue).
// Activations and timer events are sent as Qt's dispatcher sends them; a notifier disabled or
// deleted while a turn's activations are sent is not touched again.
//
// Install it before the application exists, for the main thread only (other threads keep Qt's):
//   QCoreApplication::setEventDispatcher(new TEpollDispatcher);
//   QCoreApplication app(argc, argv);
#pragma once

#include <sys/epoll.h>

#include <QAbstractEventDispatcher>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>

#include "platform/TimerQueue.h"

class QSocketNotifier;

class TEpollDispatcher : public QAbstractEventDispatcher {
  Q_OBJECT

 public:
  explicit TEpollDispatcher(QObject* parent = nullptr);
  ~TEpollDispatcher() override;

  bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

  void registerSocketNotifier(QSocketNotifier* notifier) override;
  void unregisterSocketNotifier(QSocketNotifier* notifier) override;

  using QAbstractEventDispatcher::registerTimer;
  void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                     QObject* object) override;
  bool unregisterTimer(int timerId) override;
  bool unregisterTimers(QObject* object) override;
  QList<TimerInfo> registeredTimers(QObject* object) const override;
  int remainingTime(int timerId) override;

  void wakeUp() override;  // any thread
  void interrupt() override;

 private:
  static constexpr int TYPES = 3;  // QSocketNotifier::Read, Write, Exception

  // The notifiers of one descriptor, one per type, and what the kernel watches for them.
  struct TWatch {
    std::array<QSocketNotifier*, TYPES> Notifiers{};
    std::array<uint64_t, TYPES> Serials{};  // which registration each notifier is
    uint32_t Pending = 0;                   // types with an activation queued (bits)
    uint32_t InKernel = 0;                  // the epoll events asked for
    bool AlwaysReady = false;               // not pollable (a regular file): ready, as for poll()
  };
  // An activation to send: the type's notifier, if it is still the same registration.
  struct TActivation {
    int Fd;
    int Type;
    uint64_t Serial;
  };

  void UpdateKernel(int fd, TWatch& watch);
  // Waits at most timeoutMs (-1: no limit) for the wake descriptor and, with `sockets`, the
  // notifiers; queues their activations. 1 when woken, else 0.
  int Wait(bool sockets, int timeoutMs);
  void Queue(int fd, uint32_t events);
  int Activate();
  bool OnOwnThread(const char* what) const;

  int FEpoll = -1;
  int FWake = -1;  // eventfd
  std::atomic<bool> FWakePending{false};
  std::atomic<bool> FInterrupted{false};
  std::unordered_map<int, TWatch> FWatches;
  std::set<int> FAlwaysReady;
  std::deque<TActivation> FActivations;  // shared with nested turns, as Qt's pending list is
  uint64_t FSerials = 0;
  std::array<epoll_event, 256> FReady{};
  TTimerQueue FTimers;
};
