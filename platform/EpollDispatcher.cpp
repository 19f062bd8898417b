/*
 * Each turn sends posted events and waits in epoll_wait, or on the eventfd alone when socket
 * notifiers are excluded. It then queues one activation per ready notifier type, sends them, and
 * fires due timers. FWatches maps a descriptor to its notifiers by type, and UpdateKernel keeps
 * the epoll set equal to the union of their types. Every registration gets a fresh serial, and a
 * queued activation carries it, so an activation made stale by unregistering or re-registering is
 * dropped when sent. Descriptors epoll refuses go into FAlwaysReady and are activated on every
 * turn. wakeUp and interrupt are the entry points meant for other threads, and they work through
 * atomics and the eventfd.
 */
#include "platform/EpollDispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimerEvent>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {
// What the kernel watches for each notifier type, and what activates it: as Qt's poll() turns,
// a hang-up or an error activates every type.
constexpr std::array<uint32_t, 3> ASKED = {EPOLLIN, EPOLLOUT, EPOLLPRI};
constexpr std::array<uint32_t, 3> ACTIVATING = {
    EPOLLIN | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLHUP | EPOLLERR, EPOLLPRI | EPOLLHUP | EPOLLERR};

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* TypeName(int type) {
  static const char* const NAMES[] = {"Read", "Write", "Exception"};
  // Indexed by the notifier's type, 0 to 2, as TYPES counts them.
  return NAMES[type];
}
}  // namespace

TEpollDispatcher::TEpollDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent), FTimers(SteadyNs) {
  FEpoll = epoll_create1(EPOLL_CLOEXEC);
  FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = FWake;
  if (FEpoll < 0 || FWake < 0 || epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &event) != 0)
    qFatal("TEpollDispatcher: no epoll or eventfd: %s", std::strerror(errno));
}

TEpollDispatcher::~TEpollDispatcher() {
  close(FWake);
  close(FEpoll);
}

bool TEpollDispatcher::OnOwnThread(const char* what) const {
  if (QThread::currentThread() == thread()) return true;
  qWarning("TEpollDispatcher: %s from another thread", what);
  return false;
}

bool TEpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
  FInterrupted.store(false);
  emit awake();
  QCoreApplication::sendPostedEvents();

  const bool sockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
  const bool timers = !(flags & QEventLoop::X11ExcludeTimers);
  const bool mayBlock = (flags & QEventLoop::WaitForMoreEvents) && !FInterrupted.load();
  if (mayBlock) emit aboutToBlock();
  // An interrupt raised by the posted events or by an aboutToBlock handler ends the turn before
  // any wait.
  if (FInterrupted.load()) return false;

  int timeoutMs = -1;
  // Always-ready descriptors are activated on every turn anyway, so blocking would only delay
  // them.
  if (!mayBlock || (sockets && !FAlwaysReady.empty()))
    timeoutMs = 0;
  else if (timers)
    timeoutMs = FTimers.WaitMs();
  int handled = Wait(sockets, timeoutMs);
  if (sockets) handled += Activate();
  if (timers) {
    handled += FTimers.FireDue([](int id, QObject* object) {
      QTimerEvent event(id);
      QCoreApplication::sendEvent(object, &event);
    });
  }
  // A wake-up counts as handled, as does each activation sent and each timer fired.
  return handled > 0;
}

int TEpollDispatcher::Wait(bool sockets, int timeoutMs) {
  int handled = 0;
  int count = 0;
  if (sockets) {
    // At most 256 descriptors per call; the rest stay ready, since epoll is level-triggered here,
    // and come on the next turn.
    count = epoll_wait(FEpoll, FReady.data(), static_cast<int>(FReady.size()), timeoutMs);
  } else {
    // Only a wake-up may end this wait: the notifiers' descriptors stay out of it.
    pollfd wake{FWake, POLLIN, 0};
    count = poll(&wake, 1, timeoutMs);
    // poll leaves FReady untouched, so the single result slot is set by hand; with count 1 the
    // loop below then reads the eventfd.
    FReady[0].data.fd = FWake;
  }
  if (count < 0 && errno != EINTR) qWarning("TEpollDispatcher: %s", std::strerror(errno));
  for (int i = 0; i < count; ++i) {
    const int fd = FReady[static_cast<size_t>(i)].data.fd;
    if (fd == FWake) {
      eventfd_t value = 0;
      eventfd_read(FWake, &value);
      // Reading empties the eventfd counter; clearing the flag lets the next wakeUp write again.
      FWakePending.store(false);
      ++handled;
    } else {
      Queue(fd, FReady[static_cast<size_t>(i)].events);  // counted when sent
    }
  }
  // Both directions are reported, as poll reports them for such descriptors; Queue keeps only the
  // types that have a notifier.
  if (sockets)
    for (const int fd : FAlwaysReady) Queue(fd, EPOLLIN | EPOLLOUT);
  return handled;
}

void TEpollDispatcher::Queue(int fd, uint32_t events) {
  const auto it = FWatches.find(fd);
  if (it == FWatches.end()) return;
  TWatch& watch = it->second;
  for (int type = 0; type < TYPES; ++type) {
    const uint32_t bit = 1u << type;
    // A type already queued is not queued twice, so a nested turn that waits again adds no
    // duplicate to the shared FActivations.
    if (!watch.Notifiers[type] || !(events & ACTIVATING[type]) || (watch.Pending & bit)) continue;
    watch.Pending |= bit;
    FActivations.push_back({fd, type, watch.Serials[type]});
  }
}

