// The watchdogs' families on /metrics: each watchdog's state, one series per state with 1 on the
// current one (so that a state's changes can be counted and alerted on), and its power cycles.
#pragma once

#include "metrics/Metrics.h"
#include "watchdog/WatchdogApi.h"

TMetrics::TSection WatchdogMetrics(const TWatchdogsApi& watchdogs);
