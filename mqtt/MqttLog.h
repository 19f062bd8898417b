// The broker connection's logging category; `QT_LOGGING_RULES="twinlink.mqtt.debug=true"` shows
// every publish.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)
