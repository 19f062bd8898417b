// One instance's part in one module it lists: owner, standby or taking over, driven by the claims
// and statuses the broker tells, with fake timers for the takeover wait. A table of named
// scenarios, each a list of steps and the actions and role that must follow.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/ModuleRole.h"
#include "support/FakeTimers.h"

namespace {

// The takeover wait handed to the role; WAIT_ENDS checks that the armed timer carries exactly this
// many milliseconds before firing it.
constexpr int64_t TAKEOVER_MS = 10000;

// A fresh role for each scenario, as instance "rack-b" on module "m1". Each role action is written
// as text into Actions, so a row can compare the whole sequence in order.
struct THarness {
  TOwners Owners{"rack-b"};
  TFakeTimers Timers;
  std::vector<std::string> Actions;
  // Declared after Owners, Timers and Actions because members are built in declaration order, so
  // everything the role is given already exists when it is constructed.
  TModuleRole Role{
      "m1", Owners, Timers.Factory(), TAKEOVER_MS,
      TRoleActions{[this] { Actions.push_back("hold"); }, [this] { Actions.push_back("let go"); },
                   [this](const TClaim& claim) {
                     // The claim is fed back into Owners before it is recorded, so later steps see
                     // this instance's claim as the latest. The counters in the rows run one above
                     // the highest seen: no claim gives "claim rack-b 1", taking over from
                     // rack-a's 1 gives 2, and from rack-c's 2 gives 3.
                     Owners.Seen("m1", claim);
                     Actions.push_back("claim " + claim.Instance + " " +
                                       std::to_string(claim.Counter));
                   }}};
};

using TStep = std::function<void(THarness&)>;

// Records a claim on m1 as the broker would report it, then calls Changed so the role decides
// again with the new claim.
TStep Claim(const char* instance, uint64_t counter) {
  return [=](THarness& h) {
    h.Owners.Seen("m1", {instance, counter});
    h.Role.Changed();
  };
}
// Sets an instance online or offline, then lets the role decide again. A status never set is not
// the same as offline: with no status, an owner keeps this instance on standby.
TStep Status(const char* instance, bool online) {
  return [=](THarness& h) {
    h.Owners.Status(instance, online);
    h.Role.Changed();
  };
}
// Tells the role the broker's claims are in. Until then it takes no action and stays rlUndecided,
// as the last row shows.
const TStep SYNCED = [](THarness& h) { h.Role.Synced(); };
// LOST starts the takeover wait. HOLDS, if it comes before the wait ends, keeps this instance on
// standby.
const TStep LOST = [](THarness& h) { h.Role.OwnerLost(); };
const TStep HOLDS = [](THarness& h) { h.Role.OwnerHolds(); };
// Reached(false) after owning makes this instance stay back when the next owner loses the module.
// Either HOLDS from that owner or Reached(true) here allows a takeover again.
TStep Reached(bool reached) {
  return [=](THarness& h) { h.Role.Reached(reached); };
}
// The broker link lost: what it said of the instances goes with it.
const TStep BROKER_LOST = [](THarness& h) {
  // Statuses are forgotten before Desynced is called, so the role decides without them. A wait
  // already running then takes nothing, not even after SYNCED.
  h.Owners.ForgetStatuses();
  h.Role.Desynced();
};
// Timer 0 must be armed with the full takeover wait. LATE_TICK fires it unchecked, for rows where
// the wait should already count for nothing.
const TStep WAIT_ENDS = [](THarness& h) {
  ASSERT_TRUE(h.Timers.At(0).Active());
  EXPECT_EQ(h.Timers.At(0).Ms, TAKEOVER_MS);
  h.Timers.At(0).Fire();
};
const TStep LATE_TICK = [](THarness& h) { h.Timers.At(0).Fire(); };

TEST(MqttModuleRole, OwnerStandbyAndTakeover) {
  struct TRow {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<std::string> Actions;
    TRole Role;
  };
  const TRow rows[] = {
      {"nobody claimed it: owner at once", {SYNCED}, {"claim rack-b 1", "hold"}, TRole::rlOwner},
      {"its own claim after a restart: kept, no wait",
       {Claim("rack-b", 3), SYNCED},
       {"claim rack-b 3", "hold"},
       TRole::rlOwner},
      {"another live owner: standby, no connection",
       {Status("rack-a", true), Claim("rack-a", 1), SYNCED},
       {"let go"},
       TRole::rlStandby},
      {"the owner goes offline: taken over after the wait",
       {Status("rack-a", true), Claim("rack-a", 1), SYNCED, Status("rack-a", false), WAIT_ENDS},
       {"let go", "claim rack-b 2", "hold"},
       TRole::rlOwner},
      {"the owner back within the wait: still standby",
       {Status("rack-a", true), Claim("rack-a", 1), SYNCED, Status("rack-a", false),
        Status("rack-a", true), LATE_TICK},
       {"let go"},
       TRole::rlStandby},
      {"another standby was quicker: standby for it",
       {Status("rack-a", true), Claim("rack-a", 1), SYNCED, Status("rack-a", false),
        Status("rack-c", true), Claim("rack-c", 2), LATE_TICK},
       {"let go"},
       TRole::rlStandby},
      {"the owner says it lost the module: taken over after the wait",
       {Status("rack-a", true), Claim("rack-a", 1), SYNCED, LOST, WAIT_ENDS},
       {"let go", "claim rack-b 2", "hold"},
       TRole::rlOwner},
      {"the owner has the module again within the wait: still standby",
       {Status("rack-a", true), Claim("rack-a", 1), SYNCED, LOST, HOLDS, LATE_TICK},
       {"let go"},
       TRole::rlStandby},
      {"lost here, then by its next owner too: not taken back, nothing goes round",
       {SYNCED, Reached(false), Status("rack-c", true), Claim("rack-c", 2), LOST, LATE_TICK},
       {"claim rack-b 1", "hold", "let go"},
       TRole::rlStandby},
      {"lost here, reached by the next owner, then lost by it: taken over",
       {SYNCED, Reached(false), Status("rack-c", true), Claim("rack-c", 2), HOLDS, LOST, WAIT_ENDS},
       {"claim rack-b 1", "hold", "let go", "claim rack-b 3", "hold"},
       TRole::rlOwner},
      {"reached here again after a loss: taken over when the next owner loses it",
       {SYNCED, Reached(false), Reached(true), Status("rack-c", true), Claim("rack-c", 2), LOST,
        WAIT_ENDS},
       {"claim rack-b 1", "hold", "let go", "claim rack-b 3", "hold"},
       TRole::rlOwner},
      {"a later claim of another: handed over at once",
       {SYNCED, Status("rack-c", true), Claim("rack-c", 2)},
       {"claim rack-b 1", "hold", "let go"},
       TRole::rlStandby},
      {"the old owner back sees a live later claim: standby",
       {Claim("rack-b", 1), Status("rack-c", true), Claim("rack-c", 2), SYNCED},
       {"let go"},
       TRole::rlStandby},
      {"an earlier claim of another changes nothing",
       {Claim("rack-b", 4), SYNCED, Status("rack-a", true), Claim("rack-a", 3)},
       {"claim rack-b 4", "hold"},
       TRole::rlOwner},
      {"an owner whose status is not known is not offline: standby",
       {Claim("rack-a", 1), SYNCED},
       {"let go"},
       TRole::rlStandby},
      {"the broker lost during the wait: nothing taken, nor after its return",
       {Status("rack-a", true), Claim("rack-a", 1), SYNCED, Status("rack-a", false), BROKER_LOST,
        LATE_TICK, SYNCED},
       {"let go"},
       TRole::rlStandby},
      {"an owner keeps its module while the broker is lost",
       {SYNCED, BROKER_LOST, SYNCED},
       {"claim rack-b 1", "hold"},
       TRole::rlOwner},
      {"nothing before the broker's claims are in",
       {Status("rack-a", true), Claim("rack-a", 1)},
       {},
       TRole::rlUndecided},
  };
  // Each row gets a new harness and runs every step in order. SCOPED_TRACE puts the row's name on
  // any failure, and the actions are compared as a whole sequence, not as a set.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    THarness harness;
    for (const TStep& step : row.Steps) step(harness);
    EXPECT_EQ(harness.Actions, row.Actions);
    EXPECT_EQ(harness.Role.Role(), row.Role);
  }
}

