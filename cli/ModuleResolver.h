// Where the module that a MODULE argument names answers now. The text is read as every
// front-end of the service reads it (fleet/Resolver.h), over the modules the settings file
// names: "ADDRESS:PORT" directly, a MAC through one search, or a stored name. A module is who it
// is: where a settings section stores a MAC, that section is applied only to the module with
// that MAC, wherever it answers now.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fleet/ModuleModel.h"

class TIniFile;

// A module that no search or setting names, or one that is not who the settings say (exit 3).
class TModuleNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A search that could not be made, e.g. no UDP port could be bound (exit 3 as well).
class TSearchFailed : public TModuleNotFound {
 public:
  using TModuleNotFound::TModuleNotFound;
};

// One MAC that answers at two addresses: which module is meant can't be told (exit 3 as well).
class TModuleConflict : public TModuleNotFound {
 public:
  using TModuleNotFound::TModuleNotFound;
};

// How long a search goes on after the module asked for has answered, for a second module with
// its MAC to answer too: replies on a LAN come within milliseconds of each other.
constexpr int SETTLE_MS = 200;

// One search: the request sent to target (the limited broadcast, which also goes to every
// network card's broadcast address, or alone to a directed broadcast or one module's address)
// and to each of alsoAt alone, the replies collected for waitMs on the event loop, in answer
// order. A reply counts only when it comes from the address it names; a MAC is listed once per
// address it answers at. The search ends early once `enough` (if given) has held for a reply and
// settleMs more have passed. Each with the name its MAC's section stores. Throws TSearchFailed
// with the worker's reason when its socket could not be set up.
std::vector<TModuleIdentity> SearchModules(
    const std::string& target, int waitMs, const TIniFile& settings,
    const std::function<bool(const TModuleIdentity&)>& enough = {}, int settleMs = 0,
    const std::vector<std::string>& alsoAt = {});

struct TResolveSettings {
  std::string Target = "255.255.255.255";
  int WaitMs = 1000;
  // For storing a setting: ADDRESS:PORT learns the module's MAC by a search, and a section of
  // another module at that address is no reason to refuse (the writer picks another section).
  bool ForWriting = false;
};

// The module with its MAC when known; the settings section that applies to it is
// FindModuleSection's. Throws TUsageError for a malformed ADDRESS:PORT, TModuleNotFound when
// nothing answers to it or when another module than the settings name answers at a stored
// address, TModuleConflict when a MAC or a stored name's MAC answers at two addresses, or when a
// name is carried by more than one module (both named).
TModuleIdentity LocateModule(const std::string& text, const TIniFile& settings,
                             const TResolveSettings& search);

// The settings section of another module than `module` that already carries name, as
// "[section] (MAC)"; "" when none does. Names are unique.
std::string NameHolder(const TIniFile& settings, const std::string& name,
                       const TModuleIdentity& module);
