// A module's entry in the settings file that the window and the headless programs share: one
// section per module named by its IPv4 address, with its display name and channel modes (the
// mode selectors' indices: 0 PO, 1 PF, 2 NO, 3 NC). twinlinkctl also keeps the module's port.
// A module found by a search also has its MAC stored, so that settings follow the module and
// not the address: DHCP may hand a module's old address to another module.
#pragma once

#include <array>
#include <string>

#include "platform/IniFile.h"

constexpr char NAME_KEY[] = "Name";
constexpr char CHANNEL1_KEY[] = "Channel1";
constexpr char CHANNEL2_KEY[] = "Channel2";
constexpr char PORT_KEY[] = "Port";
constexpr char MAC_KEY[] = "MAC";

// The stored modes of both channels; a missing or unknown mode reads as PO.
std::array<int, 2> ReadStoredModes(const TIniFile& ini, const std::string& section);

// "02:54:4C:01:A0:00" from any case and ':' or '-' separators; "" when text is not a MAC.
std::string NormalizeMac(const std::string& text);

// Which section holds the settings of the module found at `address` with `mac` ("" when its
// MAC is unknown):
// - a section whose MAC is the module's, the address's own section first;
// - else the address's section when it stores no MAC (files of older versions);
// - else none: the address's section stores a MAC, and it is another module's (Foreign names
//   it) or this module's MAC is unknown. Those settings must not be applied to this module.
struct TModuleSection {
  std::string Section;  // "" when no section applies
  std::string Foreign;  // the other MAC stored for this address, "" when none
  bool Found() const { return !Section.empty(); }
};
TModuleSection FindModuleSection(const TIniFile& ini, const std::string& address,
                                 const std::string& mac);

// The section to store the module's settings in: the one FindModuleSection picks, else the
// address's own section when it is free, else a section named by the MAC (the address's
// section belongs to another module and is kept). The MAC key is written there, so the section
// is the module's from then on. Without a MAC: the address's section, as older versions did.
std::string ModuleSectionForWriting(TIniFile& ini, const std::string& address,
                                    const std::string& mac);
