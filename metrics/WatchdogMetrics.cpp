/*
 * Builds the watchdogs' section of the /metrics page: a callback that, each time the page is
 * written, takes one snapshot of all watchdogs and writes two families from it, a
 * one-valued-per-state gauge and a counter of acknowledged power cycles.
 */
#include "metrics/WatchdogMetrics.h"

TMetrics::TSection WatchdogMetrics(const TWatchdogsApi& watchdogs) {
  // The API is captured by reference, so it must outlive the TMetrics that keeps this section.
  return [&watchdogs](TMetricsWriter& out) {
    // One snapshot feeds both families, so their series cover the same watchdogs.
    const std::vector<TWatchdogView> views = watchdogs.Watchdogs();
    out.Family("twinlink_watchdog_state", "gauge",
               "1 for the state the watchdog is in, 0 for the others.");
    // The channel label is one-based: channel index 0 is written as "1".
    for (const TWatchdogView& view : views)
      for (const char* state : WATCHDOG_STATES)
        out.Sample("twinlink_watchdog_state",
                   {{"watchdog", view.Name},
                    {"module", view.Module},
                    {"channel", std::to_string(view.Channel + 1)},
                    {"state", state}},
                   view.State == state ? 1 : 0);
    out.Family("twinlink_watchdog_power_cycles_total", "counter",
               "Power cycles the watchdog made that the module acknowledged.");
    for (const TWatchdogView& view : views)
      out.Sample("twinlink_watchdog_power_cycles_total",
                 {{"watchdog", view.Name},
                  {"module", view.Module},
                  {"channel", std::to_string(view.Channel + 1)}},
                 static_cast<double>(view.Cycles));
  };
}
