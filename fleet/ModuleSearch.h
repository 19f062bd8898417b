// The searches the fleet asks for, as the fleet sees them; TModuleFinder is the real one, tests
// use a recording fake. Every reply of every search comes back by OnFound, on the Qt event
// loop's thread.
#pragma once

#include <functional>
#include <string>

class TModuleSearch {
 public:
  virtual ~TModuleSearch() = default;

  // A module's reply: its MAC ("02:54:4C:01:A0:00"), the address and TCP port it announces.
  std::function<void(const std::string& mac, const std::string& address, int port)> OnFound;

  // A search broadcast to every module.
  virtual void SearchAll() = 0;
  // A search sent to one address only: the module there says which MAC it has.
  virtual void SearchAt(const std::string& address) = 0;
};
