#include "link/Frames.h"

#include <algorithm>
#include <cstdio>

TPinFrame PinCommandFrame(uint8_t command) {
  TPinFrame frame{};
  std::copy_n(FRAME_TEMPLATE.begin(), frame.size(), frame.begin());
  frame[4] = command;
  return frame;
}

std::string AcknowledgeLogText(uint8_t pins) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", pins);
  return std::string("State output pins acknowledge (received FF FA 2C 97 ") + digits + " FF F0)";
}
