// Quoting outside text (a payload, a topic level, a name) into a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many bytes of a payload or topic level a log line quotes.
constexpr size_t LOG_QUOTE_LIMIT = 64;

// Outside text (from the broker, a client, a file) as a log line (or an error payload) quotes it:
// in single quotes, a backslash and control characters escaped (\n, \r, \t, \xHH), cut after
// LOG_QUOTE_LIMIT bytes with "...", so that what someone published can't forge a line or flood the
// log.
std::string LogQuoted(std::string_view text);
