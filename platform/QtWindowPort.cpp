#include "platform/QtWindowPort.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>

#include "platform/MessageBox.h"

namespace {

QEvent::Type PostedMessageEvent() {
  static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
  return kind;
}

int CurrentLoopLevel() {
  return QThread::currentThread()->loopLevel();
}

}  // namespace

TQtWindowPort::TQtWindowPort(TDispatcher dispatcher, QObject* parent)
    : QObject(parent), FDispatcher(std::move(dispatcher)), FAlive(std::make_shared<bool>(true)) {}

TQtWindowPort::~TQtWindowPort() {
  *FAlive = false;
  for (const auto& [id, qtId] : FTimers) killTimer(qtId);
  FTimers.clear();
  // ~QObject drops the events still posted to us.
}

void TQtWindowPort::PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) {
  auto* wake = new QEvent(PostedMessageEvent());
  {
    std::lock_guard<std::mutex> guard(FInboxLock);
    FInbox.push_back(TMessage{msg, wParam, lParam});
  }
  // Each wake takes the oldest message, so the order is that of the pushes above.
  QCoreApplication::postEvent(this, wake);
}

void TQtWindowPort::SetTimer(unsigned id, unsigned periodMs) {
  KillTimer(id);
  const int qtId = startTimer(static_cast<int>(periodMs), Qt::PreciseTimer);
  if (qtId != 0) FTimers[id] = qtId;
}

void TQtWindowPort::KillTimer(unsigned id) {
  // A tick held back while a handler ran belongs to the period just ended.
  std::erase_if(FWaiting, [id](const TMessage& m) { return m.Msg == WM_TIMER && m.WParam == id; });
  auto it = FTimers.find(id);
  if (it == FTimers.end()) return;
  killTimer(it->second);
  FTimers.erase(it);
}

bool TQtWindowPort::event(QEvent* e) {
  bool posted = false;
  bool taken = false;
  TMessage message;
  {
    // Taken before looking at the event: it was made on the posting thread.
    std::lock_guard<std::mutex> guard(FInboxLock);
    posted = e->type() == PostedMessageEvent();
    if (posted && !FInbox.empty()) {
      message = FInbox.front();
      FInbox.pop_front();
      taken = true;
    }
  }
  if (!posted) return QObject::event(e);
  if (taken) Deliver(message);
  return true;
}

void TQtWindowPort::timerEvent(QTimerEvent* e) {
  for (const auto& [id, qtId] : FTimers) {
    if (qtId == e->timerId()) {
      Deliver(TMessage{WM_TIMER, id, 0});
      return;
    }
  }
}

// A handler that processes events itself (same loop level) must not see the next message
// before it returns; a modal box runs a deeper loop, where messages go on.
bool TQtWindowPort::MayDispatchNow() const {
  return FHandlerLoops.empty() || CurrentLoopLevel() > FHandlerLoops.back();
}

void TQtWindowPort::Deliver(const TMessage& message) {
  // Like the window's own timer message, a tick is due once however long it had to wait.
  const bool repeatedTick = message.Msg == WM_TIMER &&
                            std::find(FWaiting.begin(), FWaiting.end(), message) != FWaiting.end();
  if (!repeatedTick) FWaiting.push_back(message);
  const std::shared_ptr<bool> alive = FAlive;
  while (*alive && !FWaiting.empty() && MayDispatchNow()) {
    TMessage next = FWaiting.front();
    FWaiting.pop_front();
    FHandlerLoops.push_back(CurrentLoopLevel());
    // An exception must not unwind through Qt's event loop; show it as the application would.
    Guarded([&] { FDispatcher(next); });
    if (*alive) FHandlerLoops.pop_back();
  }
}
