#include "platform/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

QMessageBox::Icon IconOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return QMessageBox::Warning;
    case TMsgDlgType::mtError:
      return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
      break;
  }
  return QMessageBox::Information;
}

QApplication* WidgetApplication() {
  return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Runs a modal box on the GUI thread; it returns when the box is closed (by the operator, or
// by close when the waiting thread gives up).
class TModalBox {
 public:
  explicit TModalBox(const TMessageBoxCall& call)
      : FBox(IconOf(call.Type), QString::fromStdString(call.Caption),
             QString::fromStdString(call.Text), QMessageBox::Ok) {}
  void Exec() { FBox.exec(); }
  void Close() { FBox.done(QMessageBox::Ok); }

 private:
  QMessageBox FBox;
};

void ShowCall(const TMessageBoxCall& call) {
  if (!WidgetApplication()) {
    std::fprintf(stderr, "%s: %s\n", call.Caption.c_str(), call.Text.c_str());
    return;
  }
  TModalBox box(call);
  box.Exec();
}

// What a waiting thread and the GUI thread share about one box; guarded by TThreadBoxes::Lock.
struct TThreadBox {
  TMessageBoxCall Call;
  std::condition_variable Done;
  bool Finished = false;
  bool Abandoned = false;
  TModalBox* Box = nullptr;  // set while the box runs on the GUI thread
};

// Wakes the GUI thread to show or take down boxes asked for by other threads.
class TBoxWaker : public QObject {
 public:
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }

 protected:
  bool event(QEvent* e) override;
};

// Boxes asked for by other threads. The wake events carry nothing: the GUI thread takes the work
// from here under our own lock before it touches anything, so the hand-over is visible to
// thread checkers (Qt's own queue locks are not).
struct TThreadBoxes {
  std::mutex Lock;
  std::deque<std::shared_ptr<TThreadBox>> ToShow;
  std::vector<std::shared_ptr<TThreadBox>> ToClose;
};

TThreadBoxes& ThreadBoxes() {
  static TThreadBoxes boxes;
  return boxes;
}

// GUI thread: shows the oldest box asked for, unless its thread has given up already.
void ShowNextThreadBox() {
  auto& boxes = ThreadBoxes();
  std::shared_ptr<TThreadBox> state;
  {
    std::lock_guard<std::mutex> guard(boxes.Lock);
    if (boxes.ToShow.empty()) return;
    state = boxes.ToShow.front();
    boxes.ToShow.pop_front();
    if (state->Abandoned) return;
  }
  TModalBox box(state->Call);
  {
    std::lock_guard<std::mutex> guard(boxes.Lock);
    if (state->Abandoned) return;
    state->Box = &box;
  }
  box.Exec();
  std::lock_guard<std::mutex> guard(boxes.Lock);
  state->Box = nullptr;
  state->Finished = true;
  state->Done.notify_all();
}

// GUI thread: takes down the boxes whose threads have stopped waiting.
void CloseAbandonedThreadBoxes() {
  auto& boxes = ThreadBoxes();
  std::lock_guard<std::mutex> guard(boxes.Lock);
  for (const auto& state : boxes.ToClose)
    if (state->Box) state->Box->Close();
  boxes.ToClose.clear();
}

bool TBoxWaker::event(QEvent* e) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(ThreadBoxes().Lock);
    wake = e->type() == Kind();
  }
  if (!wake) return QObject::event(e);
  CloseAbandonedThreadBoxes();
  ShowNextThreadBox();
  return true;
}

// The waker, made on first use by an asking thread and handed to the GUI thread. Not under
// our lock: the move delivers an event to it at once.
TBoxWaker* Waker(QApplication* app) {
  static TBoxWaker* const waker = [app] {
    auto* made = new TBoxWaker;
    made->moveToThread(app->thread());
    return made;
  }();
  return waker;
}


void ShowCallFromThread(const TMessageBoxCall& call, const std::function<bool()>& abandon) {
  QApplication* app = WidgetApplication();
  if (!app) {
    std::fprintf(stderr, "%s: %s\n", call.Caption.c_str(), call.Text.c_str());
    return;
  }
  if (QThread::currentThread() == app->thread()) {
    ShowCall(call);
    return;
  }

  auto& boxes = ThreadBoxes();
  auto state = std::make_shared<TThreadBox>();
  state->Call = call;
  TBoxWaker* waker = Waker(app);
  std::unique_lock<std::mutex> lock(boxes.Lock);
  boxes.ToShow.push_back(state);
  QCoreApplication::postEvent(waker, new QEvent(TBoxWaker::Kind()));
  while (
      !state->Done.wait_for(lock, std::chrono::milliseconds(50), [&] { return state->Finished; })) {
    lock.unlock();
    const bool giveUp = abandon && abandon();
    lock.lock();
    if (giveUp && !state->Finished) {
      state->Abandoned = true;
      // A box that is up must not outlive the thread that wanted it.
      boxes.ToClose.push_back(state);
      QCoreApplication::postEvent(waker, new QEvent(TBoxWaker::Kind()));
      return;
    }
  }
}

}  // namespace

void InstallQtMessageBoxes() {
  SetMessageBoxDisplay({ShowCall, ShowCallFromThread});
}
