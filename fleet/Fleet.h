// The fleet: the modules by ID, each with its queue, and their membership. Everything that
// happens is told on the event hub (Events()), which the front-ends follow.
//
// A module is known by its MAC once the fleet knows it, so that DHCP handing addresses around
// never makes one module's ID drive another: a configured address learns its MAC by a search
// sent to it (its ID is published only then, or under ADDRESS_PORT after LEARN_MS without an
// answer); a module that is lost (offline, or its address taken) moves to a new address once a
// search sent to that address is answered from there with its MAC; an address that answers with
// another MAC is no longer driven for the old module, which is looked for by a broadcast (at most
// once every LOOKUP_EVERY_MS), as is one whose connection keeps failing.
//
// A reply counts only when its datagram comes from the address it names, and none takes a
// connected module whose MAC is confirmed away from its address. Its MAC answering at a second
// address meanwhile is a conflict: the connected one is kept, the other address is told (log,
// view, fkConflict) and asked again every CONFLICT_ASK_MS; the conflict ends when it answers as
// another MAC or has not answered for CONFLICT_ENDS_MS.
// Modules that nobody configured are adopted only with TAdopt::adAll, up to MaxModules.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fleet/AdoptRules.h"
#include "fleet/FleetApi.h"
#include "fleet/FleetModule.h"
#include "fleet/ModuleSearch.h"
#include "fleet/ModuleStore.h"
#include "fleet/RemoteModules.h"
#include "platform/Timer.h"
#include "session/ModuleLink.h"

class TFleet : public TFleetApi {
 public:
  using TModuleFactory = std::function<std::unique_ptr<TModuleLink>(const TModuleIdentity&)>;
  using TClock = std::function<int64_t()>;  // milliseconds, steady

  static constexpr int64_t LEARN_MS = 10000;
  static constexpr int64_t ASK_AGAIN_MS = 2000;
  static constexpr int64_t LOOKUP_AFTER_MS = 10000;
  static constexpr int64_t LOOKUP_EVERY_MS = 60000;
  static constexpr int64_t CONFLICT_ASK_MS = 5000;
  static constexpr int64_t CONFLICT_ENDS_MS = 20000;
  static constexpr size_t MAX_CONFLICTS = 8;  // per module; more are not told

  struct TParts {
    TModuleSearch* Search = nullptr;
    TModuleStore* Store = nullptr;
    TModuleFactory Modules;
    TTimerFactory Timers;
    TClock Now;
    TAdoptRules Rules;
    // Milliseconds since the epoch, and where power cycles and desired states are kept: both or
    // neither.
    TClock WallNow;
    TStateFolder* State = nullptr;
    bool RestoreAfterModuleRestart = true;
    // One of several instances on a broker: members wait in standby, without a connection,
    // until told they are this instance's (Stand).
    bool StandbyFirst = false;
  };

  explicit TFleet(TParts parts);
  ~TFleet() override;
  TFleet(const TFleet&) = delete;
  TFleet& operator=(const TFleet&) = delete;

  // A module of the settings: by its stored MAC when there is one, else once its address has
  // told its MAC (or LEARN_MS have passed).
  void AddConfigured(const std::string& address, int port);
  // A search's reply.
  void Found(const TSearchReply& reply);
  // Learning deadlines, repeated questions and lookups; call about every half second.
  void Tick();

  // Modules of other instances on the broker, listed and commanded beside the members; none to
  // stop. Their changes are told on the hub as fkChanged without a module.
  void SetRemote(TRemoteModules* remote) { FRemote = remote; }
  // Milliseconds since the epoch, for what is told with a time (0 without a wall clock).
  int64_t WallNow() const { return FWallNow ? FWallNow() : 0; }

  // A member held here or by another instance (TFleetModule::Stand); when held here, the power
  // cycles its last owner promised are written down first, to be restored at their due times;
  // when held elsewhere, this instance's written ones are forgotten (the owner finishes them).
  void Stand(const std::string& id, bool standby, const std::vector<TRecordedCycle>& promised = {});

  TFleetModule* Member(const std::string& id) const;
  TFleetModule* MemberAt(const std::string& address, int port) const;
  size_t ModuleCount() const { return FModules.size(); }
  std::vector<TFleetModule*> Members() const;

  // TFleetApi
  std::vector<TModuleView> Modules() const override;
  std::vector<std::string> Ids() const override;
  std::optional<std::string> Find(const std::string& text) const override;
  std::optional<TModuleView> Module(const std::string& id) const override;
  void Command(const std::string& id, const TChannelCommand& command, TDone done) override;
  void Read(const std::string& id, TDone done) override;
  TCommandResult Rename(const std::string& id, const std::string& name) override;
  TCommandResult Lend(const std::string& id) override;
  void Return(const std::string& id) override;

