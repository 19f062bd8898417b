// A command for one module's channel as every front-end states it (the API, MQTT, the lab
// routes, the watchdog), and how it ended.
#pragma once

#include <functional>
#include <string>

#include "relay/PowerCycle.h"
#include "session/Origin.h"

enum class TCommandResult {
  crOk,
  crBadRequest,
  crUnknownModule,
  crLent,          // lent to the window
  crCycling,       // a power cycle runs on the channel (or, for a loan, on the module)
  crUnknownState,  // a toggle before the channel's state is known
  crQueueFull,
  crNotAcknowledged,  // offline, or no acknowledgement in time
  crNameInUse         // a rename to another module's name
};

enum class TChannelAction { caOn, caOff, caToggle, caReset };

struct TChannelCommand {
  int Channel = 0;  // 0 or 1
  TChannelAction Action = TChannelAction::caOn;
  int Seconds = DEFAULT_RESET_SECONDS;  // a reset's off time
  TOrigin Origin{};                     // who asked, for the audit
};

// Runs once, when the command ended: acknowledged (a power cycle: its restore), refused or
// failed; error says why when it did not succeed.
using TCommandDone = std::function<void(TCommandResult result, const std::string& error)>;

// A command that ended, from whichever front-end (MQTT too): for the service's counters.
struct TCommandEnd {
  int Channel = 0;          // 0 or 1; 0 for a read
  bool Read = false;        // a read of both channels
  bool PowerCycle = false;  // a reset, ended by its restore
  TCommandResult Result = TCommandResult::crOk;
  double Seconds = 0;  // from its queueing to its end (a power cycle: of its restore)
};
