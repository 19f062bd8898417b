// Who asked for a command, carried with it to its end so that the audit can say so: who (a
// user's name, a token's name, "mqtt", "pdudaemon", "watchdog NAME", "restore", "loan"), via
// which program ("twinlinkctl", "twinlink-control", "curl"; empty when none), and where from
// ("socket", the client's address, the MQTT topic, pdudaemon's hostname and port, why a restore
// ran).
#pragma once

#include <string>

struct TOrigin {
  std::string Who{};
  std::string Via{};
  std::string Detail{};
  friend bool operator==(const TOrigin&, const TOrigin&) = default;
};
