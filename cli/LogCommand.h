// twinlinkctl log [MODULE]: the service's audit, one line per switch (its time, the module, the
// channel, what was asked, who asked and how it ended), oldest first; --json prints the
// service's entries as they come. Exit codes as the other commands through the service: 0 done,
// 1 no answer, 3 no service runs or an unknown module.
#pragma once

#include "cli/CliOptions.h"
#include "client/ServiceClient.h"

// service: none when no service runs.
int RunLog(const TCliOptions& options, const TServiceClient* service);
