/*
 * Formats each event as one timestamped hex line and flushes it. Write does nothing until Open
 * succeeds with a non-empty path, and the destructor closes only a file that Open itself opened,
 * never standard output.
 */
#include "sim/Transcript.h"

TTranscript::TTranscript() : FStart(std::chrono::steady_clock::now()) {}

TTranscript::~TTranscript() {
  if (FOwned) std::fclose(FFile);
}

bool TTranscript::Open(const std::string& path) {
  if (path.empty()) return true;
  if (path == "-") {
    FFile = stdout;
    return true;
  }
  FFile = std::fopen(path.c_str(), "w");
  FOwned = FFile != nullptr;
  return FFile != nullptr;
}

void TTranscript::Write(int module, const char* kind, const uint8_t* data, size_t count) {
  if (!FFile) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  std::string line;
  // Three characters per byte plus room for the head, so the line rarely has to grow.
  line.reserve(32 + count * 3);
  char head[64];
  std::snprintf(head, sizeof head, "%.6f %d %s", seconds, module, kind);
  line += head;
  for (size_t i = 0; i < count; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", data[i]);
    line += hex;
  }
  line += '\n';
  std::fputs(line.c_str(), FFile);
  std::fflush(FFile);
}