// Letting go tells the fleet, whose events reach the role again before the action returns: the
// module is let go once, whether another's claim wins or its owner is gone.
TEST(MqttModuleRole, LetsGoOnceWhenItsActionDecidesAgain) {
  for (const bool ownerOnline : {true, false}) {
    SCOPED_TRACE(ownerOnline ? "a later claim of a live owner" : "a later claim, owner offline");
    TOwners owners("rack-b");
    TFakeTimers timers;
    // held starts true, so std::exchange lets only the first let-go call Synced again from inside
    // the action. letGo counts how many times the module was actually let go.
    int letGo = 0;
    bool held = true;
    std::unique_ptr<TModuleRole> role;
    // As the fleet: a member tells its events when it stands by, not again when it already does.
    role = std::make_unique<TModuleRole>(
        "m1", owners, timers.Factory(), TAKEOVER_MS,
        TRoleActions{[] {},
                     [&] {
                       ++letGo;
                       if (std::exchange(held, false)) role->Synced();
                     },
                     [&](const TClaim& claim) { owners.Seen("m1", claim); }});
    // With no claims, Synced makes this instance the owner with claim 1, so rack-c's claim 2
    // counts as the later one.
    role->Synced();
    owners.Status("rack-c", ownerOnline);
    owners.Seen("m1", {"rack-c", 2});
    role->Changed();
    EXPECT_EQ(letGo, 1);
    // A live later owner means standby. An offline one means the wait for a takeover has already
    // begun.
    EXPECT_EQ(role->Role(), ownerOnline ? TRole::rlStandby : TRole::rlTakingOver);
  }
}

}  // namespace
