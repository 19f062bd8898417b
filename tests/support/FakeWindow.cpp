/*
 * Records what the window code asks of its port, with every member taking the one mutex so posts
 * from another thread land safely. Posted messages wait in a FIFO queue until the test takes them
 * or runs Deliver. Deliver pops one message at a time and releases the lock before dispatching it,
 * so any message the handler posts joins the queue and goes out in the same call. Describe turns a
 * message into a readable name for test failures.
 */
#include "support/FakeWindow.h"

#include <cstdio>

void TFakeWindow::PostMessage(uint32_t msg, uint32_t wParam, int32_t lParam) {
  std::lock_guard<std::mutex> guard(FLock);
  FPosts.push_back({msg, wParam, lParam});
}

void TFakeWindow::SetTimer(unsigned id, unsigned periodMs) {
  std::lock_guard<std::mutex> guard(FLock);
  FTimerCalls.push_back({true, id, periodMs});
  // The map keeps one entry per id, so starting a running timer again only replaces its period;
  // both calls still show in FTimerCalls.
  FRunning[id] = periodMs;
}

void TFakeWindow::KillTimer(unsigned id) {
  std::lock_guard<std::mutex> guard(FLock);
  FTimerCalls.push_back({false, id, 0});
  FRunning.erase(id);
}

std::vector<TMessage> TFakeWindow::TakePosts() {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<TMessage> posts;
  // The swap returns the queue and empties it under one lock, so no post can slip in between the
  // read and the clear.
  posts.swap(FPosts);
  return posts;
}

std::vector<TMessage> TFakeWindow::Posts() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FPosts;
}

std::vector<TTimerCall> TFakeWindow::TakeTimerCalls() {
  std::lock_guard<std::mutex> guard(FLock);
  std::vector<TTimerCall> calls;
  calls.swap(FTimerCalls);
  return calls;
}

bool TFakeWindow::Running(unsigned id) const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRunning.count(id) != 0;
}

unsigned TFakeWindow::Period(unsigned id) const {
  std::lock_guard<std::mutex> guard(FLock);
  auto it = FRunning.find(id);
  return it == FRunning.end() ? 0 : it->second;
}

int TFakeWindow::Deliver(const std::function<void(TMessage&)>& dispatch, int maxMessages) {
  int delivered = 0;
  // maxMessages caps a handler that keeps posting: with the default, one that posts itself every
  // time stops after 10000 and returns 10000.
  while (delivered < maxMessages) {
    TMessage next;
    {
      // The lock covers only the pop, because dispatch may call PostMessage, which takes the same
      // non-recursive mutex.
      std::lock_guard<std::mutex> guard(FLock);
      if (FPosts.empty()) break;
      next = FPosts.front();
      FPosts.erase(FPosts.begin());
    }
    dispatch(next);
    ++delivered;
  }
  return delivered;
}

std::string Describe(const TMessage& message) {
  static const char* const names[] = {"UM_START_SEARCH",       "UM_DEVICE_FOUND",
                                      "UM_SHOW_CHANNEL_STATE", "UM_SEND_PIN_COMMAND",
                                      "UM_ENABLE_CHANNEL",     "UM_ENABLE_COUNTDOWN"};
  char text[96];
  // names is indexed by the offset from UM_START_SEARCH, so UM_START_SEARCH + 2 with wParam 25 and
  // lParam 0 gives "UM_SHOW_CHANNEL_STATE(25, 0)".
  if (message.Msg >= UM_START_SEARCH && message.Msg <= UM_ENABLE_COUNTDOWN)
    std::snprintf(text, sizeof text, "%s(%u, %d)", names[message.Msg - UM_START_SEARCH],
                  message.WParam, message.LParam);
  else if (message.Msg == WM_TIMER)
    std::snprintf(text, sizeof text, "WM_TIMER(%u)", message.WParam);
  else
    std::snprintf(text, sizeof text, "MSG %u(%u, %d)", message.Msg, message.WParam,
                  message.LParam);
  return text;
}
