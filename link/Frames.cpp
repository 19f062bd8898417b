/*
 * Builds pin command frames and the hex text that log lines show for frames sent and received.
 */
#include "link/Frames.h"

#include <algorithm>
#include <cstdio>

TPinFrame PinCommandFrame(uint8_t command) {
  TPinFrame frame{};
  // Only the first seven template bytes are copied, so the trailing probe (IAC AYT) is left out of
  // the frame.
  std::copy_n(FRAME_TEMPLATE.begin(), frame.size(), frame.begin());
  frame[4] = command;
  return frame;
}

namespace {
std::string Hex2(uint8_t value) {
  char digits[3];
  // The buffer holds two upper-case hex digits and the terminator, so 0x25 gives "25".
  std::snprintf(digits, sizeof digits, "%02X", value);
  return digits;
}
}  // namespace

std::string AcknowledgeLogText(uint8_t pins) {
  return "State output pins acknowledge (received FF FA 2C 97 " + Hex2(pins) + " FF F0)";
}

std::string SentFrameText(uint8_t command) {
  return "sent FF FA 2C 32 " + Hex2(command) + " FF F0";
}
