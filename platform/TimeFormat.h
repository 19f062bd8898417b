// Times of day as the user's locale writes them (its long time format), and the date-time
// value the connection clock counts from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Days since 1899-12-30, with the time of day as the fraction (local time).
using TDateTime = double;

TDateTime Now();

// The time-of-day part of value in the long time format of the environment's LC_TIME
// (nl_langinfo(T_FMT)), so whole days drop out: TimeToStr(0) is midnight.
std::string TimeToStr(TDateTime value);

// The current local time of day, formatted as TimeToStr does.
std::string CurrentTimeText();

// A moment (milliseconds since the epoch) in UTC as ISO 8601 writes it:
// "2027-01-15T08:00:00.123Z". What the service's files and API say.
std::string UtcText(int64_t msSinceEpoch);
// The moment such a text names; none when it names none.
std::optional<int64_t> UtcMs(const std::string& text);
