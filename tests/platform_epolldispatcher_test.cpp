// The epoll dispatcher under a QCoreApplication, as twinlinkd runs it: timers, socket notifiers,
// posted events, wake-ups from other threads and Qt's own TCP classes on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTimerEvent>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/EpollDispatcher.h"
#include "support/EventLoop.h"
#include "support/PrivateNetwork.h"

namespace {
QAbstractEventDispatcher* Dispatcher() {
  return QAbstractEventDispatcher::instance();
}

// Two connected descriptors (a socket pair, a pipe or TCP on loopback), closed at the end.
struct TLink {
  int Ends[2] = {-1, -1};
  ~TLink() {
    for (const int fd : Ends)
      if (fd >= 0) close(fd);
  }
  void Send(int end, const std::string& text, int flags = 0) const {
    ASSERT_EQ(send(Ends[end], text.data(), text.size(), flags), static_cast<ssize_t>(text.size()));
  }
  std::string Drain(int end) const {
    std::string all;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(Ends[end], buffer, sizeof buffer)) > 0) all.append(buffer, size_t(n));
    return all;
  }
};

std::unique_ptr<TLink> SocketPair() {
  auto link = std::make_unique<TLink>();
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, link->Ends), 0);
  return link;
}

std::unique_ptr<TLink> Pipe() {
  auto link = std::make_unique<TLink>();
  EXPECT_EQ(pipe2(link->Ends, O_NONBLOCK | O_CLOEXEC), 0);
  return link;
}

// TCP on loopback, for urgent data: the accepted end first.
std::unique_ptr<TLink> TcpPair() {
  auto link = std::make_unique<TLink>();
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  EXPECT_EQ(bind(listener, any, length), 0);
  EXPECT_EQ(listen(listener, 1), 0);
  EXPECT_EQ(getsockname(listener, any, &length), 0);
  link->Ends[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(link->Ends[1], any, length), 0);
  link->Ends[0] = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  close(listener);
  return link;
}

// Records every timer event it gets, in order.
class TTimerRecorder : public QObject {
 public:
  std::vector<int> Received;
  std::function<void(int id)> OnTimer;

 protected:
  void timerEvent(QTimerEvent* event) override {
    Received.push_back(event->timerId());
    if (OnTimer) OnTimer(event->timerId());
  }
};

// Without processing events: until the timer is due (so that several fall due in one turn).
void SpinUntilDue(int timerId) {
  QElapsedTimer clock;
  clock.start();
  while (Dispatcher()->remainingTime(timerId) > 0 && clock.elapsed() < WAIT_MS) {
  }
}
}  // namespace

TEST(EpollDispatcher, IsTheMainThreadsDispatcher) {
  EXPECT_NE(qobject_cast<TEpollDispatcher*>(Dispatcher()), nullptr);
}

TEST(EpollDispatcher, TimersFireInDeadlineOrder) {
  std::vector<int> order;
  std::vector<std::unique_ptr<QTimer>> timers;
  for (const int interval : {30, 0, 20, 10}) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout,
                     [&order, interval] { order.push_back(interval); });
    timer->start(interval);
    timers.push_back(std::move(timer));
  }
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 10, 20, 30}));

  // A repeating timer: each tick at least a period after the one before.
  QElapsedTimer clock;
  std::vector<qint64> ticks;
  QTimer repeating;
  repeating.setTimerType(Qt::PreciseTimer);
  QObject::connect(&repeating, &QTimer::timeout, [&] { ticks.push_back(clock.nsecsElapsed()); });
  clock.start();
  repeating.start(10);
  ASSERT_TRUE(WaitUntil([&] { return ticks.size() >= 5; }));
  repeating.stop();
  for (size_t k = 0; k < ticks.size(); ++k) EXPECT_GE(ticks[k], qint64(k + 1) * 10'000'000) << k;
}

