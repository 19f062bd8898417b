// What the service's front-ends see of the fleet: each module's state as a value, and commands
// that go on the module's queue and report when the module has acknowledged them. The API, the
// page and the lab routes are written against this alone, so they are tested with a fake fleet.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fleet/EventHub.h"
#include "session/Command.h"

struct TChannelView {
  int Mode = 0;                      // 0 PO, 1 PF, 2 NO, 3 NC
  std::optional<std::string> State;  // "Power On", ...; none before the first acknowledgement
  bool On = false;
  std::optional<int> ResetSecondsLeft;  // while a power cycle waits
  uint64_t Restores = 0;                // driven back after the module came back elsewhere
};

struct TModuleView {
  std::string Id;  // the MQTT ID
  std::string Mac;
  std::string Address;
  int Port = 0;
  std::optional<std::string> Name;
  bool Online = false;
  bool Lent = false;
  bool Identifying = false;  // a configured address whose MAC is not known yet: nothing is driven
  std::string Configuration;
  std::optional<std::string> Code;  // "E0"
  std::array<TChannelView, 2> Channels;
};

class TFleetApi {
 public:
  using TDone = TCommandDone;

  virtual ~TFleetApi() = default;

  // Everything that happens in the fleet, for every front-end that subscribes.
  TEventHub& Events() { return FEvents; }

  virtual std::vector<TModuleView> Modules() const = 0;
  // The ID of the module that text names: an ID, a MAC, a stored name or ADDRESS:PORT.
  virtual std::optional<std::string> Find(const std::string& text) const = 0;
  virtual std::optional<TModuleView> Module(const std::string& id) const = 0;

  // Each ends with done, once: at once when refused, else once the module acknowledged (a
  // reset: its restore) or did not in time.
  virtual void Command(const std::string& id, const TChannelCommand& command, TDone done) = 0;
  virtual void Read(const std::string& id, TDone done) = 0;
  virtual TCommandResult Rename(const std::string& id, const std::string& name) = 0;
  // The window's loan: the service lets the module go until Return.
  virtual TCommandResult Lend(const std::string& id) = 0;
  virtual void Return(const std::string& id) = 0;

 protected:
  TEventHub FEvents;
};
