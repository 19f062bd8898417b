#include "mqtt/BridgeLog.h"

// Debug lines (hex dumps, every publish) are off unless asked for.
Q_LOGGING_CATEGORY(lcBridge, "twinlink.mqtt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcModule, "twinlink.mqtt.module", QtInfoMsg)
Q_LOGGING_CATEGORY(lcBroker, "twinlink.mqtt.broker", QtInfoMsg)
