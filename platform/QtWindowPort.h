// The real window port: posted messages become Qt events on the GUI thread, delivered in the
// order posted; timers by id are Qt timers whose ticks arrive as WM_TIMER with the id.
#pragma once

#include <QObject>
#include <functional>
#include <map>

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
  TDispatcher FDispatcher;
  std::map<unsigned, int> FTimers;  // our id -> Qt's timer id
};
