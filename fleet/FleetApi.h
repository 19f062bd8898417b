// What the service's front-ends see of the fleet: each module's state as a value, and commands
// that go on the module's queue and report when the module has acknowledged them. The API, the
// page and the lab routes are written against this alone, so they are tested with a fake fleet.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fleet/EventHub.h"
#include "fleet/ModuleModel.h"
#include "fleet/Resolver.h"
#include "session/Command.h"

class TFleetApi {
 public:
  using TDone = TCommandDone;

  virtual ~TFleetApi() = default;

  // Everything that happens in the fleet, for every front-end that subscribes.
  TEventHub& Events() { return FEvents; }

  virtual std::vector<TModuleView> Modules() const = 0;
  // The IDs of Modules(), in its order, without building a view of each.
  virtual std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (const TModuleView& module : Modules()) ids.push_back(module.Id);
    return ids;
  }
  // The ID of the module that text names: an ID, a MAC, ADDRESS:PORT or a stored name, as
  // fleet/Resolver.h reads it.
  virtual std::optional<std::string> Find(const std::string& text) const = 0;
  // When text names more than one module (a name two carry), each of them, for a refusal that
  // names them all; else none. Find names none of them then.
  virtual std::vector<TModuleView> Ambiguous(const std::string& text) const {
    const std::vector<TModuleView> modules = Modules();
    const TResolution found = ResolveModule({modules.begin(), modules.end()}, text);
    std::vector<TModuleView> matches;
    for (const size_t index : found.Matches) matches.push_back(modules[index]);
    return matches;
  }
  virtual std::optional<TModuleView> Module(const std::string& id) const = 0;

  // Each ends with done, once: at once when refused, else once the module acknowledged (a
  // reset: its restore) or did not in time.
  virtual void Command(const std::string& id, const TChannelCommand& command, TDone done) = 0;
  virtual void Read(const std::string& id, TDone done) = 0;
  // crBadRequest for a name that ModuleNameError refuses or that can't be stored,
  // crNameInUse when another module carries it; "" removes the name.
  virtual TCommandResult Rename(const std::string& id, const std::string& name) = 0;
  // The window's loan: the service lets the module go until Return, which names the ID the loan
  // was granted under, whatever the module's ID has become since.
  virtual TCommandResult Lend(const std::string& id) = 0;
  virtual void Return(const std::string& id) = 0;

 protected:
  TEventHub FEvents;
};
