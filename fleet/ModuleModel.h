// Who a module is, as far as the fleet knows: the address changes when the module moves, the ID
// when a module first known as ADDRESS_PORT tells its MAC.
#pragma once

#include <optional>
#include <string>

struct TModuleIdentity {
  std::string Id;
  std::string Mac;  // "02:54:4C:01:A0:00", empty when not found by discovery
  std::string Address;
  int Port = 0;
  std::optional<std::string> Name;  // from the window's settings file
};

// "02544c01a000" from "02:54:4C:01:A0:00"; "10_0_0_5_5000" when the MAC is unknown.
std::string ModuleIdOf(const std::string& mac, const std::string& address, int port);
