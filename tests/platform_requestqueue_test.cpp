/*
 * Tests TRequestQueue, a bounded first-in first-out queue of TMessage whose Fd can be polled. The
 * descriptor is readable exactly while messages wait. Post refuses when the queue is full or
 * closed, and Take returns false when nothing is queued. The last test posts from three threads
 * while this thread polls and drains, and checks that each sender's messages arrive in the order
 * that sender posted them.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "platform/RequestQueue.h"

namespace {
bool Readable(const TRequestQueue& queue) {
  // A timeout of 0 makes poll report the current state without blocking.
  pollfd fd{queue.Fd(), POLLIN, 0};
  return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN);
}
}  // namespace

TEST(RequestQueue, TakesInOrderAndIsReadableOnlyWhileNotEmpty) {
  TRequestQueue queue;
  ASSERT_GE(queue.Fd(), 0);
  TMessage message;
  EXPECT_FALSE(Readable(queue));
  EXPECT_FALSE(queue.Take(message));
  ASSERT_TRUE(queue.Post({1025, 1, 2}));
  ASSERT_TRUE(queue.Post({1026, 3, -4}));
  EXPECT_TRUE(Readable(queue));
  ASSERT_TRUE(queue.Take(message));
  EXPECT_EQ(message, (TMessage{1025, 1, 2}));
  // It stays readable after the first Take because one message remains; readability follows the
  // contents, not the number of posts.
  EXPECT_TRUE(Readable(queue));
  ASSERT_TRUE(queue.Take(message));
  EXPECT_EQ(message, (TMessage{1026, 3, -4}));
  EXPECT_FALSE(Readable(queue));
  EXPECT_FALSE(queue.Take(message));
}

TEST(RequestQueue, FullQueueRefusesPosts) {
  TRequestQueue queue;
  for (size_t i = 0; i < TRequestQueue::MAX_MESSAGES; ++i)
    ASSERT_TRUE(queue.Post({static_cast<uint32_t>(i), 0, 0}));
  // Post number MAX_MESSAGES + 1 is refused and the size stays at the limit. One Take then frees
  // room, and the head is message 0.
  EXPECT_FALSE(queue.Post({1, 0, 0}));
  EXPECT_EQ(queue.Size(), TRequestQueue::MAX_MESSAGES);
  TMessage message;
  ASSERT_TRUE(queue.Take(message));
  EXPECT_EQ(message.Msg, 0u);
  EXPECT_TRUE(queue.Post({1, 0, 0}));
}

TEST(RequestQueue, ClosedQueueDropsEverything) {
  TRequestQueue queue;
  ASSERT_TRUE(queue.Post({1025, 0, 0}));
  // Close also discards the message already queued, so Size drops to 0.
  queue.Close();
  EXPECT_FALSE(Readable(queue));
  EXPECT_FALSE(queue.Post({1025, 0, 0}));
  TMessage message;
  EXPECT_FALSE(queue.Take(message));
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(RequestQueue, PostsFromOtherThreadsWakeTheOwner) {
  TRequestQueue queue;
  constexpr int PER_THREAD = 500;
  std::vector<std::thread> posters;
  for (uint32_t t = 0; t < 3; ++t)
    posters.emplace_back([&queue, t] {
      for (int i = 0; i < PER_THREAD; ++i) queue.Post({t, static_cast<uint32_t>(i), 0});
    });
  std::vector<int> next(3, 0);
  int taken = 0;
  // The turn cap bounds the loop, and each poll may wait up to 5 seconds for posts still in
  // flight.
  for (int turn = 0; turn < 100000 && taken < 3 * PER_THREAD; ++turn) {
    pollfd fd{queue.Fd(), POLLIN, 0};
    ASSERT_EQ(poll(&fd, 1, 5000), 1) << "queue never became readable";
    TMessage message;
    while (queue.Take(message)) {
      // Msg holds the sender's number from 0 to 2 and WParam its sequence, and next keeps each
      // sender's expected sequence.
      EXPECT_EQ(static_cast<int>(message.WParam), next[message.Msg]++);  // per-sender order
      ++taken;
    }
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(taken, 3 * PER_THREAD);
  EXPECT_FALSE(Readable(queue));
}
