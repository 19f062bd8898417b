// The fleet against the replies of its searches, with fake modules, a fake search and a fake
// clock: a reply counts only from the address it names, no reply takes a connected module away,
// a lost one moves once the new address answers a search of its own, one MAC at two addresses is
// a conflict until the other address stops answering, a loan stays the module's whatever its
// ID becomes or wherever it moves, and a member another instance holds is never connected to.
#include "fleet/Fleet.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <algorithm>
#include <map>

#include "support/FakeBridgeParts.h"
#include "support/FakeTimers.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

const std::string MAC_A = "02:54:4C:01:A0:05", ID_A = "02544c01a005";
const std::string MAC_B = "02:54:4C:01:A0:06";
const std::string HOME = "10.0.0.5", ELSEWHERE = "10.0.0.9", STRANGER = "10.0.0.7";

// A fleet of fake modules with its search, timers and clock.
struct TBench {
  // standbyFirst: as with an instance name, members wait until told they are held here.
  explicit TBench(bool standbyFirst = false) : Store(Folder.File("twinlink-control.ini")) {
    TFleet::TParts parts;
    parts.StandbyFirst = standbyFirst;
    parts.Search = &Search;
    parts.Store = &Store;
    parts.Modules = [this](const TModuleIdentity& identity) {
      Owned.push_back(std::make_unique<TFakeModule>());
      Made.push_back(identity.Id + " at " + identity.Where());
      return std::make_unique<TFakeModuleProxy>(Owned.back().get());
    };
    parts.Timers = Timers.Factory();
    parts.Now = [this] { return Now; };
    Fleet = std::make_unique<TFleet>(std::move(parts));
    Following = Fleet->Events().Subscribe([this](const TFleetEvent& event) {
      if (event.Kind == TFleetEventKind::fkConflict)
        Conflicts.push_back(event.Id + (event.On ? " + " : " - ") + event.Text);
    });
  }

  // A configured module that told its MAC and is connected: usable.
  TFakeModule& Online(const std::string& mac = MAC_A, const std::string& address = HOME) {
    Fleet->AddConfigured(address, 5000);
    Search.Answer(mac, address);
    TFakeModule& module = *Owned.back();
    module.GoUp();
    module.TakeCalls();
    Search.TakeAsked();
    return module;
  }
  void Pass(int64_t ms) {
    for (int64_t end = Now + ms; Now < end;) {
      Now = std::min(end, Now + 500);
      Fleet->Tick();
    }
  }
  TModuleView View(const std::string& id = ID_A) const { return Fleet->Module(id).value(); }

  TTempDir Folder;
  TModuleStore Store;
  TFakeSearch Search;
  TFakeTimers Timers;
  int64_t Now = 0;
  std::vector<std::unique_ptr<TFakeModule>> Owned;  // every module the fleet was given
  std::vector<std::string> Made;
  std::vector<std::string> Conflicts;  // "ID + ADDRESS:PORT" when found, "-" when over
  std::unique_ptr<TFleet> Fleet;
  TEventHub::TSubscription Following;
};

class FleetTest : public testing::Test, public TBench {};

