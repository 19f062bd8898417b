/*
 * Maps a banner's configuration code to its output layout: a label, the two group captions and the
 * mode of each channel.
 */
#include "link/ConfigCodes.h"

#include <array>

namespace {
// Captions are the module maker's own, trailing spaces and all.
constexpr std::array<TConfigRow, 16> CONFIGURATIONS{{
    {0xE0, "Twinlink / B13", " Channel 1 - Power ON ", " Channel 2 - Normally Open", 0, 2},
    {0xE1, "Twinlink / B14", " Channel 1 - Power ON ", " Channel 2 - Normally Close", 0, 3},
    {0xE2, "Twinlink / B24", " Channel 1 - Power OFF ", " Channel 2 - Normally Close ", 1, 3},
    {0xE3, "Twinlink / B23", " Channel 1 - Power OFF ", " Channel 2 - Normally Open", 1, 2},
    {0xE4, "Twinlink / B41", " Channel 1 - Normally Close ", " Channel 2 - Power ON ", 3, 0},
    {0xE5, "Twinlink / B42", " Channel 1 - Normally Close ", " Channel 2 - Power OFF ", 3, 1},
    {0xE6, "Twinlink / B31", " Channel 1 - Normally Open", " Channel 2 - Power ON ", 2, 0},
    {0xE7, "Twinlink / B32", " Channel 1 - Normally Open ", " Channel 2 - Power OFF ", 2, 1},
    {0xE8, "Twinlink / B34", " Channel 1 - Normally Open ", " Channel 2 - Normally Close ", 2, 3},
    {0xE9, "Twinlink / B33", " Channel 1 - Normally Open ", " Channel 2 - Normally Open ", 2, 2},
    {0xEA, "Twinlink / B44", " Channel 1 - Normally Close ", " Channel 2 - Normally Close ", 3, 3},
    {0xEB, "Twinlink / B43", " Channel 1 - Normally Close ", " Channel 2 - Normally Open ", 3, 2},
    {0xEC, "Twinlink / B11", " Channel 1 - Power ON ", " Channel 2 - Power ON ", 0, 0},
    {0xED, "Twinlink / B12", " Channel 1 - Power ON ", " Channel 2 - Power OFF ", 0, 1},
    {0xEE, "Twinlink / B21", " Channel 1 - Power OFF ", " Channel 2 - Power ON ", 1, 0},
    {0xEF, "Twinlink / B22", " Channel 1 - Power OFF ", " Channel 2 - Power OFF ", 1, 1},
}};
}  // namespace

// The lookup is by position, so row i must hold code 0xE0 + i. For example, 0xE5 gives index 5,
// whose row carries code 0xE5. Moving or inserting a row would return another code's row with no
// error. Codes below 0xE0 or above 0xEF return nothing before the subtraction, so the index never
// leaves the array's 16 rows.
std::optional<TConfigRow> FindConfiguration(uint8_t code) {
  if (code < 0xE0 || code > 0xEF) return std::nullopt;
  return CONFIGURATIONS[code - 0xE0];
}
