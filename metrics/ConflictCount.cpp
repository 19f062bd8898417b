/*
 * Counts fleet conflict events through a hub subscription and publishes the total as one metrics
 * family.
 */
#include "metrics/ConflictCount.h"

TConflictCount::TConflictCount(TEventHub& events)
    : FSubscription(events.Subscribe([this](const TFleetEvent& event) {
        // Only an event that turns a conflict on adds to the count. Its clearing event, with On
        // false, adds nothing.
        if (event.Kind == TFleetEventKind::fkConflict && event.On) ++FCount;
      })) {}

TMetrics::TSection TConflictCount::Section() const {
  return [this](TMetricsWriter& out) {
    out.Family("twinlink_mac_conflicts_total", "counter",
               "A module's MAC found answering at another address while the service was "
               "connected to it (the connected one is kept).");
    out.Sample("twinlink_mac_conflicts_total", {}, static_cast<double>(FCount));
  };
}
