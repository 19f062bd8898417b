// One module as the service, its front-ends and twinlinkctl know it: who it is and where
// (TModuleIdentity), and what it was last seen to be (TModuleView). A module's ID is the
// fleet's; MQTT's topics, the API and the page use it. Every member has its initializer, so that
// an initializer may name only some of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Who a module is, as far as anyone knows: the address changes when the module moves, the ID
// when a module first known by its address tells its MAC.
struct TModuleIdentity {
  std::string Id{};   // ModuleIdOf; "" where no fleet names it (twinlinkctl's settings file)
  std::string Mac{};  // "02:54:4C:01:A0:00", "" when not known
  std::string Address{};
  int Port = 0;
  std::optional<std::string> Name{};  // stored in the settings file

  // "10.0.0.5:5000"
  std::string Where() const { return Address + ":" + std::to_string(Port); }
  friend bool operator==(const TModuleIdentity&, const TModuleIdentity&) = default;
};

// "02544c01a000" from "02:54:4C:01:A0:00"; "10_0_0_5_5000" when the MAC is unknown.
std::string ModuleIdOf(const std::string& mac, const std::string& address, int port);

// A module's stored name: at most this many characters (Unicode code points), none of them a
// control character; "" removes the name. Names are unique within a fleet.
constexpr size_t MAX_MODULE_NAME = 64;
// Why name can't be stored ("a name has at most 64 characters ..."), or "" when it can.
std::string ModuleNameError(const std::string& name);

// A configuration code as a view shows it: "E0".
std::string CodeText(uint8_t code);

struct TChannelView {
  int Mode = 0;                        // 0 PO, 1 PF, 2 NO, 3 NC
  std::optional<std::string> State{};  // "Power On", ...; none before the first acknowledgement
  bool On = false;
  std::optional<int> ResetSecondsLeft{};  // while a power cycle waits
  uint64_t Restores = 0;                  // driven back after the module came back elsewhere
};

// A module and its state as last acknowledged.
struct TModuleView : TModuleIdentity {
  bool Online = false;
  bool Lent = false;
  bool Identifying = false;  // a configured address whose MAC is not known yet: nothing is driven
  std::string Configuration{};
  std::optional<std::string> Code{};  // "E0"
  std::array<TChannelView, 2> Channels{};
  // One of several instances on a broker: the instance that holds it ("" when there is only one
  // service), and whether that is this one.
  std::string Owner{};
  bool Local = true;
  // Other addresses its MAC was found answering at while the service was connected to it, until
  // each stops answering: "10.0.0.9:5000".
  std::vector<std::string> Conflicts{};
};