  // Restores running power cycles first; true once none is left (call again to wait).
  bool RestoreAll();
  // Stops the modules, told offline.
  void Shutdown();

 private:
  struct TConflict {
    std::string Address;
    int Port = 0;
    int64_t SeenAt = 0;   // its last answer with the module's MAC
    int64_t AskedAt = 0;  // the last search sent there
  };
  struct TEntry {
    std::unique_ptr<TFleetModule> Module;
    bool Configured = false;
    bool MacStored = false;  // in the settings file, for a configured module
    int64_t LostSince = 0;   // when it was last usable, or added
    int64_t AskedAt = 0;     // the last search sent to its address
    std::vector<TConflict> Conflicts;
    std::vector<std::string> OthersTold;  // other MACs at its address, logged once each
  };
  struct TLearning {
    std::string Address;
    int Port = 0;
    int64_t Since = 0;
    int64_t AskedAt = 0;
  };

  TEntry* Add(TModuleIdentity identity, bool configured, bool confirmed);
  TEntry* EntryOfMac(const std::string& mac) const;
  TEntry* EntryAt(const std::string& address, int port) const;
  void Remove(TEntry* entry);
  // A module under a new identity, its ID's index entry following.
  void Rebind(TEntry& entry, TModuleIdentity identity, std::unique_ptr<TModuleLink> link);
  void Ask(TEntry& entry);
  void Displace(TEntry& entry, const std::string& mac);
  void Move(TEntry& entry, const std::string& address, int port);
  // Connected and its MAC confirmed there: no reply takes it away.
  static bool Connected(const TEntry& entry);
  // Offline, or its address taken: a search answered from a new address moves it.
  static bool Lost(const TEntry& entry);
  void OtherMacAt(TEntry& entry, const std::string& mac);
  void Conflict(TEntry& entry, const std::string& address, int port);
  void EndConflict(TEntry& entry, size_t index, const std::string& why);
  // Conflicts at address:port that another MAC answers at now.
  void EndConflictsAt(const std::string& address, int port, const std::string& mac);
  void CheckConflicts(TEntry& entry, int64_t now);
  void TellConflict(const TEntry& entry, const TConflict& conflict, bool active);
  // One module known twice (by its address, then by its MAC): the window's loan goes along.
  void CarryLoan(TEntry& from, TEntry& to);
  TModuleView ViewOf(const TEntry& entry) const;
  void Learned(TEntry& entry, const std::string& mac);
  void Adopt(const std::string& mac, const std::string& address, int port, bool configured);
  void StoreMac(TEntry& entry);
  void LookUp();
  TModuleIdentity IdentityOf(const std::string& mac, const std::string& address, int port) const;
  // A configured address still learning its MAC, as the front-ends list it: identifying.
  TModuleView IdentifyingView(const TLearning& learning) const;
  const TLearning* LearningOf(const std::string& id) const;
  void TellIdentifying(const TLearning& learning, TFleetEventKind kind);
  // A command for an ID that is no module: identifying, or unknown.
  void RefuseMissing(const std::string& id, const TDone& done) const;
  // A member's view, with this instance as its owner when there are several.
  TModuleView OwnView(const TEntry& entry) const;
  // Held by another instance: not a member here, or a member standing by for its owner.
  bool Elsewhere(const TFleetModule* module, const std::string& id) const;

  TModuleSearch* FSearch;
  TModuleStore* FStore;
  TModuleFactory FModuleFactory;
  TTimerFactory FTimers;
  TClock FNow;
  TAdoptRules FRules;
  TClock FWallNow;
  TStateFolder* FState;
  bool FRestoreAfterModuleRestart;
  bool FStandbyFirst;
  std::vector<std::unique_ptr<TEntry>> FModules;
  std::unordered_map<std::string, TEntry*> FById;  // every module by its ID
  // The window's loans by the ID each was granted under: a loan is its module's, whatever the
  // module's ID becomes meanwhile.
  std::unordered_map<std::string, TEntry*> FLoans;
  std::vector<TLearning> FLearning;
  int64_t FLastLookup = -1;
  bool FCapLogged = false;
  bool FShutDown = false;
  TRemoteModules* FRemote = nullptr;
};

// What a front-end shows of one module.
TModuleView ModuleView(const TFleetModule& module);
