/*
 * Keeps the eventfd counter equal to the queue length. Each post adds one under the lock, each
 * take subtracts one, and Close reads once per queued message before clearing. When the queue is
 * empty the counter is zero and poll() no longer reports it readable. If no descriptor could be
 * made, the queue still works but cannot be polled.
 */
#include "platform/RequestQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

// The counter starts at zero, matching the empty queue; EFD_NONBLOCK keeps a read from blocking
// the owner if the counter is ever zero.
TRequestQueue::TRequestQueue() : FEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}

TRequestQueue::~TRequestQueue() {
  if (FEvent >= 0) close(FEvent);
}

bool TRequestQueue::Post(const TMessage& message) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FClosed || FMessages.size() >= MAX_MESSAGES) return false;
  FMessages.push_back(message);
  // Counter and queue change together under the lock, so the descriptor never lies.
  if (FEvent >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(FEvent, &one, sizeof one);
  }
  return true;
}

bool TRequestQueue::Take(TMessage& message) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FMessages.empty()) return false;
  message = FMessages.front();
  FMessages.pop_front();
  if (FEvent >= 0) {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(FEvent, &value, sizeof value);  // takes 1 in semaphore mode
  }
  return true;
}

void TRequestQueue::Close() {
  std::lock_guard<std::mutex> guard(FLock);
  FClosed = true;
  if (FEvent >= 0) {
    uint64_t value = 0;
    // One read per queued message brings the counter back to zero, so after Close the descriptor
    // no longer wakes a poll().
    for (size_t i = 0; i < FMessages.size(); ++i) {
      [[maybe_unused]] ssize_t n = read(FEvent, &value, sizeof value);
    }
  }
  FMessages.clear();
}

size_t TRequestQueue::Size() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FMessages.size();
}
