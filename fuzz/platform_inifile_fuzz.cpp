// The settings file on arbitrary content. TIniFile has no parse function of its own (every read
// and write goes to the file), so the input becomes a real file in a reused tmpfs folder.
// Input: one byte choosing the section and key written, one length byte, that many bytes of
// value, and the rest is the file. Whatever the file holds, a written key reads back as written
// (line breaks as blanks, blanks around it trimmed), and every other key of every section reads
// back as it did before the write.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/IniFile.h"

namespace {

const char* const SECTIONS[] = {"192.168.1.50", "10.0.0.7", "0.0.0.0"};
const char* const KEYS[] = {"Name", "Channel1", "Channel2"};
const std::string MISSING = "\x01missing";

const std::string& Folder() {
  static const std::string folder = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string path = std::string(base) + "/twinlink-inifile-fuzz-" + std::to_string(getpid());
    mkdir(path.c_str(), 0700);
    return path;
  }();
  return folder;
}

const std::string& SettingsPath() {
  static const std::string path = Folder() + "/twinlink-control.ini";
  return path;
}

void RemoveFolder() {
  unlink(SettingsPath().c_str());
  unlink((SettingsPath() + ".tmp").c_str());
  rmdir(Folder().c_str());
}

std::string_view Trim(std::string_view text, std::string_view blanks) {
  while (!text.empty() && blanks.find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  while (!text.empty() && blanks.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(Trim(text, " \t\r\n"));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

// What a written value reads back as: line breaks become blanks, blanks around it go.
std::string Expected(const std::string& value) {
  std::string text = value;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return std::string(Trim(text, " \t"));
}

// Section and key names as the file seems to hold them: a generous guess is enough, since each
// is only read back, before and after.
std::vector<std::pair<std::string, std::string>> NamesIn(std::string_view file) {
  std::vector<std::string> sections{""};
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < file.size() && sections.size() + keys.size() < 64) {
    size_t end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = Trim(file.substr(start, end - start), " \t\r");
    start = end + 1;
    if (!line.empty() && line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) sections.emplace_back(line.substr(1, close - 1));
    } else if (const size_t equals = line.find('='); equals != std::string_view::npos) {
      keys.emplace_back(line.substr(0, equals));
    }
  }
  for (const char* key : KEYS) keys.emplace_back(key);
  for (const char* section : SECTIONS) sections.emplace_back(section);
  std::vector<std::pair<std::string, std::string>> names;
  for (const std::string& section : sections)
    for (const std::string& key : keys) names.emplace_back(section, key);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The names first, so that they outlive the clean-up at exit.
  static const bool cleanup = (SettingsPath(), std::atexit(RemoveFolder) == 0);
  (void)cleanup;
  const std::string& path = SettingsPath();
  if (size < 2) return 0;

  const std::string section = SECTIONS[data[0] % 3];
  const std::string key = KEYS[(data[0] / 3) % 3];
  const size_t length = std::min<size_t>(data[1], size - 2);
  const std::string value(reinterpret_cast<const char*>(data) + 2, length);
  const std::string_view file(reinterpret_cast<const char*>(data) + 2 + length, size - 2 - length);

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) __builtin_trap();
  std::fwrite(file.data(), 1, file.size(), out);
  std::fclose(out);

  TIniFile ini(path);
  const auto names = NamesIn(file);
  std::vector<std::string> before;
  for (const auto& [s, k] : names) {
    before.push_back(ini.ReadString(s, k, MISSING));
    (void)ini.ReadInteger(s, k, -1);
  }

  try {
    ini.WriteString(section, key, value);
  } catch (const EIniFileException&) {
    __builtin_trap();  // the folder is ours and writable
  }

  if (ini.ReadString(section, key, MISSING) != Expected(value)) __builtin_trap();
  for (size_t i = 0; i < names.size(); ++i) {
    const auto& [s, k] = names[i];
    if (Lower(s) == Lower(section) && Lower(k) == Lower(key)) continue;
    if (ini.ReadString(s, k, MISSING) != before[i]) __builtin_trap();
  }
  unlink((path + ".tmp").c_str());
  return 0;
}
