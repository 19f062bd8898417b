// Which modules a search may add to the fleet ([discovery] adopt and max-modules): by default
// only those of the settings; with adAll also new ones, up to a limit, so that forged replies
// can't make the fleet connect anywhere without end or fill the broker with retained topics.
#pragma once

#include <cstddef>

enum class TAdopt { adKnown, adAll };

struct TAdoptRules {
  TAdopt Adopt = TAdopt::adKnown;
  size_t MaxModules = 256;  // every module of the fleet counts, configured ones too
};
