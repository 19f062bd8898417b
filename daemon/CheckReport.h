// What `twinlinkd --check-config` says of settings that passed CheckConfig: that they are good,
// their warnings, and what each HTTP listener asks for, so that an administrator (and the
// package's postinst) sees before a start what the service will do.
#pragma once

#include <string>

#include "daemon/Config.h"

// Lines for people, each ending in a line end. Throws EConfig when the control token that the
// service made earlier can't be used.
std::string CheckReport(const TDaemonConfig& config);
