// The owners of modules on the broker as one instance has seen them: the winning claim per module
// (PREFIX/ID/owner) and which instances are online or offline (PREFIX/instances/NAME/status).
// It decides whether this instance may claim a module: when nobody has, when the claim is its
// own, or when the broker said the owner's instance is offline; an owner whose status is not
// known (a broker that forgot it, or none since the link was lost) is not offline. No broker
// here.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "fleet/Claim.h"

class TOwners {
 public:
  explicit TOwners(std::string instance) : FInstance(std::move(instance)) {}

  const std::string& Instance() const { return FInstance; }

  // A claim read from the broker; true when the module's owner changed.
  bool Seen(const std::string& id, const TClaim& claim);
  // An instance's status read from the broker.
  void Status(const std::string& instance, bool online);
  bool Online(const std::string& instance) const;
  bool Offline(const std::string& instance) const;
  // The broker link was lost: what it said of the instances is not known any more.
  void ForgetStatuses() { FStatus.clear(); }

  // The winning claim seen for id; empty when none.
  TClaim Owner(const std::string& id) const;
  bool OwnedHere(const std::string& id) const { return Owner(id).Instance == FInstance; }
  // Whether this instance may take id: no claim, its own, or its owner is said offline.
  bool MayClaim(const std::string& id) const;
  // This instance's claim of id (its winning one again, else one above the highest seen),
  // recorded as seen.
  TClaim Claim(const std::string& id);
  // id is no longer this instance's (it left the fleet): its claim is forgotten.
  void Forget(const std::string& id) { FClaims.erase(id); }

 private:
  std::string FInstance;
  std::unordered_map<std::string, TClaim> FClaims;
  std::map<std::string, bool> FStatus;  // online, by instance; absent: not known
};
