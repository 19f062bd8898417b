/*
 * Checks the message box layer in two modes. While a capture handler is installed, calls are
 * recorded, and TMessageBoxCapture::Take is called once first so that earlier records do not
 * count, then again to read what was recorded. The MessageBoxShown fixture removes the handler so
 * the real QMessageBox opens. Because that box blocks in its own modal loop, a QTimer on the GUI
 * thread acts as the operator. Worker threads call ShowMessageBoxFromThread with a predicate that
 * asks it to give up, and the tests check that the worker waits while the box is open and returns
 * when told to stop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "support/EventLoop.h"
#include "support/MessageBoxCapture.h"

namespace {

// qobject_cast yields null when there is no modal widget or when it is not a QMessageBox, so
// callers can test the result for null.
QMessageBox* OpenBox() {
  return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

// An empty caption takes the name of the dialog type. A given caption is kept together with its
// type, and MessageDlg gets the same caption as a warning.
TEST(MessageBox, CaptionsFollowTheTypeUnlessGiven) {
  TMessageBoxCapture::Take();
  ShowMessageBox("", "w", TMsgDlgType::mtWarning);
  ShowMessageBox("", "e", TMsgDlgType::mtError);
  ShowMessageBox("", "i", TMsgDlgType::mtInformation);
  ShowMessageBox("UDP Setup", "u", TMsgDlgType::mtError);
  MessageDlg("Application can't be terminanted. Relay in reset mode.", TMsgDlgType::mtWarning);
  const auto calls = TMessageBoxCapture::Take();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].Caption, "Warning");
  EXPECT_EQ(calls[1].Caption, "Error");
  EXPECT_EQ(calls[2].Caption, "Information");
  EXPECT_EQ(calls[3].Caption, "UDP Setup");
  EXPECT_EQ(calls[3].Type, TMsgDlgType::mtError);
  EXPECT_EQ(calls[4].Caption, "Warning");
  EXPECT_EQ(calls[4].Text, "Application can't be terminanted. Relay in reset mode.");
}

TEST(MessageBox, ExceptionDisplayUsesTheApplicationTitle) {
  TMessageBoxCapture::Take();
  // Only the throwing call records a box. The lambda that returns normally adds nothing, which is
  // why exactly one call is expected.
  Guarded([] { throw EFOpenError("Cannot open file /x/twinlink.log"); });
  Guarded([] {});
  const auto calls = TMessageBoxCapture::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "Twinlink Control 1.7");
  EXPECT_EQ(calls[0].Text, "Cannot open file /x/twinlink.log");
  EXPECT_EQ(calls[0].Type, TMsgDlgType::mtError);
}

TEST(MessageBox, FromAThreadGoesToTheInstalledHandlerOnThatThread) {
  TMessageBoxCapture::Take();
  std::thread worker([] {
    // The predicate always answers false, so the call is never abandoned. The handler runs on the
    // worker thread, and the record already exists when join returns.
    ShowMessageBoxFromThread("UDP Setup", "Socket error", TMsgDlgType::mtError,
                             [] { return false; });
  });
  worker.join();
  const auto calls = TMessageBoxCapture::Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Caption, "UDP Setup");
  EXPECT_EQ(calls[0].Text, "Socket error");
}

// The real box, with the capture taken out for one test.
class MessageBoxShown : public testing::Test {
 protected:
  // Installs no handler so the real box is shown, and keeps the old one so the destructor can
  // restore it. Without that, later tests in the run would open real boxes.
  MessageBoxShown() : FPrevious(SetMessageBoxHandler(nullptr)) {}
  ~MessageBoxShown() override { SetMessageBoxHandler(FPrevious); }

 private:
  TMessageBoxHandler FPrevious;
};

// The box runs its own modal loop on the GUI thread, so the "operator" acts from a timer.
TEST_F(MessageBoxShown, ThreadWaitsUntilTheOperatorClosesTheBox) {
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ShowMessageBoxFromThread("UDP Setup", "Bind failed", TMsgDlgType::mtError, nullptr);
    returned = true;
  });
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // Starts true, so the test also fails if the timer never saw the box.
  bool returnedWhileShown = true;
  QTimer operatorHand;
  QObject::connect(&operatorHand, &QTimer::timeout, [&] {
    QMessageBox* box = OpenBox();
    // A non-empty title means the box was already handled, so later ticks do nothing while the
    // test waits.
    if (!box || !title.isEmpty()) return;
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    returnedWhileShown = returned;
    box->button(QMessageBox::Ok)->click();
  });
  operatorHand.start(5);
  // The timer fires only while this thread runs events, so the wait has to let them run. Otherwise
  // neither the box nor the operator could act.
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(title, "UDP Setup");
  EXPECT_EQ(text, "Bind failed");
  EXPECT_EQ(icon, QMessageBox::Critical);
  // The worker had not returned while its box was open: the call blocks until the box is closed.
  EXPECT_FALSE(returnedWhileShown);
}

// The GUI thread waits for the worker (as the window's destroy does) without running events;
// the worker must give up on its box instead of hanging, and the box never appears.
TEST_F(MessageBoxShown, AbandonedBeforeShownNeverAppears) {
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    ShowMessageBoxFromThread("UDP Setup", "late", TMsgDlgType::mtError,
                             [&] { return stop.load(); });
  });
  // This thread runs no events during the sleep, so the worker's box cannot open yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  QElapsedTimer waited;
  waited.start();
  worker.join();
  // A join within a second shows the worker stopped on its own once stop was set, rather than
  // waiting for a box.
  EXPECT_LT(waited.elapsed(), 1000);
  bool appeared = false;
  WaitUntil(
      [&] {
        // The predicate always answers false, so the wait runs its whole span and notes any box
        // that opens late.
        appeared = appeared || OpenBox() != nullptr;
        return false;
      },
      60);
  EXPECT_FALSE(appeared);
}

TEST_F(MessageBoxShown, AbandonedWhileShownClosesTheBox) {
  std::atomic<bool> stop{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ShowMessageBoxFromThread("UDP Setup", "up", TMsgDlgType::mtWarning,
                             [&] { return stop.load(); });
    returned = true;
  });
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    // Only the first sighting sets stop. After that the watcher leaves the box alone, so it must
    // close without an operator.
    if (QMessageBox* box = OpenBox(); box && !stop) {
      icon = box->icon();
      stop = true;  // the thread is asked to end while its box is up
    }
  });
  watcher.start(5);
  // Passes only when the worker has returned and no modal box remains.
  EXPECT_TRUE(WaitUntil([&] { return returned.load() && stop && OpenBox() == nullptr; }));
  worker.join();
  EXPECT_EQ(icon, QMessageBox::Warning);
}

}  // namespace
