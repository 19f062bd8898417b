// The bridge's logging categories (stderr): the bridge and its commands, the module connections,
// the broker connection. `QT_LOGGING_RULES="twinlink.mqtt.module.info=false"` quiets one.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)
Q_DECLARE_LOGGING_CATEGORY(lcModule)
Q_DECLARE_LOGGING_CATEGORY(lcBroker)
