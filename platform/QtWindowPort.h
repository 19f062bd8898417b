// The real window port: posted messages become Qt events on the GUI thread, delivered in the
// order posted; timers by id are Qt timers whose ticks arrive as WM_TIMER with the id.
// A message never interrupts the handler of another one, even when that handler processes
// events itself; inside a modal loop (a message box) messages and ticks keep flowing, as the
// window's messages do under a modal box. A tick held back meanwhile is delivered once, and not
// at all when its timer is stopped or restarted first. Nothing is delivered after destruction.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/WindowPort.h"

class TQtWindowPort : public QObject, public TWindowPort {
  Q_OBJECT
 public:
  using TDispatcher = std::function<void(TMessage&)>;

  explicit TQtWindowPort(TDispatcher dispatcher, QObject* parent = nullptr);
  ~TQtWindowPort() override;

  void PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) override;
  void SetTimer(unsigned id, unsigned periodMs) override;
  void KillTimer(unsigned id) override;

  bool TimerRunning(unsigned id) const { return FTimers.count(id) != 0; }

 protected:
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  void Deliver(const TMessage& message);
  bool MayDispatchNow() const;

  TDispatcher FDispatcher;
  // Posted messages wait here; the Qt event only wakes the GUI thread. Keeping the data behind
  // our own lock lets thread checkers see the hand-over, which Qt's internal locks hide.
  std::mutex FInboxLock;
  std::deque<TMessage> FInbox;
  std::map<unsigned, int> FTimers;  // our id -> Qt's timer id
  std::deque<TMessage> FWaiting;    // arrived while a handler ran outside a modal loop
  std::vector<int> FHandlerLoops;   // event loop level of each handler running now
  std::shared_ptr<bool> FAlive;     // false once destroyed, for a handler that deletes us
};
