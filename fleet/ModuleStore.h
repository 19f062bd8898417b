// The settings file shared with the window and twinlinkctl, as the fleet uses it: a module's
// name and stored channel modes from the section that belongs to it (by MAC when it is known),
// the MAC stored for an address, and storing a learned MAC. Every call reads or writes the file;
// no file ("" path) means no names, default modes, and nothing stored.
#pragma once

#include <array>
#include <optional>
#include <string>

class TModuleStore {
 public:
  explicit TModuleStore(std::string path) : FPath(std::move(path)) {}

  // The MAC the address's own section stores, "" when none.
  std::string StoredMac(const std::string& address) const;
  // From the section of the module found at `address` with `mac` ("" when unknown); nothing
  // when no section applies to it (FindModuleSection).
  std::optional<std::string> Name(const std::string& address, const std::string& mac) const;
  std::array<int, 2> Modes(const std::string& address, const std::string& mac) const;
  // Writes the MAC key into the module's section; false (with `error`) when the file can't be
  // written.
  bool StoreMac(const std::string& address, const std::string& mac, std::string& error);
  // Writes the module's name (with its MAC, when known) into its section; "" removes the name.
  // False (with `error`) when there is no file or it can't be written.
  bool StoreName(const std::string& address, const std::string& mac, const std::string& name,
                 std::string& error);

 private:
  std::string FPath;
};
