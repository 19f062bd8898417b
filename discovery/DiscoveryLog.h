// Debug logging of the discovery worker (QT_LOGGING_RULES="twinlink.discovery.debug=true"),
// apart from the operator's event log, which the search never writes to.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
