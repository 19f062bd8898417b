/*
 * Reads and writes module entries in the INI settings file through TIniFile, opening the file anew
 * on each call. FindModuleSection picks the section that applies to an address and MAC for
 * reading, and ModuleSectionForWriting finds or makes the one to write.
 */
#include "fleet/ModuleStore.h"

#include "platform/ModuleSettings.h"

// The address's own section is read directly, not through FindModuleSection; NormalizeMac turns
// the stored text into the canonical form, or "" when it is none.
std::string TModuleStore::StoredMac(const std::string& address) const {
  if (FPath.empty()) return "";
  return NormalizeMac(TIniFile(FPath).ReadString(address, MAC_KEY, ""));
}

std::optional<std::string> TModuleStore::Name(const std::string& address,
                                              const std::string& mac) const {
  if (FPath.empty()) return std::nullopt;
  const TIniFile ini(FPath);
  const TModuleSection found = FindModuleSection(ini, address, mac);
  if (!found.Found()) return std::nullopt;
  std::string name = ini.ReadString(found.Section, NAME_KEY, "");
  // An empty stored name counts as no name.
  if (name.empty()) return std::nullopt;
  return name;
}

std::array<int, 2> TModuleStore::Modes(const std::string& address, const std::string& mac) const {
  if (FPath.empty()) return {0, 0};
  const TIniFile ini(FPath);
  const TModuleSection found = FindModuleSection(ini, address, mac);
  if (!found.Found()) return {0, 0};
  return ReadStoredModes(ini, found.Section);
}

bool TModuleStore::StoreMac(const std::string& address, const std::string& mac,
                            std::string& error) {
  // No file, or a text that is no MAC, leaves nothing to store and still counts as success.
  if (FPath.empty() || NormalizeMac(mac).empty()) return true;
  try {
    TIniFile ini(FPath);
    // Finding or making the section writes the MAC key, so nothing else is written here.
    ModuleSectionForWriting(ini, address, mac);
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
}

bool TModuleStore::StoreName(const std::string& address, const std::string& mac,
                             const std::string& name, std::string& error) {
  // Unlike StoreMac, no file is a failure here, because the name would not be kept.
  if (FPath.empty()) {
    error = "no settings file to store names in";
    return false;
  }
  try {
    TIniFile ini(FPath);
    ini.WriteString(ModuleSectionForWriting(ini, address, mac), NAME_KEY, name);
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
}
