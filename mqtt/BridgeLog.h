// The bridge's logging categories (stderr): the bridge and its commands, the module connections,
// the broker connection. `QT_LOGGING_RULES="twinlink.mqtt.module.info=false"` quiets one.
#pragma once

#include <QLoggingCategory>
#include <string>
#include <string_view>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)
Q_DECLARE_LOGGING_CATEGORY(lcModule)
Q_DECLARE_LOGGING_CATEGORY(lcBroker)

// How many bytes of a payload or topic level a log line quotes.
constexpr size_t LOG_QUOTE_LIMIT = 64;

// Text from the broker as a log line (or an error payload) quotes it: in single quotes, a
// backslash and control characters escaped (\n, \r, \t, \xHH), cut after LOG_QUOTE_LIMIT bytes
// with "...", so that what someone published can't forge a line or flood the log.
std::string LogQuoted(std::string_view text);
