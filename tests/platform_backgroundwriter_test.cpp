/*
 * Checks that TBackgroundWriter builds posted content on its own thread. When a newer post for the
 * same file is waiting, the older content function is never called. A first post is held on a
 * promise so that two posts for "second" queue up behind it, and Flush then waits until every
 * queued write is done. Post also accepts ready content as a plain string.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/BackgroundWriter.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

TEST(BackgroundWriter, ContentMadeOnItsThreadOnlyWhenNoNewerCame) {
  TTempDir folder;
  TBackgroundWriter writer;
  // The writer is held in a first write while two contents for one file are handed over.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding{false};
  writer.Post(folder.File("first"), [&holding, released] {
    holding = true;
    // wait_for bounds the hold by WAIT_MS, so a test whose release never comes still ends.
    released.wait_for(std::chrono::milliseconds(WAIT_MS));
    return std::string("first");
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (!holding && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(holding);

  std::atomic<int> madeOld{0};
  std::thread::id madeOn;
  writer.Post(folder.File("second"), [&madeOld] {
    ++madeOld;
    return std::string("old");
  });
  writer.Post(folder.File("second"), [&madeOn] {
    madeOn = std::this_thread::get_id();
    return std::string("new");
  });
  release.set_value();
  writer.Flush();
  EXPECT_EQ(ReadFile(folder.File("first")), "first");
  EXPECT_EQ(ReadFile(folder.File("second")), "new");
  EXPECT_EQ(madeOld, 0);
  EXPECT_NE(madeOn, std::this_thread::get_id());
  EXPECT_NE(madeOn, std::thread::id());

  writer.Post(folder.File("second"), std::string("text"));  // content as it is
  writer.Flush();
  EXPECT_EQ(ReadFile(folder.File("second")), "text");
}
