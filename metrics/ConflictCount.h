// twinlink_mac_conflicts_total: how often a module's MAC was found answering at a second address
// while the service was connected to it, counted from the fleet's events from its start.
#pragma once

#include <cstdint>

#include "fleet/EventHub.h"
#include "metrics/Metrics.h"

class TConflictCount {
 public:
  // Counts from now on; the subscription ends with the object.
  explicit TConflictCount(TEventHub& events);

  uint64_t Count() const { return FCount; }
  // The family for TMetrics::AddSection; reads this object, which outlives the metrics.
  TMetrics::TSection Section() const;

 private:
  uint64_t FCount = 0;
  TEventHub::TSubscription FSubscription;
};
