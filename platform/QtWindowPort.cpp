#include "platform/QtWindowPort.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>

#include "platform/MessageBox.h"

namespace {

class TPostedMessage : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  explicit TPostedMessage(const TMessage& message) : QEvent(Kind()), Message(message) {}
  TMessage Message;
};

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
  // postEvent is thread-safe and keeps the order of events of one priority.
  QCoreApplication::postEvent(this, new TPostedMessage(TMessage{msg, wParam, lParam}));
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
  if (e->type() == TPostedMessage::Kind()) {
    Deliver(static_cast<TPostedMessage*>(e)->Message);
    return true;
  }
  return QObject::event(e);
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
