#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Exceptions.h"
#include "platform/StrToInt.h"

namespace {

struct TContent {
  std::vector<std::string> Lines;  // without their line ends
  std::string LineEnd = "\r\n";
};

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The name as SameName compares it.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

// "[name]" gives name; anything else is not a section line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

struct TKeyLine {
  std::string_view Key;
  std::string_view Value;
};

std::optional<TKeyLine> KeyOf(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return TKeyLine{Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))};
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// False when the file exists but can't be read; a missing file is empty content.
bool Load(const std::string& path, TContent& content) {
  errno = 0;
  const auto whole = ReadWholeFile(path);
  if (!whole) return errno == ENOENT;
  const std::string& data = *whole;
  const size_t firstBreak = data.find('\n');
  if (firstBreak != std::string::npos)
    content.LineEnd = (firstBreak > 0 && data[firstBreak - 1] == '\r') ? "\r\n" : "\n";
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    content.Lines.push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

// Index range [begin, end) of the lines of the first section named section, begin being the
// line after its header; nullopt when there is none.
std::optional<std::pair<size_t, size_t>> FindSection(const TContent& content,
                                                     std::string_view section) {
  const auto& lines = content.Lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto name = SectionOf(lines[i]);
    if (!name || !SameName(*name, Trim(section))) continue;
    size_t end = i + 1;
    while (end < lines.size() && !SectionOf(lines[end])) ++end;
    return std::make_pair(i + 1, end);
  }
  return std::nullopt;
}

// Serializes read-modify-write cycles of every process that writes the same settings file (the
// window and twinlinkctl): an flock on "<file>.lock" beside it, held until destruction. Without
// it two writers would each load the old content and the later rename would drop the other's key.
class TWriteLock {
 public:
  explicit TWriteLock(const std::string& path)
      // Read-only is enough for flock, so a lock file made by another user serves as well.
      : FHandle(open((RealTarget(path) + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666)) {
    if (FHandle < 0) return;  // a folder we can't write to fails in ReplaceFile anyway
    while (flock(FHandle, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~TWriteLock() {
    if (FHandle >= 0) close(FHandle);  // releases the lock
  }
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

 private:
  int FHandle;
};

}  // namespace

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  TContent content;
  if (!Load(FPath, content)) return fallback;
  auto range = FindSection(content, section);
  if (!range) return fallback;
  for (size_t i = range->first; i < range->second; ++i) {
    auto entry = KeyOf(content.Lines[i]);
    if (entry && SameName(entry->Key, Trim(key))) return std::string(entry->Value);
  }
  return fallback;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
  return StrToIntDef(ReadString(section, key, ""), fallback);
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  const TWriteLock lock(FPath);
  TContent content;
  if (!Load(FPath, content)) throw EIniFileException("Unable to write to " + FPath);

  const std::string sectionName(Trim(OneLine(section)));
  const std::string keyName(Trim(OneLine(key)));
  const std::string text = OneLine(value);
  auto& lines = content.Lines;

  if (auto range = FindSection(content, sectionName)) {
    bool replaced = false;
    for (size_t i = range->first; i < range->second && !replaced; ++i) {
      auto entry = KeyOf(lines[i]);
      if (entry && SameName(entry->Key, keyName)) {
        lines[i] = std::string(entry->Key) + "=" + text;  // the name keeps its spelling
        replaced = true;
      }
    }
    if (!replaced) {
      // After the section's last non-blank line, so blank separators stay between sections.
      size_t at = range->second;
      while (at > range->first && Trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), keyName + "=" + text);
    }
  } else {
    lines.push_back("[" + sectionName + "]");
    lines.push_back(keyName + "=" + text);
  }

  std::string data;
  for (const auto& each : lines) data += each + content.LineEnd;
  if (!ReplaceFile(FPath, data)) throw EIniFileException("Unable to write to " + FPath);
}

std::vector<std::string> TIniFile::ReadSections() const {
  TContent content;
  std::vector<std::string> names;
  if (!Load(FPath, content)) return names;
  for (const auto& line : content.Lines)
    if (auto name = SectionOf(line)) names.emplace_back(*name);
  return names;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadKeyOfSections(
    const std::string& key) const {
  TContent content;
  std::vector<std::pair<std::string, std::string>> sections;
  if (!Load(FPath, content)) return sections;
  std::map<std::string, size_t> firstOf;  // by lower-case name
  bool reading = false;                   // in a section seen for the first time, key not yet met
  for (const auto& line : content.Lines) {
    if (const auto name = SectionOf(line)) {
      // A name given twice reads as its first section, as ReadString reads it.
      const auto [first, fresh] = firstOf.emplace(Lower(*name), sections.size());
      sections.emplace_back(*name, fresh ? "" : sections[first->second].second);
      reading = fresh;
    } else if (const auto entry = KeyOf(line);
               reading && entry && SameName(entry->Key, Trim(key))) {
      sections.back().second = entry->Value;
      reading = false;
    }
  }
  return sections;
}
