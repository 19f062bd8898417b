/*
 * Turns reset seconds, typed as text or carried as a JSON number, into a TResetSeconds. Both paths
 * end in CheckResetSeconds, so they share its range and the error that Refused builds.
 */
#include "relay/PowerCycle.h"

#include <charconv>
#include <cmath>

namespace {

constexpr std::string_view BLANKS = " \t\r\n\v\f";

TResetSeconds Refused() {
  return {0, "seconds must be a whole number from " + ResetSecondsRange()};
}

}  // namespace

std::string ResetSecondsRange() {
  return std::to_string(MIN_RESET_SECONDS) + " to " + std::to_string(MAX_RESET_SECONDS);
}

TResetSeconds ParseResetSeconds(std::string_view text) {
  const size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return Refused();
  // Both ends are trimmed: "  +30\n" becomes "+30", then "30" after the sign is dropped, then 30.
  text = text.substr(first, text.find_last_not_of(BLANKS) + 1 - first);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return Refused();
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return Refused();  // too long
  return CheckResetSeconds(static_cast<double>(value));
}

TResetSeconds CheckResetSeconds(double seconds) {
  // The negated range test also refuses NaN, since every comparison with NaN is false; the trunc
  // test refuses 2.5.
  if (!(seconds >= MIN_RESET_SECONDS && seconds <= MAX_RESET_SECONDS) ||
      seconds != std::trunc(seconds))
    return Refused();
  return {static_cast<int>(seconds), ""};
}
