/*
 * Both conversions share one parser. It reads an optional sign, then either a hexadecimal prefix
 * and hex digits or decimal digits, and reports failure as an empty optional. StrToInt turns that
 * failure into an exception and StrToIntDef into the fallback.
 */
#include "platform/StrToInt.h"

#include <cstdint>
#include <optional>

#include "platform/Exceptions.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hexadecimal takes the whole 32 bits, so "$FFFFFFFF" is -1 as the run-time library has it;
// decimal must fit the signed range.
std::optional<int> Parse(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::string_view rest = text.substr(at);
  bool hex = false;
  if (rest.size() >= 1 && rest[0] == '$') {
    hex = true;
    rest.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    hex = true;
    rest.remove_prefix(2);
  }
  // An empty text, or a sign or prefix with no digits after it, fails.
  if (rest.empty()) return std::nullopt;

  uint64_t value = 0;
  if (hex) {
    for (char c : rest) {
      int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
      // The check runs after every digit, so an overlong text fails long before the 64-bit
      // accumulator could overflow.
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    uint32_t bits = static_cast<uint32_t>(value);
    // Negation wraps in 32 bits: "-$1" gives 0xFFFFFFFF, which is returned as -1.
    if (negative) bits = 0u - bits;
    return static_cast<int32_t>(bits);
  }
  // The negative side allows one more: "-2147483648" is accepted and "2147483648" is not.
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > limit) return std::nullopt;
  }
  // Negating through int64_t keeps 2147483648 from overflowing before it is narrowed.
  return negative ? static_cast<int>(-static_cast<int64_t>(value)) : static_cast<int>(value);
}

}  // namespace

int StrToInt(std::string_view text) {
  if (auto value = Parse(text)) return *value;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

int StrToIntDef(std::string_view text, int fallback) {
  return Parse(text).value_or(fallback);
}

std::string IntToHex(unsigned value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (digits <= 0) return {};
  std::string text(static_cast<size_t>(digits), '0');
  // The loop stops once value runs out, which leaves the leading zeros, and high digits beyond the
  // count are dropped: IntToHex(0x1234, 2) writes 4 then 3, giving "34".
  for (int i = digits - 1; i >= 0 && value != 0; --i) {
    text[static_cast<size_t>(i)] = kDigits[value & 0xF];
    value >>= 4;
  }
  return text;
}
