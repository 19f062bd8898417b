/*
 * Reads a module's stored channel modes and picks the section its settings belong to. The section
 * is matched by MAC first and by address second. MACs are compared only in NormalizeMac's form.
 */
#include "platform/ModuleSettings.h"

#include <cctype>

std::array<int, 2> ReadStoredModes(const TIniFile& ini, const std::string& section) {
  std::array<int, 2> modes{ini.ReadInteger(section, CHANNEL1_KEY, 0),
                           ini.ReadInteger(section, CHANNEL2_KEY, 0)};
  for (int& mode : modes)
    if (mode < 0 || mode > 3) mode = 0;
  return modes;
}

std::string NormalizeMac(const std::string& text) {
  if (text.size() != 17) return "";
  std::string mac = text;
  for (size_t i = 0; i < mac.size(); ++i) {
    const auto c = static_cast<unsigned char>(mac[i]);
    // Separators sit at indices 2, 5, 8, 11 and 14, so "02-54-4c-01-a0-00" becomes
    // "02:54:4C:01:A0:00".
    if (i % 3 == 2) {
      if (c != ':' && c != '-') return "";
      mac[i] = ':';
    } else {
      if (!std::isxdigit(c)) return "";
      mac[i] = static_cast<char>(std::toupper(c));
    }
  }
  return mac;
}

TModuleSection FindModuleSection(const TIniFile& ini, const std::string& address,
                                 const std::string& mac) {
  const std::string wanted = NormalizeMac(mac);
  const std::string stored = NormalizeMac(ini.ReadString(address, MAC_KEY, ""));
  if (!wanted.empty() && stored == wanted) return {address, ""};
  if (!wanted.empty())
    for (const auto& [section, value] : ini.ReadKeyOfSections(MAC_KEY))
      if (NormalizeMac(value) == wanted) return {section, ""};
  if (stored.empty()) return {address, ""};
  // Example: the address's section stores AA:…, this module is BB:…, and no section stores BB:…
  // This gives {"", "AA:…"}. An unknown MAC with a stored one gives {"", ""}.
  return {"", wanted.empty() ? "" : stored};
}

std::string ModuleSectionForWriting(TIniFile& ini, const std::string& address,
                                    const std::string& mac) {
  const std::string wanted = NormalizeMac(mac);
  if (wanted.empty()) return address;
  const TModuleSection found = FindModuleSection(ini, address, wanted);
  const std::string section = found.Found() ? found.Section : wanted;
  // The write is skipped when the MAC is already stored, so the file is rewritten only to claim a
  // section.
  if (NormalizeMac(ini.ReadString(section, MAC_KEY, "")) != wanted)
    ini.WriteString(section, MAC_KEY, wanted);
  return section;
}