TEST(EpollDispatcher, TimerKilledOrStartedAgainByAnotherTimersHandlerIsNotFiredStale) {
  TTimerRecorder recorder;
  const int first = recorder.startTimer(5, Qt::PreciseTimer);
  const int killed = recorder.startTimer(5, Qt::PreciseTimer);
  const int restartedLater = recorder.startTimer(5, Qt::PreciseTimer);
  const int last = recorder.startTimer(5, Qt::PreciseTimer);
  int startedAgain = 0;
  recorder.OnTimer = [&](int id) {
    if (id == last) recorder.killTimer(last);  // once is enough
    if (id != first) return;
    recorder.killTimer(first);
    recorder.killTimer(killed);
    // Qt hands out the id just freed: the new timer has the old one's id, not its deadline.
    recorder.killTimer(restartedLater);
    startedAgain = recorder.startTimer(60000);
  };
  SpinUntilDue(last);  // all four are due in the same turn
  ASSERT_TRUE(
      WaitUntil([&] { return !recorder.Received.empty() && recorder.Received.back() == last; }));
  EXPECT_EQ(recorder.Received, (std::vector<int>{first, last}));
  EXPECT_GT(Dispatcher()->remainingTime(startedAgain), 50000);
  EXPECT_EQ(Dispatcher()->registeredTimers(&recorder).size(), 1);
}

TEST(EpollDispatcher, ZeroIntervalTimersAndSingleShotsKeepWorking) {
  int zeroTicks = 0;
  QTimer zero;
  QObject::connect(&zero, &QTimer::timeout, [&] { ++zeroTicks; });
  zero.start(0);
  bool later = false;
  QTimer::singleShot(20, [&] { later = true; });
  int chained = 0;
  std::function<void()> chain = [&] {
    if (++chained < 100) QTimer::singleShot(0, chain);
  };
  QTimer::singleShot(0, chain);
  // A zero timer runs on every turn and starves nothing.
  ASSERT_TRUE(WaitUntil([&] { return later && chained == 100; }));
  EXPECT_GT(zeroTicks, 0);
}

TEST(EpollDispatcher, SocketNotifiersForReadAndWrite) {
  struct TRow {
    const char* Name;
    std::unique_ptr<TLink> (*Make)();
    QSocketNotifier::Type Type;
  };
  const TRow rows[] = {
      {"socket pair, read", SocketPair, QSocketNotifier::Read},
      {"socket pair, write", SocketPair, QSocketNotifier::Write},
      {"pipe, read", Pipe, QSocketNotifier::Read},
      {"pipe, write", Pipe, QSocketNotifier::Write},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto link = row.Make();
    // A pipe's writing end is its second.
    const int end = row.Type == QSocketNotifier::Write && row.Make == Pipe ? 1 : 0;
    QSocketNotifier notifier(link->Ends[end], row.Type);
    int activations = 0;
    std::string read;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
      ++activations;
      if (row.Type == QSocketNotifier::Read)
        read += link->Drain(end);
      else
        notifier.setEnabled(false);  // else it fires on every turn
    });
    if (row.Type == QSocketNotifier::Read) {
      ProcessEventsFor(20);
      EXPECT_EQ(activations, 0);
      ASSERT_EQ(write(link->Ends[1], "hello", 5), 5);
      ASSERT_TRUE(WaitUntil([&] { return read == "hello"; }));
    } else {
      ASSERT_TRUE(WaitUntil([&] { return activations == 1; }));
      notifier.setEnabled(true);
      ASSERT_TRUE(WaitUntil([&] { return activations == 2; }));
    }
  }
}

TEST(EpollDispatcher, SeveralNotifiersOnOneSocket) {
  const auto link = TcpPair();
  const int fd = link->Ends[0];
  QSocketNotifier reading(fd, QSocketNotifier::Read);
  QSocketNotifier writing(fd, QSocketNotifier::Write);
  QSocketNotifier urgent(fd, QSocketNotifier::Exception);
  int writes = 0;
  std::string read, urgentData;
  QObject::connect(&writing, &QSocketNotifier::activated, [&] {
    ++writes;
    writing.setEnabled(false);
  });
  QObject::connect(&reading, &QSocketNotifier::activated, [&] { read += link->Drain(0); });
  QObject::connect(&urgent, &QSocketNotifier::activated, [&] {
    char byte = 0;
    if (recv(fd, &byte, 1, MSG_OOB) == 1) urgentData += byte;
  });
  ASSERT_TRUE(WaitUntil([&] { return writes == 1; }));
  link->Send(1, "!", MSG_OOB);
  ASSERT_TRUE(WaitUntil([&] { return urgentData == "!"; }));
  link->Send(1, "data");
  ASSERT_TRUE(WaitUntil([&] { return read == "data"; }));
  // Read off, the others on: nothing read until it is on again.
  reading.setEnabled(false);
  link->Send(1, "more");
  writing.setEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return writes == 2; }));
  ProcessEventsFor(20);
  EXPECT_EQ(read, "data");
  reading.setEnabled(true);
  ASSERT_TRUE(WaitUntil([&] { return read == "datamore"; }));
}

