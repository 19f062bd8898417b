#include "mqtt/ModuleRole.h"

TModuleRole::TModuleRole(std::string id, TOwners& owners, TTimerFactory timers, int64_t takeoverMs,
                         TRoleActions actions)
    : FId(std::move(id)),
      FOwners(owners),
      FWait(timers()),
      FTakeoverMs(takeoverMs),
      FActions(std::move(actions)) {
  FWait->OnTimeout = [this] {
    if (FSynced && FRole == TRole::rlTakingOver && Free()) Take();
  };
}

void TModuleRole::Synced() {
  FSynced = true;
  Decide();
}

void TModuleRole::Changed() {
  if (FOwners.Owner(FId).Instance != FLostBy) FLostBy.clear();
  if (FSynced) Decide();
}

void TModuleRole::OwnerLost() {
  const TClaim owner = FOwners.Owner(FId);
  if (owner.Empty() || owner.Instance == FOwners.Instance()) return;
  FLostBy = owner.Instance;
  if (FSynced) Decide();
}

void TModuleRole::OwnerHolds() {
  if (FLostBy.empty() && !FLostHere) return;
  FLostBy.clear();
  FLostHere = false;
  if (FSynced) Decide();
}

void TModuleRole::Reached(bool reached) {
  if (FRole == TRole::rlOwner) FLostHere = !reached;
}

void TModuleRole::Desynced() {
  FSynced = false;
  FWait->Stop();
  if (FRole == TRole::rlTakingOver) FRole = TRole::rlStandby;
}

bool TModuleRole::Free() const {
  return FOwners.MayClaim(FId) ||
         (!FLostBy.empty() && !FLostHere && FOwners.Owner(FId).Instance == FLostBy);
}

void TModuleRole::Decide() {
  const TClaim owner = FOwners.Owner(FId);
  const bool mine = owner.Instance == FOwners.Instance();
  if (mine || owner.Empty()) {
    // Nobody's, or this instance's own claim (back after a restart): no wait.
    if (FRole != TRole::rlOwner) Take();
    return;
  }
  // The role is set before an action: letting go tells the fleet, whose events decide again.
  const TRole was = FRole;
  if (Free()) {
    // The owner is gone: wait, in case it comes back or another standby is quicker.
    if (was != TRole::rlTakingOver) {
      FRole = TRole::rlTakingOver;
      FWait->Start(FTakeoverMs);
    }
    if (was == TRole::rlOwner) FActions.LetGo();
    return;
  }
  // Another live instance holds the winning claim.
  FWait->Stop();
  FRole = TRole::rlStandby;
  if (was == TRole::rlOwner || was == TRole::rlUndecided) FActions.LetGo();
}

void TModuleRole::Take() {
  FWait->Stop();
  FRole = TRole::rlOwner;
  FLostBy.clear();
  FActions.Claim(FOwners.Claim(FId));
  FActions.Hold();
}
