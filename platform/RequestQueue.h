// A thread's request queue, the counterpart of a Windows thread message queue: any thread
// posts, the owning thread takes without blocking. Its descriptor is readable exactly while
// the queue holds a message, so the owner can poll() it together with its sockets and sleep
// until there is work.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/Messages.h"

class TRequestQueue {
 public:
  // A thread queue holds at most this many messages, as on Windows; later posts fail.
  static constexpr size_t MAX_MESSAGES = 10000;

  TRequestQueue();
  ~TRequestQueue();
  TRequestQueue(const TRequestQueue&) = delete;
  TRequestQueue& operator=(const TRequestQueue&) = delete;

  // Any thread. False when the queue is full or closed; the message is then dropped.
  bool Post(const TMessage& message);
  // Owner thread: removes the oldest message into `message`; false when there is none.
  bool Take(TMessage& message);
  // Drops what is queued and every later post: the owner has ended.
  void Close();

  size_t Size() const;
  // Readable (POLLIN) while the queue is not empty; -1 if no descriptor could be made.
  int Fd() const { return FEvent; }

 private:
  mutable std::mutex FLock;
  std::deque<TMessage> FMessages;
  bool FClosed = false;
  int FEvent = -1;  // eventfd in semaphore mode: its counter is the queue's length
};