TEST_F(FleetTest, RepliesMoveOnlyALostModuleAndOnlyFromTheNewAddressItself) {
  enum TThen { tStays, tAsked, tMoved, tConflict, tDisplaced };
  struct TRow {
    const char* Name;
    bool Connected;  // the module online at HOME, else offline
    TSearchReply Reply;
    TThen Then;
  };
  const std::vector<TRow> rows = {
      {"forged: elsewhere, from a stranger",
       true,
       {MAC_A, ELSEWHERE, 5000, STRANGER, true},
       tStays},
      {"forged: another MAC at its address", true, {MAC_B, HOME, 5000, STRANGER, false}, tStays},
      {"the duplicate", true, {MAC_A, ELSEWHERE, 5000, ELSEWHERE, false}, tConflict},
      {"the duplicate, asked there", true, {MAC_A, ELSEWHERE, 5000, ELSEWHERE, true}, tConflict},
      {"another port of its address", true, {MAC_A, HOME, 6000, HOME, true}, tConflict},
      {"another MAC at its address", true, {MAC_B, HOME, 5000, HOME, true}, tStays},
      {"offline, forged: elsewhere", false, {MAC_A, ELSEWHERE, 5000, STRANGER, true}, tStays},
      {"offline, forged: another MAC", false, {MAC_B, HOME, 5000, STRANGER, true}, tStays},
      {"offline, a broadcast's word", false, {MAC_A, ELSEWHERE, 5000, ELSEWHERE, false}, tAsked},
      {"offline, answered there", false, {MAC_A, ELSEWHERE, 5000, ELSEWHERE, true}, tMoved},
      {"offline, another MAC at its address", false, {MAC_B, HOME, 5000, HOME, true}, tDisplaced},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TBench fresh;
    TFakeModule& module = fresh.Online();
    if (!row.Connected) module.GoDown();
    module.TakeCalls();
    fresh.Search.Deliver(row.Reply);
    const TModuleView view = fresh.View();
    const bool moved = row.Then == tMoved;
    EXPECT_EQ(view.Address + ":" + std::to_string(view.Port), (moved ? ELSEWHERE : HOME) + ":5000");
    EXPECT_EQ(fresh.Made.size(), moved ? 2u : 1u);
    EXPECT_EQ(view.Online, row.Connected);
    // A connected module's connection is never closed; an offline one's goes when it moves or
    // its address is another's.
    const bool stopped = row.Then == tDisplaced || moved;
    EXPECT_EQ(module.TakeCalls(),
              stopped ? std::vector<std::string>{"Stop"} : std::vector<std::string>{});
    const std::string other = row.Reply.Address + ":" + std::to_string(row.Reply.Port);
    EXPECT_EQ(view.Conflicts,
              row.Then == tConflict ? std::vector<std::string>{other} : std::vector<std::string>{});
    std::vector<std::string> asked = fresh.Search.TakeAsked();
    std::erase(asked, "*");  // a displaced module is looked for
    EXPECT_EQ(asked, row.Then == tAsked ? std::vector<std::string>{ELSEWHERE}
                                        : std::vector<std::string>{});
  }
}

// Told once: in the log with both addresses, on the hub, in the module's view; the other
// address is asked again and again, and the conflict ends when it stops answering or answers as
// another module.
TEST_F(FleetTest, AConflictIsToldOnceAndEndsWhenTheOtherAddressNoLongerAnswersAsTheModule) {
  TLogCapture warnings(QtWarningMsg);
  Online();
  for (int twice = 0; twice < 2; ++twice) Search.Reply(MAC_A, ELSEWHERE);
  const std::string line = ID_A + ": " + MAC_A + " answers at 10.0.0.9:5000 too; kept at " +
                           "10.0.0.5:5000, where it is connected, and nothing is sent to " +
                           "10.0.0.9:5000";
  EXPECT_EQ(warnings.Count(line), 1u);
  EXPECT_EQ(Conflicts, std::vector<std::string>{ID_A + " + 10.0.0.9:5000"});
  Pass(TFleet::CONFLICT_ASK_MS);
  EXPECT_EQ(Search.TakeAsked(), std::vector<std::string>{ELSEWHERE});
  Search.Answer(MAC_A, ELSEWHERE);  // still there
  Pass(TFleet::CONFLICT_ENDS_MS - 1000);
  EXPECT_EQ(View().Conflicts, std::vector<std::string>{"10.0.0.9:5000"});
  Pass(1000);
  EXPECT_TRUE(View().Conflicts.empty());
  EXPECT_EQ(Conflicts.back(), ID_A + " - 10.0.0.9:5000");

  // Found again; then that address turns out to be another module's.
  Search.Reply(MAC_A, ELSEWHERE);
  EXPECT_EQ(warnings.Count(line), 2u);
  Search.Reply(MAC_B, ELSEWHERE);
  EXPECT_TRUE(View().Conflicts.empty());
  EXPECT_EQ(Conflicts.size(), 4u);
}

// The kept module goes away while its MAC still answers at the other address (a DHCP move
// seen early): the other address, asked again, is where it moves.
TEST_F(FleetTest, AModuleLostDuringAConflictMovesToTheOtherAddress) {
  TFakeModule& module = Online();
  Search.Reply(MAC_A, ELSEWHERE);
  module.GoDown();
  Pass(TFleet::CONFLICT_ASK_MS);
  std::vector<std::string> asked = Search.TakeAsked();
  EXPECT_NE(std::find(asked.begin(), asked.end(), ELSEWHERE), asked.end());
  Search.Answer(MAC_A, ELSEWHERE);
  EXPECT_EQ(Made.back(), ID_A + " at 10.0.0.9:5000");
  EXPECT_TRUE(View().Conflicts.empty());
  EXPECT_EQ(Owned.back()->TakeCalls(), std::vector<std::string>{"Start"});
}

