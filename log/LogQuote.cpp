/*
 * Renders untrusted text into a single quoted log field, escaped and length-capped.
 */
#include "log/LogQuote.h"

#include <algorithm>

std::string LogQuoted(std::string_view text) {
  // When the cut point falls on a continuation byte (10xxxxxx), length steps back to that
  // character's lead byte, so the whole character is dropped rather than split.
  size_t length = std::min(text.size(), LOG_QUOTE_LIMIT);
  // Don't cut a UTF-8 character in two.
  if (length < text.size())
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  static const char HEX[] = "0123456789abcdef";
  std::string quoted = "'";
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        // Other control bytes and DEL print as lower-case \xHH, for example 0x1B as \x1b. Bytes
        // 0x80 and above pass through unchanged.
        if (c < 0x20 || c == 0x7F) {
          quoted += "\\x";
          quoted += HEX[c >> 4];
          quoted += HEX[c & 0xF];
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  // The "..." is appended only when bytes were cut off.
  quoted += length < text.size() ? "'..." : "'";
  return quoted;
}
