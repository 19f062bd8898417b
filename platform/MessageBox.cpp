#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// The replaceable box; the discovery worker reads it from its own thread.
struct THandlerSlot {
  std::mutex Lock;
  TMessageBoxHandler Handler;
};

THandlerSlot& Slot() {
  static THandlerSlot slot;
  return slot;
}

TMessageBoxHandler CurrentHandler() {
  std::lock_guard<std::mutex> guard(Slot().Lock);
  return Slot().Handler;
}

std::string DefaultCaption(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning:
      return "Warning";
    case TMsgDlgType::mtError:
      return "Error";
    case TMsgDlgType::mtInformation:
      break;
  }
  return "Information";
}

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
  if (auto handler = CurrentHandler()) {
    handler(call);
    return;
  }
  if (!WidgetApplication()) {
    std::fprintf(stderr, "%s: %s\n", call.Caption.c_str(), call.Text.c_str());
    return;
  }
  TModalBox box(call);
  box.Exec();
}

// What the waiting thread and the GUI thread share about one box.
struct TThreadBox {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  bool Abandoned = false;
  TModalBox* Box = nullptr;  // set and cleared on the GUI thread while the box runs
};

}  // namespace

void ShowMessageBox(const std::string& caption, const std::string& text, TMsgDlgType type) {
  ShowCall({caption.empty() ? DefaultCaption(type) : caption, text, type});
}

void MessageDlg(const std::string& text, TMsgDlgType type) {
  ShowMessageBox({}, text, type);
}

void ShowException(const std::exception& error) {
  std::string caption;
  if (QCoreApplication::instance())
    caption = QGuiApplication::applicationDisplayName().toStdString();
  ShowMessageBox(caption, error.what(), TMsgDlgType::mtError);
}

void ShowMessageBoxFromThread(const std::string& caption, const std::string& text, TMsgDlgType type,
                              std::function<bool()> abandon) {
  const TMessageBoxCall call{caption.empty() ? DefaultCaption(type) : caption, text, type};
  if (auto handler = CurrentHandler()) {
    handler(call);
    return;
  }
  QApplication* app = WidgetApplication();
  if (!app) {
    std::fprintf(stderr, "%s: %s\n", call.Caption.c_str(), call.Text.c_str());
    return;
  }
  if (QThread::currentThread() == app->thread()) {
    ShowCall(call);
    return;
  }

  auto state = std::make_shared<TThreadBox>();
  QMetaObject::invokeMethod(
      app,
      [state, call] {
        {
          std::lock_guard<std::mutex> guard(state->Lock);
          if (state->Abandoned) return;
        }
        TModalBox box(call);
        {
          std::lock_guard<std::mutex> guard(state->Lock);
          state->Box = &box;
        }
        box.Exec();
        {
          std::lock_guard<std::mutex> guard(state->Lock);
          state->Box = nullptr;
          state->Finished = true;
        }
        state->Done.notify_all();
      },
      Qt::QueuedConnection);

  std::unique_lock<std::mutex> lock(state->Lock);
  while (
      !state->Done.wait_for(lock, std::chrono::milliseconds(50), [&] { return state->Finished; })) {
    lock.unlock();
    const bool giveUp = abandon && abandon();
    lock.lock();
    if (giveUp && !state->Finished) {
      state->Abandoned = true;
      // Take down a box that is already up, so it does not outlive the thread that wanted it.
      QMetaObject::invokeMethod(
          app,
          [state] {
            std::lock_guard<std::mutex> guard(state->Lock);
            if (state->Box) state->Box->Close();
          },
          Qt::QueuedConnection);
      return;
    }
  }
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler) {
  std::lock_guard<std::mutex> guard(Slot().Lock);
  TMessageBoxHandler previous = std::move(Slot().Handler);
  Slot().Handler = std::move(handler);
  return previous;
}
