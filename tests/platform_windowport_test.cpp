/*
 * Tests how TQtWindowPort delivers posted messages and timer ticks to the single dispatcher it is
 * built with. Each test wraps a port in a TRecordingPort, posts messages or starts timers, and
 * then waits with WaitUntil until the expected words have been recorded. The cases cover delivery
 * order, handlers that pump Qt events themselves, modal boxes, posts from another thread,
 * restarting and stopping timers, and ticks held back by a busy handler. They also cover
 * destroying the port, from outside or from inside a handler, and an exception that escapes a
 * handler.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/QtWindowPort.h"
#include "support/EventLoop.h"
#include "support/MessageBoxCapture.h"

namespace {

// The expectations record this message as 1031, so WM_USER is 1024 here.
constexpr uint32_t kTestMessage = WM_USER + 7;

// The condition never holds, so WaitUntil uses up the whole ms and its result is dropped. Tests
// use this to check that nothing arrives during the span.
void RunFor(int ms) {
  WaitUntil([] { return false; }, ms);
}

// A port whose dispatcher writes what it sees into a list of words.
struct TRecordingPort {
  std::vector<std::string> Seen;
  std::function<void(TMessage&)> Extra;
  // Members are built in declaration order, so Seen and Extra exist before the port can call back,
  // and the port is destroyed first. Timer ticks are recorded as "T" plus the timer id. Other
  // messages are recorded as "msg:wparam"; for example, UM_DEVICE_FOUND with wparam 3 becomes
  // "1026:3".
  std::unique_ptr<TQtWindowPort> Port = std::make_unique<TQtWindowPort>([this](TMessage& m) {
    Seen.push_back(m.Msg == WM_TIMER ? "T" + std::to_string(m.WParam)
                                     : std::to_string(m.Msg) + ":" + std::to_string(m.WParam));
    // Extra runs after the word is recorded, so a test's own words follow the message that caused
    // them.
    if (Extra) Extra(m);
  });
  size_t Count(const std::string& word) const {
    return static_cast<size_t>(std::count(Seen.begin(), Seen.end(), word));
  }
};

// Posts made inside a handler queue behind posts that were already pending. The handler for 1025
// posts 1029 and 1030, yet 1026, posted earlier, is delivered first. "end" shows that the handler
// finishes before any of them arrives.
TEST(WindowPort, DeliversPostsInOrderAfterTheCurrentHandler) {
  TRecordingPort r;
  r.Extra = [&](TMessage& m) {
    if (m.Msg == UM_START_SEARCH) {
      r.Port->PostMessage(UM_ENABLE_CHANNEL, 1, 0);
      r.Port->PostMessage(UM_ENABLE_COUNTDOWN, 2, 0);
      r.Seen.push_back("end");
    }
  };
  r.Port->PostMessage(UM_START_SEARCH, 0, 0);
  r.Port->PostMessage(UM_DEVICE_FOUND, 0, 0);
  // PostMessage only queues the message; dispatch waits for the event loop.
  EXPECT_TRUE(r.Seen.empty());  // nothing before the loop runs
  ASSERT_TRUE(WaitUntil([&] { return r.Seen.size() >= 5; }));
  EXPECT_EQ(r.Seen, (std::vector<std::string>{"1025:0", "end", "1026:0", "1029:1", "1030:2"}));
}

// The handler pumps Qt events itself, yet the message it posted is not dispatched re-entrantly. It
// arrives only after the handler returns.
TEST(WindowPort, HandlerThatProcessesEventsSeesNoNewMessage) {
  TRecordingPort r;
  r.Extra = [&](TMessage& m) {
    if (m.WParam != 1) return;
    r.Port->PostMessage(kTestMessage, 2, 0);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    r.Seen.push_back("end");
  };
  r.Port->PostMessage(kTestMessage, 1, 0);
  ASSERT_TRUE(WaitUntil([&] { return r.Seen.size() >= 3; }));
  EXPECT_EQ(r.Seen, (std::vector<std::string>{"1031:1", "end", "1031:2"}));
}

// The modal box's own event loop still delivers work: message 2 and tick T4 arrive while exec() is
// running. The tick handler stops timer 4 and closes the box, so "closed" comes last.
TEST(WindowPort, MessagesAndTicksFlowUnderAModalBox) {
  TRecordingPort r;
  QMessageBox* open = nullptr;
  r.Extra = [&](TMessage& m) {
    if (m.Msg == kTestMessage && m.WParam == 1) {
      QMessageBox box(QMessageBox::Warning, "Warning", "modal", QMessageBox::Ok);
      open = &box;
      r.Port->PostMessage(kTestMessage, 2, 0);
      r.Port->SetTimer(4, 5);
      QTimer::singleShot(WAIT_MS, &box, [&box] { box.done(0); });  // safety net
      box.exec();
      open = nullptr;
      r.Seen.push_back("closed");
    } else if (m.Msg == WM_TIMER && open) {
      r.Port->KillTimer(4);
      open->done(0);
    }
  };
  r.Port->PostMessage(kTestMessage, 1, 0);
  ASSERT_TRUE(WaitUntil([&] { return r.Count("closed") == 1; }));
  EXPECT_EQ(r.Seen, (std::vector<std::string>{"1031:1", "1031:2", "T4", "closed"}));
}

// Recording 500 posts from a worker thread in wparam order 0..499 shows that no post is reordered.
// The size check after the join shows that none is duplicated.
TEST(WindowPort, PostsFromAnotherThreadKeepTheirOrder) {
  TRecordingPort r;
  constexpr unsigned kCount = 500;
  std::thread worker([&] {
    for (unsigned i = 0; i < kCount; ++i) r.Port->PostMessage(UM_DEVICE_FOUND, i, 0);
  });
  ASSERT_TRUE(WaitUntil([&] { return r.Seen.size() >= kCount; }));
  worker.join();
  ASSERT_EQ(r.Seen.size(), kCount);
  for (unsigned i = 0; i < kCount; ++i) EXPECT_EQ(r.Seen[i], "1026:" + std::to_string(i));
}

// CLOCK_TIMER records as "T3". After KillTimer, 40 ms pass without another tick.
TEST(WindowPort, TimerRepeatsUntilStopped) {
  TRecordingPort r;
  r.Port->SetTimer(CLOCK_TIMER, 5);
  EXPECT_TRUE(r.Port->TimerRunning(CLOCK_TIMER));
  ASSERT_TRUE(WaitUntil([&] { return r.Count("T3") >= 3; }));
  r.Port->KillTimer(CLOCK_TIMER);
  EXPECT_FALSE(r.Port->TimerRunning(CLOCK_TIMER));
  const size_t ticks = r.Seen.size();
  RunFor(40);
  EXPECT_EQ(r.Seen.size(), ticks);
}

// Starting id 1 again replaces its 60000 ms period rather than adding a second timer, so 5 ms
// ticks follow.
TEST(WindowPort, StartingARunningTimerRestartsItWithTheNewPeriod) {
  TRecordingPort r;
  r.Port->SetTimer(1, 60000);
  r.Port->SetTimer(1, 5);
  ASSERT_TRUE(WaitUntil([&] { return r.Count("T1") >= 2; }));

  // And the other way round: a long period replaces a short one.
  r.Port->SetTimer(1, 60000);
  // Back at 60000 ms, no tick comes within 40 ms, and the timer still counts as running.
  const size_t ticks = r.Seen.size();
  RunFor(40);
  EXPECT_EQ(r.Seen.size(), ticks);
  EXPECT_TRUE(r.Port->TimerRunning(1));
}

// Ids 0 and 6 tick on their own periods. Killing id 2, which was never started, leaves it not
// running and raises nothing.
TEST(WindowPort, TimersTickWithTheirOwnIds) {
  TRecordingPort r;
  r.Port->SetTimer(0, 5);
  r.Port->SetTimer(6, 7);
  ASSERT_TRUE(WaitUntil([&] { return r.Count("T0") >= 1 && r.Count("T6") >= 1; }));
  r.Port->KillTimer(0);
  r.Port->KillTimer(6);
  r.Port->KillTimer(2);  // never started: nothing happens
  EXPECT_FALSE(r.Port->TimerRunning(2));
}

// Keeps the GUI thread busy in a handler that processes events, so ticks are held back.
void BusyProcessingEvents(int ms) {
  // Pumps events for ms milliseconds; due timer ticks are still not dispatched to the handler
  // while this runs.
  QElapsedTimer busy;
  busy.start();
  while (busy.elapsed() < ms) QCoreApplication::processEvents();
}

// Each handler starts a 1 ms timer and then stays busy for 30 ms. After a kill (variant 1) or a
// restart at 60000 ms (variant 2), no held-back tick arrives even 40 ms later. When the timer
// keeps running (variant 3), at most one T2 lands before 1031:4, so held-back ticks are merged
// into one.
TEST(WindowPort, TicksHeldBackByAHandlerComeOnceAndNotAfterAStop) {
  TRecordingPort r;
  r.Extra = [&](TMessage& m) {
    if (m.Msg != kTestMessage) return;
    r.Port->SetTimer(2, 1);
    BusyProcessingEvents(30);
    if (m.WParam == 1) r.Port->KillTimer(2);
    if (m.WParam == 2) r.Port->SetTimer(2, 60000);
    if (m.WParam == 3) r.Port->PostMessage(kTestMessage, 4, 0);
    r.Seen.push_back("end");
  };
  for (unsigned variant : {1u, 2u}) {
    r.Seen.clear();
    r.Port->PostMessage(kTestMessage, variant, 0);
    ASSERT_TRUE(WaitUntil([&] { return r.Count("end") == 1; }));
    RunFor(40);  // and no held-back tick after it
    EXPECT_EQ(r.Seen, (std::vector<std::string>{"1031:" + std::to_string(variant), "end"}));
  }
  r.Seen.clear();
  r.Port->PostMessage(kTestMessage, 3, 0);
  ASSERT_TRUE(WaitUntil([&] { return r.Count("1031:4") == 1; }));
  r.Port->KillTimer(2);
  const auto four = std::find(r.Seen.begin(), r.Seen.end(), "1031:4");
  EXPECT_LE(std::count(r.Seen.begin(), four, "T2"), 1);
}

// Destroying the port drops both the pending post and the 1 ms timer.
TEST(WindowPort, NothingArrivesAfterDestruction) {
  TRecordingPort r;
  r.Port->PostMessage(UM_DEVICE_FOUND, 0, 0);
  r.Port->SetTimer(5, 1);
  r.Port.reset();
  RunFor(30);
  EXPECT_TRUE(r.Seen.empty());
}

// The first handler destroys the port while it is dispatching. The second post is never delivered,
// and Seen survives because it lives in r, not in the port.
TEST(WindowPort, AHandlerMayDestroyThePort) {
  TRecordingPort r;
  r.Extra = [&](TMessage&) { r.Port.reset(); };
  r.Port->PostMessage(UM_DEVICE_FOUND, 1, 0);
  r.Port->PostMessage(UM_DEVICE_FOUND, 2, 0);
  ASSERT_TRUE(WaitUntil([&] { return !r.Seen.empty(); }));
  RunFor(30);  // and nothing after it
  EXPECT_EQ(r.Seen, (std::vector<std::string>{"1026:1"}));
}

// The first Take() clears boxes left over from earlier tests. The port catches the escaping
// exception, shows exactly one error box with its what() text, and still delivers the message with
// wparam 2.
TEST(WindowPort, AnEscapingErrorIsShownAndDeliveryGoesOn) {
  TMessageBoxCapture::Take();
  TRecordingPort r;
  r.Extra = [&](TMessage& m) {
    if (m.WParam == 1) throw std::runtime_error("'x' is not a valid integer value");
  };
  r.Port->PostMessage(UM_DEVICE_FOUND, 1, 0);
  r.Port->PostMessage(UM_DEVICE_FOUND, 2, 0);
  ASSERT_TRUE(WaitUntil([&] { return r.Seen.size() >= 2; }));
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "'x' is not a valid integer value");
  EXPECT_EQ(boxes[0].Type, TMsgDlgType::mtError);
}

}  // namespace
