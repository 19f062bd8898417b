/*
 * Defines lcMqtt, with debug messages off unless logging rules turn them on.
 */
#include "mqtt/MqttLog.h"

Q_LOGGING_CATEGORY(lcMqtt, "twinlink.mqtt", QtInfoMsg)