// The window's loan goes back to the module it was granted for, under the ID it was granted
// under, after the module's MAC was learned (a new ID) and after it moved; nothing connects to it
// meanwhile.
TEST_F(FleetTest, ALoanIsTheModulesWhateverItsIdBecomesAndWhereverItMoves) {
  Fleet->AddConfigured(HOME, 5000);
  Pass(TFleet::LEARN_MS);  // no answer: served as 10_0_0_5_5000
  TFakeModule& module = *Owned.back();
  module.GoUp();
  module.TakeCalls();
  ASSERT_EQ(Fleet->Lend("10_0_0_5_5000"), TCommandResult::crOk);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Stop"});
  Search.Answer(MAC_A, HOME);  // its MAC: a new ID
  EXPECT_TRUE(View().Lent);
  EXPECT_FALSE(Fleet->Module("10_0_0_5_5000"));
  EXPECT_TRUE(module.TakeCalls().empty());
  Fleet->Return("10_0_0_5_5000");
  EXPECT_FALSE(View().Lent);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
  module.GoUp();

  // Lent again, it moves: the new address's connection waits for the return.
  ASSERT_EQ(Fleet->Lend(ID_A), TCommandResult::crOk);
  Search.Reply(MAC_A, ELSEWHERE);
  Search.Answer(MAC_A, ELSEWHERE);
  ASSERT_EQ(Made.back(), ID_A + " at 10.0.0.9:5000");
  TFakeModule& moved = *Owned.back();
  EXPECT_TRUE(moved.TakeCalls().empty());
  EXPECT_TRUE(View().Lent);
  EXPECT_EQ(Fleet->Lend(ID_A), TCommandResult::crLent);
  Fleet->Return(ID_A);
  EXPECT_EQ(moved.TakeCalls(), std::vector<std::string>{"Start"});
  EXPECT_FALSE(View().Lent);
}

// A lent address that turns out to be a module the fleet knew by its MAC elsewhere: one module,
// so the loan goes with it.
TEST_F(FleetTest, ALoanFollowsAnAddressThatTurnsOutToBeAKnownModule) {
  Online(MAC_A, ELSEWHERE).GoDown();
  Fleet->AddConfigured(HOME, 5000);
  Pass(TFleet::LEARN_MS);
  ASSERT_EQ(Fleet->Lend("10_0_0_5_5000"), TCommandResult::crOk);
  Search.Answer(MAC_A, HOME);
  EXPECT_FALSE(Fleet->Module("10_0_0_5_5000"));
  ASSERT_EQ(Made.back(), ID_A + " at 10.0.0.5:5000");
  TFakeModule& moved = *Owned.back();
  EXPECT_TRUE(moved.TakeCalls().empty());
  EXPECT_TRUE(View().Lent);
  Fleet->Return("10_0_0_5_5000");
  EXPECT_EQ(moved.TakeCalls(), std::vector<std::string>{"Start"});
}

// A member another instance holds: a reply that moves it makes the new address's link but
// starts nothing there; held here again, that link starts.
TEST(FleetStandby, AMovedStandbyIsNotConnectedUntilHeld) {
  TBench bench(true);
  bench.Fleet->AddConfigured(HOME, 5000);
  bench.Search.Answer(MAC_A, HOME);
  ASSERT_EQ(bench.Made.size(), 1u);
  EXPECT_TRUE(bench.Owned.back()->TakeCalls().empty());
  bench.Search.Reply(MAC_A, ELSEWHERE);
  bench.Search.Answer(MAC_A, ELSEWHERE);
  ASSERT_EQ(bench.Made.back(), ID_A + " at 10.0.0.9:5000");
  TFakeModule& moved = *bench.Owned.back();
  EXPECT_TRUE(moved.TakeCalls().empty());
  bench.Fleet->Stand(ID_A, false);
  EXPECT_EQ(moved.TakeCalls(), std::vector<std::string>{"Start"});
}

// Lent while held here, claimed by another instance meanwhile: its return connects nothing;
// held here again, it connects.
TEST(FleetStandby, ALoanReturnedToAStandbyConnectsNothing) {
  TBench bench(true);
  bench.Fleet->AddConfigured(HOME, 5000);
  bench.Search.Answer(MAC_A, HOME);
  TFakeModule& module = *bench.Owned.back();
  bench.Fleet->Stand(ID_A, false);
  module.GoUp();
  module.TakeCalls();
  ASSERT_EQ(bench.Fleet->Lend(ID_A), TCommandResult::crOk);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Stop"});
  bench.Fleet->Stand(ID_A, true);
  module.TakeCalls();
  bench.Fleet->Return(ID_A);
  EXPECT_FALSE(bench.View().Lent);
  EXPECT_TRUE(module.TakeCalls().empty());
  bench.Fleet->Stand(ID_A, false);
  EXPECT_EQ(module.TakeCalls(), std::vector<std::string>{"Start"});
}

}  // namespace
