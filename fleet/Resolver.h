// The one reading of a text that names a module, for every front-end of the service and for
// twinlinkctl, over a list of modules:
//   1. its ID, its MAC (any case, ':' or '-' between the pairs) or ADDRESS:PORT (a dotted IPv4
//      address, a port 1 to 65535), the first module listed that matches any of them;
//   2. else its stored name, exactly as stored: any character, blanks, slashes and colons too;
//   3. else, where the rules allow it (pdudaemon's routes), its address alone, when only one
//      module has that address.
// Two modules that match by ID, MAC or ADDRESS:PORT (a suspended module still at the address of
// its successor): the first listed is named. Two that carry the name, or an address alone that
// two have: none is named, and the resolution lists both (a caller answers 409 naming them).
// Entries with one MAC are one module (twinlinkctl's settings may name it in two sections).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fleet/ModuleModel.h"

enum class TMatch { mNone, mId, mMac, mAddressPort, mName, mAddress };

// What a text says of a module on its own, before any list is looked at.
struct TModuleText {
  enum TShape { tsOther, tsAddressPort, tsAddress };
  // Four dotted numbers, with or without ":digits"; Valid only when they are an IPv4 address
  // (and the port 1 to 65535).
  TShape Shape = tsOther;
  bool Valid = false;
  std::string Address;
  int Port = 0;     // with ADDRESS:PORT
  std::string Mac;  // "02:54:4C:01:A0:00" when the text is a MAC, else ""
};
TModuleText ReadModuleText(const std::string& text);

// Where the front-ends differ on purpose.
struct TResolveRules {
  // pdudaemon's hostname: an address alone names the one module there.
  bool BareAddress = false;
  // twinlinkctl reaches modules that no list holds (a MAC by a search, ADDRESS:PORT directly):
  // such a text names a module even when none listed matches, and is never read as a name.
  bool Unlisted = false;
};

struct TResolution {
  TModuleText Text;
  TMatch How = TMatch::mNone;  // mNone: the text names no module
  // The module named, as an index into the list; none for an unlisted one.
  std::optional<size_t> Index;
  // A name or an address alone that more than one module has: none of them is named, and
  // Matches lists them all, as indexes into the list.
  bool Ambiguous = false;
  std::vector<size_t> Matches;
};

TResolution ResolveModule(const std::vector<TModuleIdentity>& modules, const std::string& text,
                          const TResolveRules& rules = {});
