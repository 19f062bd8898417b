#include "fleet/ModuleModel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

std::string ModuleIdOf(const std::string& mac, const std::string& address, int port) {
  std::string id;
  if (!mac.empty()) {
    for (char c : mac)
      if (c != ':') id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
  }
  id = address + "_" + std::to_string(port);
  std::replace_if(
      id.begin(), id.end(), [](char c) { return c == '.' || c == ':'; }, '_');
  return id;
}

std::string CodeText(uint8_t code) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", code);
  return text;
}