int TEpollDispatcher::Activate() {
  int sent = 0;
  QEvent event(QEvent::SockAct);
  while (!FActivations.empty()) {
    // Copied and popped before sending, because a handler may run a nested turn that consumes the
    // same deque.
    const TActivation next = FActivations.front();
    FActivations.pop_front();
    const auto it = FWatches.find(next.Fd);
    if (it == FWatches.end()) continue;
    TWatch& watch = it->second;
    const uint32_t bit = 1u << next.Type;
    // A cleared bit or a changed serial means the notifier was unregistered or registered again
    // after it was queued; such an entry is skipped.
    if (!(watch.Pending & bit) || watch.Serials[next.Type] != next.Serial) continue;
    watch.Pending &= ~bit;
    // `watch` may not outlive this call: the handler may register or drop notifiers.
    QCoreApplication::sendEvent(watch.Notifiers[next.Type], &event);
    ++sent;
  }
  return sent;
}

void TEpollDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
  if (!OnOwnThread("a socket notifier enabled")) return;
  const int fd = static_cast<int>(notifier->socket());
  const int type = notifier->type();
  TWatch& watch = FWatches[fd];
  if (watch.Notifiers[type] && watch.Notifiers[type] != notifier)
    qWarning("TEpollDispatcher: several socket notifiers for socket %d and type %s", fd,
             TypeName(type));
  watch.Notifiers[type] = notifier;
  // A new serial makes activations queued for the earlier registration stale.
  watch.Serials[type] = ++FSerials;
  watch.Pending &= ~(1u << type);
  UpdateKernel(fd, watch);
}

void TEpollDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
  if (!OnOwnThread("a socket notifier disabled")) return;
  const int fd = static_cast<int>(notifier->socket());
  const int type = notifier->type();
  const auto it = FWatches.find(fd);
  if (it == FWatches.end() || it->second.Notifiers[type] != notifier) return;
  TWatch& watch = it->second;
  watch.Notifiers[type] = nullptr;
  watch.Serials[type] = 0;
  watch.Pending &= ~(1u << type);
  UpdateKernel(fd, watch);
  // With the last notifier gone, the entry and any always-ready mark go too, so a reused
  // descriptor number starts fresh.
  if (watch.Notifiers == std::array<QSocketNotifier*, TYPES>{}) {
    FAlwaysReady.erase(fd);
    FWatches.erase(it);
  }
}

void TEpollDispatcher::UpdateKernel(int fd, TWatch& watch) {
  uint32_t wanted = 0;
  for (int type = 0; type < TYPES; ++type)
    if (watch.Notifiers[type]) wanted |= ASKED[type];
  // An always-ready descriptor never entered the epoll set, so there is nothing to update.
  if (watch.AlwaysReady || wanted == watch.InKernel) return;
  epoll_event event{};
  event.events = wanted;
  event.data.fd = fd;
  // For example, InKernel EPOLLIN with wanted EPOLLIN|EPOLLOUT gives EPOLL_CTL_MOD, and wanted 0
  // gives EPOLL_CTL_DEL.
  int op = wanted == 0 ? EPOLL_CTL_DEL : watch.InKernel == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  int result = epoll_ctl(FEpoll, op, fd, &event);
  // Closed and opened again under the same number while watched, or watched already.
  if (result != 0 && op != EPOLL_CTL_DEL && (errno == ENOENT || errno == EEXIST)) {
    // ENOENT means the kernel dropped a closed descriptor, so it is added; EEXIST means it is
    // there already, so it is modified.
    op = errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    result = epoll_ctl(FEpoll, op, fd, &event);
  }
  // epoll answers EPERM for descriptors it can't watch, such as regular files; poll treats them as
  // always ready, and so does this dispatcher.
  if (result != 0 && op == EPOLL_CTL_ADD && errno == EPERM) {
    watch.AlwaysReady = true;
    FAlwaysReady.insert(fd);
  } else if (result != 0 && op != EPOLL_CTL_DEL) {
    // A closed descriptor is gone from the kernel's set already.
    qWarning("TEpollDispatcher: socket %d: %s", fd, std::strerror(errno));
  }
  // Recorded even after a failure, so the same request is not retried on every call.
  watch.InKernel = wanted;
}

void TEpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                     QObject* object) {
  if (timerId < 1 || interval < 0 || !object) {
    qWarning("TEpollDispatcher: registerTimer: invalid arguments");
    return;
  }
  if (!OnOwnThread("a timer started")) return;
  FTimers.Register(timerId, interval, timerType, object);
}

bool TEpollDispatcher::unregisterTimer(int timerId) {
  if (!OnOwnThread("a timer stopped")) return false;
  return FTimers.Unregister(timerId);
}

bool TEpollDispatcher::unregisterTimers(QObject* object) {
  if (!OnOwnThread("timers stopped")) return false;
  return FTimers.UnregisterAll(object);
}

QList<QAbstractEventDispatcher::TimerInfo> TEpollDispatcher::registeredTimers(
    QObject* object) const {
  return FTimers.Registered(object);
}

int TEpollDispatcher::remainingTime(int timerId) {
  return FTimers.RemainingMs(timerId);
}

void TEpollDispatcher::wakeUp() {
  // One write until the loop has read it: posts from busy threads cost no system call each.
  if (!FWakePending.exchange(true)) eventfd_write(FWake, 1);
}

void TEpollDispatcher::interrupt() {
  // Set first, so a turn that is between its start and its wait sees the flag and returns without
  // blocking.
  FInterrupted.store(true);
  wakeUp();
}
