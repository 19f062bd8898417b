/*
 * Defines the discovery debug category; below info level it stays off by default.
 */
#include "discovery/DiscoveryLog.h"

Q_LOGGING_CATEGORY(lcDiscovery, "twinlink.discovery", QtInfoMsg)
