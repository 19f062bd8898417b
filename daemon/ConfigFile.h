// The service's settings file, twinlinkd.ini: one parser for all of it. Every section is read
// once, the service's own and each [watchdog:NAME]; an unknown section or key is an error, and
// so is a value that can't be used.
#pragma once

#include <string>

#include "daemon/Config.h"

// Reads the INI file at path into config, its watchdogs included; throws EConfig. [mqtt] is also
// read under its older name [broker].
void ReadConfigFile(const std::string& path, TDaemonConfig& config);
