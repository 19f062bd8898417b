// One line per event of the simulated modules, for tests and for people: the time since start,
// the module, what happened and the bytes, flushed at once so that a reader never waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class TTranscript {
 public:
  TTranscript();
  ~TTranscript();
  TTranscript(const TTranscript&) = delete;
  TTranscript& operator=(const TTranscript&) = delete;

  // "-" writes to standard output; an empty path writes nothing. False if the file can't open.
  bool Open(const std::string& path);
  // "<seconds, 6 decimals> <module> <kind> <hex bytes>"; kind is in, out, connect or close.
  void Write(int module, const char* kind, const uint8_t* data = nullptr, size_t count = 0);

 private:
  std::chrono::steady_clock::time_point FStart;
  std::FILE* FFile = nullptr;
  bool FOwned = false;
};
