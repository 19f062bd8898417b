// Writes files on a thread of its own, so that a caller on the event loop never waits for the
// disk. Only the newest content handed over for a path is written: many changes in a row cost
// one write. Each write replaces the file atomically (ReplaceFile). Content that is costly to
// make (a whole fleet's document) may be handed over as a function, made on the writer's thread
// just before it is written, and not at all when newer content comes first.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class TBackgroundWriter {
 public:
  // failed: called on the writer's thread with the path of a write that failed.
  explicit TBackgroundWriter(std::function<void(const std::string& path)> failed = nullptr);
  // Writes what is pending, then ends the thread.
  ~TBackgroundWriter();
  TBackgroundWriter(const TBackgroundWriter&) = delete;
  TBackgroundWriter& operator=(const TBackgroundWriter&) = delete;

  void Post(const std::string& path, std::string content);
  // make: called once on the writer's thread; what it captures must be its own (a copy).
  void Post(const std::string& path, std::function<std::string()> make);
  // Returns once everything posted before has been written.
  void Flush();

 private:
  void Run();

  std::function<void(const std::string&)> FFailed;
  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  std::map<std::string, std::function<std::string()>> FPending;
  bool FWriting = false;
  bool FStopping = false;
  std::thread FThread;  // last: started once the rest is ready
};
