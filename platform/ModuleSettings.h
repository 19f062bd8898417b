// A module's entry in the settings file that the window and the headless programs share: one
// section per module named by its IPv4 address, with its display name and channel modes (the
// mode selectors' indices: 0 PO, 1 PF, 2 NO, 3 NC). twinlinkctl also keeps the module's port.
#pragma once

#include <array>
#include <string>

#include "platform/IniFile.h"

constexpr char NAME_KEY[] = "Name";
constexpr char CHANNEL1_KEY[] = "Channel1";
constexpr char CHANNEL2_KEY[] = "Channel2";
constexpr char PORT_KEY[] = "Port";

// The stored modes of both channels; a missing or unknown mode reads as PO.
std::array<int, 2> ReadStoredModes(const TIniFile& ini, const std::string& address);
