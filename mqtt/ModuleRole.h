// One instance's part in one module it lists, when several instances share the broker: owner
// (it holds the connection and the winning claim), standby (another live instance owns it: no
// connection, follow the owner) or taking over (the owner went offline or said it lost the
// module: after the takeover wait, claim it and connect). An owner that sees a later claim than
// its own hands the module over at once; an owner back after a crash finds its own claim still
// winning and keeps it, or a later one and stays standby. No broker and no connection here: what
// to do goes out through TRoleActions, the wait runs on an injected timer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "mqtt/Owners.h"
#include "platform/Timer.h"

enum class TRole { rlUndecided, rlOwner, rlStandby, rlTakingOver };

struct TRoleActions {
  std::function<void()> Hold;   // connect to the module (and resume what its owner promised)
  std::function<void()> LetGo;  // close the connection: another instance holds it
  std::function<void(const TClaim&)> Claim;  // publish this instance's claim, retained
};

class TModuleRole {
 public:
  TModuleRole(std::string id, TOwners& owners, TTimerFactory timers, int64_t takeoverMs,
              TRoleActions actions);

  TRole Role() const { return FRole; }
  // The broker's retained claims and statuses are in: the first decision.
  void Synced();
  // A claim of the module, or its owner's status, changed (already told to owners).
  void Changed();
  // The owner's info no longer lists the module: it lost it.
  void OwnerLost();
  // The owner's info lists the module: it has it (again).
  void OwnerHolds();
  // As owner: whether this instance reaches the module (online or lent). One that lost the
  // module doesn't take it back when the next owner loses it too: a module that is down for
  // everyone stays where it is instead of going round the instances.
  void Reached(bool reached);
  // The broker link was lost: nothing is taken over until the next Synced (what is held stays).
  void Desynced();

 private:
  bool Free() const;
  void Decide();
  void Take();

  std::string FId;
  TOwners& FOwners;
  std::unique_ptr<TTimer> FWait;
  int64_t FTakeoverMs;
  TRoleActions FActions;
  TRole FRole = TRole::rlUndecided;
  bool FSynced = false;
  std::string FLostBy;     // the owner that said it lost the module, until another claim
  bool FLostHere = false;  // this instance lost it as owner, until it is reached somewhere
};
