// The wait before the next attempt to reach something that went away: the first wait, doubled
// after every attempt that fails too, at most the longest; back to the first once one succeeds.
// The service's module links, its broker link and twinlinkctl's power cycles all wait this way.
#pragma once

#include <algorithm>

class TBackoff {
 public:
  constexpr TBackoff(int firstMs, int longestMs)
      : FFirstMs(firstMs), FLongestMs(longestMs), FNextMs(firstMs) {}

  // The wait to make now; the one after it is longer.
  int Take() {
    const int wait = FNextMs;
    FNextMs = std::min(FNextMs * 2, FLongestMs);
    return wait;
  }
  // The wait the next Take gives.
  int NextMs() const { return FNextMs; }
  void Reset() { FNextMs = FFirstMs; }

 private:
  int FFirstMs;
  int FLongestMs;
  int FNextMs;
};
