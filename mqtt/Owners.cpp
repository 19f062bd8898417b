/*
 * Holds the winning claim for each module and the last known status of each instance, and answers
 * ownership questions from them without touching the broker.
 */
#include "mqtt/Owners.h"

bool TOwners::Seen(const std::string& id, const TClaim& claim) {
  TClaim& kept = FClaims[id];
  // FClaims[id] inserts an empty claim for a new id. A losing claim leaves the kept one alone and
  // returns false. A winning one replaces it, but only a change of instance counts as a new owner.
  if (!Wins(claim, kept)) return false;
  const bool changed = claim.Instance != kept.Instance;
  kept = claim;
  return changed;
}

void TOwners::Status(const std::string& instance, bool online) {
  FStatus[instance] = online;
}

bool TOwners::Online(const std::string& instance) const {
  const auto status = FStatus.find(instance);
  return status != FStatus.end() && status->second;
}

bool TOwners::Offline(const std::string& instance) const {
  const auto status = FStatus.find(instance);
  return status != FStatus.end() && !status->second;
}

TClaim TOwners::Owner(const std::string& id) const {
  const auto kept = FClaims.find(id);
  return kept == FClaims.end() ? TClaim{} : kept->second;
}

bool TOwners::MayClaim(const std::string& id) const {
  const TClaim owner = Owner(id);
  return owner.Empty() || owner.Instance == FInstance || Offline(owner.Instance);
}

TClaim TOwners::Claim(const std::string& id) {
  TClaim& kept = FClaims[id];
  // Makes a new claim when the kept one is empty or belongs to another instance; this instance's
  // own non-empty claim is returned unchanged.
  if (kept.Instance != FInstance || kept.Empty()) kept = NextClaim(kept, FInstance);
  return kept;
}
