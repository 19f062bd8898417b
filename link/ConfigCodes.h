// The output configuration codes a module states in its banner: how its two outputs are built.
#pragma once

#include <cstdint>
#include <optional>

struct TConfigRow {
  uint8_t Code;
  const char* Label;     // OutputConfigureLabel
  const char* Caption1;  // RelayGroupBox1, spaces exactly as shown
  const char* Caption2;  // RelayGroupBox2
  int Mode1;             // 0 PO, 1 PF, 2 NO, 3 NC
  int Mode2;
};

constexpr char UNKNOWN_CONFIGURATION[] = "Unknown Twinlink configuration";
constexpr char CHANNEL1_CAPTION[] = " Channel 1 ";
constexpr char CHANNEL2_CAPTION[] = " Channel 2 ";

// The row of a code 0xE0 to 0xEF; nothing for any other code.
std::optional<TConfigRow> FindConfiguration(uint8_t code);