TEST(EpollDispatcher, NotifierDeletedInItsOwnHandlerIsNotTouchedAgain) {
  const auto link = SocketPair();
  const int fd = link->Ends[0];
  auto reading = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  auto writing = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
  int handled = 0;
  const auto link2 = SocketPair();
  std::unique_ptr<QSocketNotifier> successor;
  int successorActivations = 0;
  // Both are ready in the same turn; the first handler deletes both, closes the socket and puts
  // a socket with nothing to read under the same number, watched by a new notifier.
  const auto first = [&] {
    ++handled;
    reading.reset();
    writing.reset();
    ASSERT_EQ(dup2(link2->Ends[0], fd), fd);
    successor = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(successor.get(), &QSocketNotifier::activated, [&] {
      ++successorActivations;
      link->Drain(0);
    });
  };
  QObject::connect(reading.get(), &QSocketNotifier::activated, first);
  QObject::connect(writing.get(), &QSocketNotifier::activated, first);
  link->Send(1, "x");
  ASSERT_TRUE(WaitUntil([&] { return handled > 0; }));
  ProcessEventsFor(20);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(successorActivations, 0);
  link2->Send(1, "y");  // the new notifier works
  ASSERT_TRUE(WaitUntil([&] { return successorActivations > 0; }));
}

TEST(EpollDispatcher, PostedEventsAndExcludedNotifiers) {
  const auto link = SocketPair();
  QSocketNotifier reading(link->Ends[0], QSocketNotifier::Read);
  int activations = 0;
  QObject::connect(&reading, &QSocketNotifier::activated, [&] {
    ++activations;
    link->Drain(0);
  });
  link->Send(1, "x");
  std::vector<int> posted;
  QObject receiver;
  for (int i = 0; i < 3; ++i)
    QMetaObject::invokeMethod(
        &receiver, [&posted, i] { posted.push_back(i); }, Qt::QueuedConnection);
  QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
  EXPECT_EQ(posted, (std::vector<int>{0, 1, 2}));
  // Waiting without the notifiers: a timer ends the wait, the ready socket does not.
  bool fired = false;
  QTimer::singleShot(10, [&] { fired = true; });
  QElapsedTimer clock;
  clock.start();
  while (!fired && clock.elapsed() < WAIT_MS)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                    QEventLoop::ExcludeSocketNotifiers);
  EXPECT_TRUE(fired);
  EXPECT_EQ(activations, 0);
  ASSERT_TRUE(WaitUntil([&] { return activations == 1; }));

  auto* doomed = new QObject;
  bool destroyed = false;
  QObject::connect(doomed, &QObject::destroyed, [&] { destroyed = true; });
  doomed->deleteLater();
  EXPECT_TRUE(WaitUntil([&] { return destroyed; }));
}

// Counts the calls queued to it. Called by name: a functor's storage is freed by whichever thread
// lets it go last, by a count inside Qt that ThreadSanitizer can't see.
class TArrivals : public QObject {
  Q_OBJECT

 public:
  int Count = 0;
  std::function<void()> OnArrive;

 public slots:
  void Arrive() {
    ++Count;
    if (OnArrive) OnArrive();
  }
};

