#include "fleet/FleetLog.h"

// Debug lines (hex dumps, searches) are off unless asked for.
Q_LOGGING_CATEGORY(lcFleet, "twinlink.fleet", QtInfoMsg)
Q_LOGGING_CATEGORY(lcModule, "twinlink.fleet.module", QtInfoMsg)
