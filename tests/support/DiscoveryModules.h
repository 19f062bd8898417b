// The modules that the discovery tests put on their test network.
#pragma once

#include <vector>

// One module of the simulator: its MAC and configuration code; it announces and listens on
// peer address `Peer` of the test network.
struct TModule {
  const char* Mac;
  const char* Code;
  int Peer;
};

// Answer order differs from MAC order: a list must keep the order of the answers.
inline const std::vector<TModule> THREE = {
    {"02:54:4C:01:A0:30", "E0", 0}, {"02:54:4C:01:A0:10", "E5", 1}, {"02:54:4C:01:A0:20", "E0", 2}};

// A host with two network cards: one module behind the first, two behind the second.
inline const std::vector<TModule> BEHIND_FIRST_CARD = {{"02:54:4C:01:A1:01", "E0", 0}};
inline const std::vector<TModule> BEHIND_SECOND_CARD = {{"02:54:4C:01:A2:01", "E5", 0},
                                                        {"02:54:4C:01:A2:02", "E0", 1}};