TEST(EpollDispatcher, OtherThreadsWakeTheBlockedLoop) {
  // The loop has no timer but the bound: only a wake-up brings each call in.
  constexpr int ROUNDS = 200;
  QEventLoop loop;
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, &loop, [&] { loop.exit(1); });
  std::atomic<bool> blocked{false};
  const auto connection = QObject::connect(Dispatcher(), &QAbstractEventDispatcher::aboutToBlock,
                                           [&] { blocked.store(true); });
  TArrivals arrivals;
  std::atomic<int> posted{0};
  arrivals.OnArrive = [&] {
    // The poster is past its call before the call's event is freed: Qt's own locking, which
    // orders the two, is out of ThreadSanitizer's sight.
    QElapsedTimer clock;
    clock.start();
    while (posted.load() < arrivals.Count && clock.elapsed() < WAIT_MS) std::this_thread::yield();
    if (arrivals.Count == ROUNDS) loop.exit(0);
  };
  std::thread poster([&blocked, &posted, target = &arrivals] {
    for (int round = 0; round < ROUNDS; ++round) {
      QElapsedTimer clock;
      clock.start();
      while (!blocked.exchange(false) && clock.elapsed() < WAIT_MS) std::this_thread::yield();
      QMetaObject::invokeMethod(target, "Arrive", Qt::QueuedConnection);
      ++posted;
    }
  });
  bound.start(WAIT_MS);
  EXPECT_EQ(loop.exec(), 0);
  poster.join();
  QObject::disconnect(connection);
  EXPECT_EQ(arrivals.Count, ROUNDS);
}

TEST(EpollDispatcher, InterruptEndsAWaitAndSignalsSurroundIt) {
  int aboutToBlock = 0, awake = 0;
  std::atomic<bool> blocked{false};
  const auto before = QObject::connect(Dispatcher(), &QAbstractEventDispatcher::aboutToBlock, [&] {
    ++aboutToBlock;
    blocked.store(true);
  });
  const auto after =
      QObject::connect(Dispatcher(), &QAbstractEventDispatcher::awake, [&] { ++awake; });
  QTimer bound;
  bool boundFired = false;
  QObject::connect(&bound, &QTimer::timeout, [&] { boundFired = true; });
  bound.start(WAIT_MS);
  QAbstractEventDispatcher* const dispatcher = Dispatcher();  // the main thread's
  std::thread interrupter([&] {
    QElapsedTimer clock;
    clock.start();
    while (!blocked.load() && clock.elapsed() < WAIT_MS) std::this_thread::yield();
    dispatcher->interrupt();
  });
  Dispatcher()->processEvents(QEventLoop::WaitForMoreEvents);
  interrupter.join();
  EXPECT_FALSE(boundFired);
  EXPECT_EQ(aboutToBlock, 1);
  EXPECT_EQ(awake, 1);
  // Without waiting: no aboutToBlock.
  Dispatcher()->processEvents(QEventLoop::AllEvents);
  EXPECT_EQ(aboutToBlock, 1);
  EXPECT_EQ(awake, 2);
  QObject::disconnect(before);
  QObject::disconnect(after);

  QEventLoop loop;
  QTimer::singleShot(5, &loop, [&] { loop.exit(3); });
  EXPECT_EQ(loop.exec(), 3);
}

TEST(EpollDispatcher, TcpRoundTripOnLoopback) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QTcpSocket* accepted = nullptr;
  bool serverSawClose = false;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    accepted = server.nextPendingConnection();
    QObject::connect(accepted, &QTcpSocket::readyRead,
                     [&] { accepted->write("pong:" + accepted->readAll()); });
    QObject::connect(accepted, &QTcpSocket::disconnected, [&] { serverSawClose = true; });
  });
  QTcpSocket client;
  QByteArray answer;
  QObject::connect(&client, &QTcpSocket::readyRead, [&] { answer += client.readAll(); });
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  ASSERT_TRUE(WaitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
  client.write("ping");
  ASSERT_TRUE(WaitUntil([&] { return answer == "pong:ping"; }));
  client.disconnectFromHost();
  EXPECT_TRUE(WaitUntil([&] { return serverSawClose; }));
}

int main(int argc, char** argv) {
  EnterPrivateNetwork(argc, argv);
  QCoreApplication::setEventDispatcher(new TEpollDispatcher);
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "platform_epolldispatcher_test.moc"
