// The per-module settings file: a profile (INI) text file read and written key by key. Nothing
// is cached; every call goes to the file. A write rewrites the whole file atomically (temporary
// file beside it, then rename), so a crash never leaves a half-written file. Writers in other
// processes are serialized by an flock on "<file>.lock", so concurrent writes of different keys
// all survive.
#pragma once

#include <string>
#include <utility>
#include <vector>

class TIniFile {
 public:
  explicit TIniFile(std::string path);

  const std::string& FileName() const { return FPath; }

  // Section and key names match without regard to case; blanks around names and values are
  // trimmed. A missing file, section or key gives the default.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // The value read as StrToInt reads it; the default when missing or not a number.
  int ReadInteger(const std::string& section, const std::string& key, int fallback) const;

  // The names of the file's sections in file order; none when the file is missing.
  std::vector<std::string> ReadSections() const;
  // Each section's name with its value of `key` ("" when it has none), in file order, from one
  // read of the file: what ReadString would give for each of ReadSections, without a read each.
  std::vector<std::pair<std::string, std::string>> ReadKeyOfSections(const std::string& key) const;

  // Creates the file, the section or the key as needed. Line breaks in the value are stored as
  // blanks. Throws EIniFileException("Unable to write to <path>") when the file can't be written;
  // the file is then left as it was.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  std::string FPath;
};
