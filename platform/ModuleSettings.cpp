#include "platform/ModuleSettings.h"

std::array<int, 2> ReadStoredModes(const TIniFile& ini, const std::string& address) {
  std::array<int, 2> modes{ini.ReadInteger(address, CHANNEL1_KEY, 0),
                           ini.ReadInteger(address, CHANNEL2_KEY, 0)};
  for (int& mode : modes)
    if (mode < 0 || mode > 3) mode = 0;
  return modes;
}
