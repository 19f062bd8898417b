// twinlinkctl watchdog list|enable|disable|clear NAME: the service's watchdogs, which only the
// service has. Exit codes as the other commands through the service: 0 done, 1 no answer,
// 2 refused as a bad request, 3 no service runs or an unknown watchdog.
#pragma once

#include "cli/CliOptions.h"
#include "client/ServiceClient.h"

// service: none when no service runs.
int RunWatchdog(const TCliOptions& options, const TServiceClient* service);
