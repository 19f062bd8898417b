// What the service promised, kept in its state folder so that no restart, crash or power loss
// of the host leaves a channel other than asked:
// - power-cycles.json: each running power cycle (module, channel, the level its restore drives,
//   the restore's due time in UTC), on disk before the cycle's first command goes out and
//   removed once its restore is acknowledged. Written at once and synced: a power cycle is rare
//   and its promise must last.
// - channels.json: each channel's desired state, the last one the service drove and the module
//   acknowledged (or adopted). Written soon after a change, on a thread of its own, many changes
//   in one write, so that switching never waits for the disk.
// Modules are named by their service ID (their MAC's when known). The folder is locked: a second
// service on the same folder is refused.
#pragma once

#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/BackgroundWriter.h"
#include "platform/Exceptions.h"

struct TRecordedCycle {
  int Channel = 0;        // 0 or 1
  bool RestoreOn = true;  // its restore drives the channel on ("Power On", "Closed Contact")
  int Seconds = 0;        // its off time
  int64_t DueUtcMs = 0;   // when its restore is due, milliseconds since the epoch
  friend bool operator==(const TRecordedCycle&, const TRecordedCycle&) = default;
};

class EStateFolder : public Exception {
 public:
  using Exception::Exception;
};

class TStateFolder {
 public:
  static constexpr int BATCH_MS = 200;  // desired states changed within this go in one write

  // Reads what an earlier run left in folder, creating the folder if needed. Throws
  // EStateFolder when it can't be created or another service holds it. A file that can't be
  // read is kept aside as FILE.bad and said so in the log.
  explicit TStateFolder(std::string folder);
  // Writes the desired states still pending.
  ~TStateFolder();
  TStateFolder(const TStateFolder&) = delete;
  TStateFolder& operator=(const TStateFolder&) = delete;

  const std::string& Folder() const { return FFolder; }

  // Power cycles: on disk when these return; false (and a log line) when that failed.
  bool SaveCycle(const std::string& module, const TRecordedCycle& cycle);
  bool ForgetCycle(const std::string& module, int channel);
  std::vector<TRecordedCycle> Cycles(const std::string& module) const;

  // Desired states: none means "adopt what is read next".
  void SetDesired(const std::string& module, int channel, std::optional<bool> on);
  std::optional<bool> Desired(const std::string& module, int channel) const;

  // The same module under a new ID (its MAC learned): what was kept for it follows.
  void Rename(const std::string& from, const std::string& to);

  // Writes the pending desired states now and waits until they are on disk.
  void Flush();

  // Another file of the folder (the audit's), written as the desired states are: on the writer's
  // thread, made there by make (whose captures must be its own), only the newest content.
  void WriteSoon(const std::string& name, std::function<std::string()> make);

 private:
  using TChannels = std::array<std::optional<bool>, 2>;

  void LoadCycles();
  void LoadDesired();
  bool WriteCycles();
  void ScheduleDesired();
  static std::string DesiredText(const std::map<std::string, TChannels>& desired);
  std::string PathOf(const char* name) const;
  void SetAside(const std::string& path, const std::string& why);

  std::string FFolder;
  int FLock = -1;
  std::map<std::string, std::vector<TRecordedCycle>> FCycles;
  std::map<std::string, TChannels> FDesired;
  bool FDesiredDirty = false;
  QTimer FBatch;
  std::unique_ptr<TBackgroundWriter> FWriter;
};
