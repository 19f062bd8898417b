// The searches the fleet asks for, as the fleet sees them; TModuleFinder is the real one, tests
// use a recording fake. Every reply of every search comes back by OnFound, on the Qt event
// loop's thread, with where its datagram came from: a module's word counts only from the
// address it names.
#pragma once

#include <functional>
#include <string>

struct TSearchReply {
  std::string Mac;      // "02:54:4C:01:A0:00", as the reply says
  std::string Address;  // the address and TCP port the reply announces
  int Port = 0;
  std::string Source;     // the datagram's source address
  bool Directed = false;  // the answer to a search sent to one address alone (SearchAt)

  // Sent from the address it names.
  bool FromItself() const { return !Source.empty() && Source == Address; }
};

class TModuleSearch {
 public:
  virtual ~TModuleSearch() = default;

  // A module's reply, as it came.
  std::function<void(const TSearchReply& reply)> OnFound;

  // A search broadcast to every module.
  virtual void SearchAll() = 0;
  // A search sent to one address only: the module there says which MAC it has.
  virtual void SearchAt(const std::string& address) = 0;
};
