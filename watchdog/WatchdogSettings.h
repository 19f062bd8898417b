// One watched channel's settings: its targets and its limits, as the service's settings file gives
// them; its one parser (daemon/) checks them before anything starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "relay/PowerCycle.h"

enum class TTargetKind { tkIcmp, tkTcp, tkHttp };

struct TWatchdogTarget {
  TTargetKind Kind = TTargetKind::tkTcp;
  std::string Text;  // as written, for the log
  std::string Host;  // icmp and tcp
  int Port = 0;      // tcp
  std::string Url;   // http and https
};

struct TWatchdogSettings {
  std::string Name;
  std::string Module;  // an ID, a MAC, a stored name or ADDRESS:PORT, as the API names it
  int Channel = 0;     // 0 or 1
  std::vector<TWatchdogTarget> Targets;
  int64_t IntervalMs = 30000;
  int64_t TimeoutMs = 5000;
  int Failures = 5;
  int ArmAfter = 1;
  int64_t GraceMs = 300000;
  int OffSeconds = DEFAULT_RESET_SECONDS;
  int MaxConsecutive = 3;
  bool Enabled = true;
};
