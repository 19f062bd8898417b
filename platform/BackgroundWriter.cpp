/*
 * Post files a maker in FPending under its path, replacing any older one, and wakes Run. Run takes
 * the first entry and drops the lock while it makes and writes the content, then signals FIdle
 * once the map is empty. Flush waits on FIdle. The destructor sets FStopping, but Run keeps
 * writing until FPending is empty, so the join waits for those writes.
 */
#include "platform/BackgroundWriter.h"

#include "platform/AtomicFile.h"

TBackgroundWriter::TBackgroundWriter(std::function<void(const std::string& path)> failed)
    : FFailed(std::move(failed)), FThread([this] { Run(); }) {}

TBackgroundWriter::~TBackgroundWriter() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_one();
  FThread.join();
}

void TBackgroundWriter::Post(const std::string& path, std::string content) {
  Post(path, [content = std::move(content)] { return content; });
}

void TBackgroundWriter::Post(const std::string& path, std::function<std::string()> make) {
  {
    std::lock_guard lock(FLock);
    FPending[path] = std::move(make);
  }
  FWake.notify_one();
}

void TBackgroundWriter::Flush() {
  std::unique_lock lock(FLock);
  FIdle.wait(lock, [this] { return FPending.empty() && !FWriting; });
}

void TBackgroundWriter::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FStopping || !FPending.empty(); });
    if (FPending.empty()) {  // stopping, and nothing is left
      FIdle.notify_all();
      return;
    }
    auto item = FPending.extract(FPending.begin());
    // Keeps Flush waiting while the extracted entry, no longer in the map, is made and written.
    FWriting = true;
    lock.unlock();
    const bool ok = ReplaceFile(item.key(), item.mapped()());
    item.mapped() = nullptr;  // what it captured goes on this thread, outside the lock
    if (!ok && FFailed) FFailed(item.key());
    lock.lock();
    FWriting = false;
    if (FPending.empty()) FIdle.notify_all();
  }
}
