// How the headless programs finish a power cycle (its levels, seconds and wait are TPowerCycle's,
// relay/PowerCycle.h). The channel is held at its reset level for its seconds, counted from the
// acknowledgement (or from the loss of the connection while the level was asked for: it may have
// been reached). Then it is restored, across lost connections, until a deadline that counts from
// the end of the wait, so that a long wait never eats it. Past the deadline the restore is given
// up and the channel is named as left at its reset level: equipment never comes back on
// unannounced long after its operator was told the cycle failed.
// twinlinkctl's `reset` and the service's queue both follow this rule.
#pragma once

#include <string>

#include "relay/PowerCycle.h"

constexpr int RESTORE_DEADLINE_MS = 300000;

// What is said when the restore is given up. channel: 1 or 2.
inline std::string LeftAtResetLevel(int channel) {
  return "channel " + std::to_string(channel) + " was left at its reset level";
}
