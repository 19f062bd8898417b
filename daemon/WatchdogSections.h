// The [watchdog:NAME] sections of the service's settings file: one watched channel each, its
// targets and its limits. Times may have a fraction of a second.
#pragma once

#include <QSettings>
#include <string>
#include <vector>

#include "watchdog/WatchdogSettings.h"

constexpr char WATCHDOG_SECTION[] = "watchdog:";

// "icmp://HOST", "tcp://HOST:PORT", "http://..." or "https://..."; throws EConfig.
TWatchdogTarget ParseWatchdogTarget(const std::string& text, const std::string& where);
// Every [watchdog:NAME] section of ini, the settings file at path, in the order of the names;
// throws EConfig (also for two sections on one channel).
std::vector<TWatchdogSettings> ReadWatchdogSections(QSettings& ini, const std::string& path);
