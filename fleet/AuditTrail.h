// The audit: every switch of a channel from whichever front-end, and how it ended, as one log
// line ("audit: ID ch1 off by alice (twinlinkctl, socket): ok") and one entry in a ring of the
// last CAPACITY. With a state folder the ring is kept there (audit.json) across restarts: written
// on the folder's writer thread, at most once every BATCH_MS, so that no command waits for the
// disk. An audit file that can't be read is kept aside as audit.json.bad.
#pragma once

#include <QTimer>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "fleet/AuditEntry.h"
#include "fleet/EventHub.h"
#include "fleet/StateFolder.h"

class TAuditTrail {
 public:
  static constexpr size_t CAPACITY = 1000;
  static constexpr int BATCH_MS = 200;
  static constexpr char FILE_NAME[] = "audit.json";

  // Follows the hub's fkAudit events. state: where the ring is kept; none: not kept.
  TAuditTrail(TEventHub& events, TStateFolder* state);
  // Hands what is not written yet to the folder's writer (the folder's end writes it).
  ~TAuditTrail();
  TAuditTrail(const TAuditTrail&) = delete;
  TAuditTrail& operator=(const TAuditTrail&) = delete;

  // Oldest first. module: that ID's alone ("" every module); since: those that ended at or after
  // it (milliseconds since the epoch).
  std::vector<TAuditEntry> Entries(const std::string& module = "", int64_t since = 0) const;

 private:
  void Add(const TAuditEntry& entry);
  void Load();
  void Keep();

  TStateFolder* FState;
  std::deque<TAuditEntry> FEntries;
  bool FDirty = false;
  QTimer FBatch;
  TEventHub::TSubscription FSubscription;  // last: ends first
};
