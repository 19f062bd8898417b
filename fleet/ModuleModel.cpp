/*
 * Derives a module's fleet ID, writes a configuration code as two hex digits, and checks a name
 * before it is stored.
 */
#include "fleet/ModuleModel.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cstdio>

std::string ModuleIdOf(const std::string& mac, const std::string& address, int port) {
  std::string id;
  // Only ':' is dropped, so a MAC written with '-' keeps its dashes in the ID.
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
  // Three bytes hold two digits and the terminating NUL; "%02X" pads, so 7 gives "07".
  std::snprintf(text, sizeof text, "%02X", code);
  return text;
}

std::string ModuleNameError(const std::string& name) {
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  // Invalid UTF-8 is replaced on decoding, so the re-encoded text differs from the input.
  if (text.toUtf8().toStdString() != name) return "a name must be UTF-8 text";
  const QList<uint> characters = text.toUcs4();
  // Code points are counted, not bytes: a name of 64 letters that take several bytes each still
  // passes.
  if (characters.size() > static_cast<qsizetype>(MAX_MODULE_NAME))
    return "a name has at most " + std::to_string(MAX_MODULE_NAME) + " characters, not " +
           std::to_string(characters.size());
  for (const uint c : characters)
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
      return "a name may hold no control characters (line breaks, tabs, escapes)";
  return "";
}
