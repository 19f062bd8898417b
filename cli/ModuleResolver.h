// What a MODULE argument names: "ADDRESS:PORT" as it is, a MAC address through one search, or
// a name stored in the settings file (section = address, key "Name"; the port from key "Port",
// else from a search sent to that address alone).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "session/ModuleSession.h"

class TIniFile;

struct TFoundModule {
  std::string Mac;
  std::string Address;
  int Port = 0;
  std::string Name;  // stored in the settings, "" if none
};

// A module that no search or setting names (exit 3).
class TModuleNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One search: the request sent to target (the limited broadcast, which also goes to every
// network card's broadcast address, or alone to a directed broadcast or one module's address),
// the replies collected for waitMs on the event loop, in answer order, one per MAC.
std::vector<TFoundModule> SearchModules(const std::string& target, int waitMs,
                                        const TIniFile& settings);

struct TResolveSettings {
  std::string Target = "255.255.255.255";
  int WaitMs = 1000;
};

// Throws TUsageError for a malformed ADDRESS:PORT, TModuleNotFound when nothing answers to it.
TModuleAddress ResolveModule(const std::string& text, const TIniFile& settings,
                             const TResolveSettings& search);
