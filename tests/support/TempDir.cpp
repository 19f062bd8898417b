/*
 * Gives each object a unique folder made by mkdtemp and removes it recursively on destruction.
 * Free helpers read and write whole files and split CR LF text.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TTempDir::TTempDir() {
  char pattern[] = "/tmp/twinlink-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // Owner permissions are added back first so a folder a test made read-only can still be removed;
  // errors land in ignored.
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(FPath, ignored);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // Both "a\r\nb" and "a\r\nb\r\n" give {"a", "b"}, and empty text gives no lines.
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}
