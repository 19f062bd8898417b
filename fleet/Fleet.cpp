/*
 * Keeps the fleet's module list and turns search replies into membership. A reply may confirm a
 * module where it is, move a known MAC to a new address, give an address-only module its MAC's ID,
 * or adopt a new module within the rules. Configured addresses wait in FLearning until they answer
 * or LEARN_MS passes. Tick repeats their searches, starts look-ups for lost modules and ends stale
 * conflicts. FById indexes entries by their current ID and is kept in step by Add, Remove and
 * Rebind. Queries and commands go to an own entry, an identifying address, or the remote side for
 * modules standing by.
 */
#include "fleet/Fleet.h"

#include <algorithm>

#include "fleet/FleetLog.h"
#include "link/ConfigCodes.h"
#include "log/LogQuote.h"
#include "platform/ModuleSettings.h"
#include "session/ModuleSession.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Where(const std::string& address, int port) {
  return address + ":" + std::to_string(port);
}
}  // namespace

TFleet::TFleet(TParts parts)
    : FSearch(parts.Search),
      FStore(parts.Store),
      FModuleFactory(std::move(parts.Modules)),
      FTimers(std::move(parts.Timers)),
      FNow(std::move(parts.Now)),
      FRules(parts.Rules),
      FWallNow(std::move(parts.WallNow)),
      FState(parts.State),
      FRestoreAfterModuleRestart(parts.RestoreAfterModuleRestart),
      FStandbyFirst(parts.StandbyFirst) {
  // Replies reach the fleet through this callback. The destructor clears it before the modules are
  // destroyed, so no reply reaches a fleet that is being torn down.
  if (FSearch) FSearch->OnFound = [this](const TSearchReply& reply) { Found(reply); };
}

TFleet::~TFleet() {
  if (FSearch) FSearch->OnFound = nullptr;
  FModules.clear();
}

TModuleIdentity TFleet::IdentityOf(const std::string& mac, const std::string& address,
                                   int port) const {
  return {ModuleIdOf(mac, address, port), mac, address, port,
          FStore ? FStore->Name(address, mac) : std::nullopt};
}

void TFleet::AddConfigured(const std::string& address, int port) {
  // An address already held by a module, or still identifying, is not added twice.
  if (FShutDown || EntryAt(address, port)) return;
  for (const TLearning& learning : FLearning)
    if (learning.Address == address && learning.Port == port) return;
  // A MAC learned on an earlier run: the same ID at once, driven once the address confirms it.
  const std::string stored = FStore ? FStore->StoredMac(address) : "";
  // The stored MAC is used only while no entry holds it. Otherwise the address is learned again
  // below.
  if (!stored.empty() && !EntryOfMac(stored)) {
    // Added as configured but unconfirmed, so each time its link comes up Ask runs until the
    // address's own reply confirms the MAC.
    if (TEntry* entry = Add(IdentityOf(stored, address, port), true, false))
      entry->MacStored = true;
    return;
  }
  const int64_t now = FNow();
  // Since and AskedAt both start now: Tick asks again after ASK_AGAIN_MS and stops waiting after
  // LEARN_MS.
  FLearning.push_back({address, port, now, now});
  TellIdentifying(FLearning.back(), TFleetEventKind::fkChanged);
  if (FSearch) FSearch->SearchAt(address);
}

TModuleView TFleet::IdentifyingView(const TLearning& learning) const {
  TModuleView view;
  // Without a MAC the ID comes from address and port alone. It is the same ID the module keeps if
  // LEARN_MS ends the wait.
  view.Id = ModuleIdOf("", learning.Address, learning.Port);
  view.Address = learning.Address;
  view.Port = learning.Port;
  view.Name = FStore ? FStore->Name(learning.Address, "") : std::nullopt;
  view.Identifying = true;
  view.Configuration = UNKNOWN_CONFIGURATION;
  // Name and modes are read from the address's section, since no MAC is known yet.
  const std::array<int, 2> modes =
      FStore ? FStore->Modes(learning.Address, "") : std::array<int, 2>{0, 0};
  for (int channel = 0; channel < 2; ++channel) view.Channels[channel].Mode = modes[channel];
  return view;
}

const TFleet::TLearning* TFleet::LearningOf(const std::string& id) const {
  for (const TLearning& learning : FLearning)
    if (ModuleIdOf("", learning.Address, learning.Port) == id) return &learning;
  return nullptr;
}

void TFleet::TellIdentifying(const TLearning& learning, TFleetEventKind kind) {
  TFleetEvent event;
  event.Kind = kind;
  event.Id = ModuleIdOf("", learning.Address, learning.Port);
  FEvents.Publish(event);
}

TFleet::TEntry* TFleet::Add(TModuleIdentity identity, bool configured, bool confirmed) {
  // Returns null for a shut-down fleet, for an ID already listed, or for an address and port held
  // by a module that is not suspended. Callers must handle null.
  if (FShutDown || Member(identity.Id) || EntryAt(identity.Address, identity.Port)) return nullptr;
  auto entry = std::make_unique<TEntry>();
  TEntry* raw = entry.get();
  raw->Configured = configured;
  // LostSince starts now, so a module with a MAC that never becomes usable triggers a look-up only
  // after LOOKUP_AFTER_MS.
  raw->LostSince = FNow();
  auto module = FModuleFactory(identity);
  qCInfo(lcFleet).noquote() << Q("module " + identity.Id + " at " +
                                 Where(identity.Address, identity.Port) +
                                 (identity.Mac.empty() ? "" : ", MAC " + identity.Mac));
  entry->Module = std::make_unique<TFleetModule>(std::move(identity), std::move(module), FTimers,
                                                 FEvents, confirmed);
  // Each time the link comes up unconfirmed the address is asked again, and each drop restarts the
  // lost timer.
  raw->Module->OnLinkChanged = [this, raw](bool up) {
    if (up && !raw->Module->Confirmed()) Ask(*raw);
    if (!up) raw->LostSince = FNow();
  };
  raw->Module->Now = FNow;
  raw->Module->WallNow = FWallNow;
  raw->Module->State = FState;
  raw->Module->RestoreAfterModuleRestart = FRestoreAfterModuleRestart;
  // Indexed and listed before Start, so anything Start triggers finds the module in FById and
  // FModules.
  FById[raw->Module->Identity().Id] = raw;
  FModules.push_back(std::move(entry));
  // With FStandbyFirst the module is put on standby before it starts.
  if (FStandbyFirst) raw->Module->Stand(true);
  raw->Module->Start();
  return raw;
}

void TFleet::Remove(TEntry* entry) {
  // Loans that point at this entry are dropped first, because FLoans would otherwise keep a
  // pointer to the erased entry.
  std::erase_if(FLoans, [entry](const auto& loan) { return loan.second == entry; });
  entry->Module->Retire();
  FById.erase(entry->Module->Identity().Id);
  std::erase_if(FModules, [entry](const auto& item) { return item.get() == entry; });
}

TFleetModule* TFleet::Member(const std::string& id) const {
  const auto found = FById.find(id);
  return found == FById.end() ? nullptr : found->second->Module.get();
}

void TFleet::Rebind(TEntry& entry, TModuleIdentity identity, std::unique_ptr<TModuleLink> link) {
  // Indexed first: front-ends look the module up by its new ID while it is told again.
  FById.erase(entry.Module->Identity().Id);
  FById[identity.Id] = &entry;
  entry.Module->Rebind(std::move(identity), std::move(link));
}

TFleetModule* TFleet::MemberAt(const std::string& address, int port) const {
  TEntry* entry = EntryAt(address, port);
  return entry ? entry->Module.get() : nullptr;
}

TFleet::TEntry* TFleet::EntryOfMac(const std::string& mac) const {
  for (const auto& entry : FModules)
    if (entry->Module->Identity().Mac == mac) return entry.get();
  return nullptr;
}

// A suspended module's address is no longer its own.
TFleet::TEntry* TFleet::EntryAt(const std::string& address, int port) const {
  for (const auto& entry : FModules) {
    const TModuleIdentity& identity = entry->Module->Identity();
    if (identity.Address == address && identity.Port == port && !entry->Module->Suspended())
      return entry.get();
  }
  return nullptr;
}

std::vector<TFleetModule*> TFleet::Members() const {
  std::vector<TFleetModule*> modules;
  for (const auto& entry : FModules) modules.push_back(entry->Module.get());
  return modules;
}

void TFleet::Found(const TSearchReply& reply) {
  // The MAC is normalised before any comparison. An empty MAC, an empty address or a port outside
  // 1..65535 ends the reply here.
  const std::string mac = NormalizeMac(reply.Mac);
  const std::string& address = reply.Address;
  const int port = reply.Port;
  if (FShutDown || mac.empty() || address.empty() || port < 1 || port > 65535) return;
  // Anyone may send a datagram that names an address: only the module's own word counts.
  if (!reply.FromItself()) {
    qCDebug(lcFleet).noquote() << Q(mac + " at " + Where(address, port) +
                                    " ignored: the reply came from " +
                                    (reply.Source.empty() ? "an unknown sender" : reply.Source));
    return;
  }
  // Conflicts that other MACs recorded at this address end first, because the address now answers
  // as this MAC.
  EndConflictsAt(address, port, mac);
  // A module connected here with its MAC confirmed keeps its address.
  if (TEntry* holder = EntryAt(address, port); holder && Connected(*holder)) {
    const std::string& held = holder->Module->Identity().Mac;
    if (!held.empty() && held != mac) return OtherMacAt(*holder, mac);
  }
  // Whoever was known at this address and port before is not there any more.
  for (const auto& entry : FModules) {
    const TModuleIdentity& identity = entry->Module->Identity();
    // A connected holder with another MAC returned above, so every entry suspended here is one
    // that is not connected. Each one also starts a throttled look-up.
    if (identity.Address == address && identity.Port == port && !identity.Mac.empty() &&
        identity.Mac != mac && !entry->Module->Suspended())
      Displace(*entry, mac);
  }
  TEntry* known = EntryOfMac(mac);
  if (known) {
    const TModuleIdentity& identity = known->Module->Identity();
    // here means the known entry already sits at this address and port and is not suspended.
    const bool here =
        identity.Address == address && identity.Port == port && !known->Module->Suspended();
    if (!here && !Lost(*known)) {
      // Connected elsewhere: kept there. Still to be confirmed there: its address answers first.
      if (Connected(*known)) Conflict(*known, address, port);
      return;
    }
    // A reply marked Directed goes on to move the module below. Any other reply only triggers a
    // SearchAt of that address.
    if (!here && !reply.Directed) {
      // Lost: the new address is asked itself before the module goes there.
      qCDebug(lcFleet).noquote() << Q(identity.Id + ": " + mac + " answers at " +
                                      Where(address, port) + "; asking that address");
      if (FSearch) FSearch->SearchAt(address);
      return;
    }
  }
  // A configured address that told its MAC: listed under it from now on.
  bool configured = false;
  for (auto it = FLearning.begin(); it != FLearning.end(); ++it)
    if (it->Address == address && it->Port == port) {
      const TLearning learned = *it;
      FLearning.erase(it);
      // A reply at an identifying address makes the resulting module configured, and the
      // identifying listing is withdrawn with fkIdentified.
      configured = true;
      TellIdentifying(learned, TFleetEventKind::fkIdentified);
      break;
    }
  TEntry* unnamed = EntryAt(address, port);
  // Only an address-only entry counts as unnamed; an entry with a MAC at this address was either
  // displaced above or is the known module.
  if (unnamed && !unnamed->Module->Identity().Mac.empty()) unnamed = nullptr;
  if (known) {
    if (unnamed) {  // the same module, so far under its ADDRESS_PORT ID
      configured = configured || unnamed->Configured;
      CarryLoan(*unnamed, *known);
      // The address-only entry is removed only after its configured flag and its loan have passed
      // to the MAC's entry.
      Remove(unnamed);
    }
    const TModuleIdentity& identity = known->Module->Identity();
    // Confirmed in place, or moved to the reply's address when it sits elsewhere or is suspended.
    if (identity.Address == address && identity.Port == port && !known->Module->Suspended())
      known->Module->Confirm();
    else
      Move(*known, address, port);
    known->Configured = known->Configured || configured;
    // StoreMac writes once per entry, so repeated replies do not rewrite the settings.
    if (known->Configured) StoreMac(*known);
    return;
  }
  // An address-only entry takes the MAC; otherwise a new module is adopted, subject to the rules.
  if (unnamed) return Learned(*unnamed, mac);
  Adopt(mac, address, port, configured);
}

bool TFleet::Connected(const TEntry& entry) {
  const TFleetModule& module = *entry.Module;
  // A module that is up but unconfirmed is neither Connected nor Lost, so Found leaves it where it
  // is.
  return module.Link().Up() && module.Confirmed() && !module.Suspended();
}

bool TFleet::Lost(const TEntry& entry) {
  return !entry.Module->Link().Up() || entry.Module->Suspended();
}

void TFleet::OtherMacAt(TEntry& entry, const std::string& mac) {
  const TModuleIdentity& identity = entry.Module->Identity();
  const std::string what = identity.Id + ": " + identity.Where() + " also answers as " + mac +
                           " while connected there as " + identity.Mac + ": ignored";
  auto& told = entry.OthersTold;
  // Each other MAC is warned about once per entry, up to MAX_CONFLICTS of them; the rest go to
  // debug. Move clears the list.
  if (told.size() >= MAX_CONFLICTS || std::find(told.begin(), told.end(), mac) != told.end()) {
    qCDebug(lcFleet).noquote() << Q(what);
    return;
  }
  told.push_back(mac);
  qCWarning(lcFleet).noquote() << Q(what + " (said once)");
}

void TFleet::Conflict(TEntry& entry, const std::string& address, int port) {
  const int64_t now = FNow();
  // A repeat of a known conflict only refreshes SeenAt, which keeps it alive against
  // CONFLICT_ENDS_MS.
  for (TConflict& conflict : entry.Conflicts)
    if (conflict.Address == address && conflict.Port == port) {
      conflict.SeenAt = now;
      return;
    }
  // Past MAX_CONFLICTS, new addresses are ignored without a log line.
  if (entry.Conflicts.size() >= MAX_CONFLICTS) return;
  entry.Conflicts.push_back({address, port, now, now});
  const TModuleIdentity& identity = entry.Module->Identity();
  qCWarning(lcFleet).noquote() << Q(
      identity.Id + ": " + identity.Mac + " answers at " + Where(address, port) + " too; kept at " +
      identity.Where() + ", where it is connected, and nothing is sent to " + Where(address, port));
  TellConflict(entry, entry.Conflicts.back(), true);
}

void TFleet::EndConflict(TEntry& entry, size_t index, const std::string& why) {
  // Copied before the erase, since the event is sent after the conflict has left the list.
  const TConflict ended = entry.Conflicts[index];
  entry.Conflicts.erase(entry.Conflicts.begin() + static_cast<std::ptrdiff_t>(index));
  qCInfo(lcFleet).noquote() << Q(entry.Module->Identity().Id + ": the conflict with " +
                                 Where(ended.Address, ended.Port) + " is over: " + why);
  TellConflict(entry, ended, false);
}

void TFleet::EndConflictsAt(const std::string& address, int port, const std::string& mac) {
  for (const auto& entry : FModules) {
    if (entry->Module->Identity().Mac == mac) continue;
    // Walked backwards, so erasing index i leaves the indexes still to visit unchanged.
    for (size_t i = entry->Conflicts.size(); i-- > 0;)
      if (entry->Conflicts[i].Address == address && entry->Conflicts[i].Port == port)
        EndConflict(*entry, i, "it answers as " + mac + " now");
  }
}

void TFleet::CheckConflicts(TEntry& entry, int64_t now) {
  // i advances only when nothing was erased.
  for (size_t i = 0; i < entry.Conflicts.size();) {
    TConflict& conflict = entry.Conflicts[i];
    if (now - conflict.SeenAt >= CONFLICT_ENDS_MS) {
      EndConflict(entry, i,
                  "it has not answered as " + entry.Module->Identity().Mac + " for " +
                      std::to_string(CONFLICT_ENDS_MS / 1000) + " s");
      continue;
    }
    // Asked again, also to move the module there should it be lost meanwhile.
    if (now - conflict.AskedAt >= CONFLICT_ASK_MS) {
      conflict.AskedAt = now;
      if (FSearch) FSearch->SearchAt(conflict.Address);
    }
    ++i;
  }
}

void TFleet::TellConflict(const TEntry& entry, const TConflict& conflict, bool active) {
  TFleetEvent event;
  event.Kind = TFleetEventKind::fkConflict;
  event.Module = entry.Module.get();
  event.Id = entry.Module->Identity().Id;
  event.Text = Where(conflict.Address, conflict.Port);
  event.On = active;
  FEvents.Publish(event);
  // A second event, fkChanged, follows, so front-ends that redraw on changes also show the new
  // list of conflicts.
  event.Kind = TFleetEventKind::fkChanged;
  event.Text.clear();
  event.On = false;
  FEvents.Publish(event);
}

void TFleet::CarryLoan(TEntry& from, TEntry& to) {
  // Only a lent module passes its loan on. FLoans entries are repointed so that Lend and Return
  // find the surviving entry.
  if (!from.Module->Lent()) return;
  to.Module->TakeOverLoan();
  for (auto& loan : FLoans)
    if (loan.second == &from) loan.second = &to;
}

void TFleet::Displace(TEntry& entry, const std::string& mac) {
  const TModuleIdentity& identity = entry.Module->Identity();
  const std::string reason = identity.Address + " now answers as " + mac + ", not as " +
                             identity.Mac + ": nothing is sent there for this module";
  qCWarning(lcFleet).noquote() << Q(identity.Id + ": " + reason + "; looking for it");
  // Suspension frees the address in EntryAt, so the reply's own module can be listed there.
  entry.Module->Suspend(reason);
  // LookUp is throttled, so several displacements lead to one broadcast per LOOKUP_EVERY_MS.
  LookUp();
}

void TFleet::Move(TEntry& entry, const std::string& address, int port) {
  while (!entry.Conflicts.empty()) EndConflict(entry, 0, "the module moves");
  entry.OthersTold.clear();
  const TModuleIdentity& old = entry.Module->Identity();
  // The ID is recomputed from the MAC and the new address, a new link is made for it, and
  // LostSince restarts.
  TModuleIdentity identity = IdentityOf(old.Mac, address, port);
  qCInfo(lcFleet).noquote() << Q(old.Id + ": " + old.Mac + " found at " + Where(address, port) +
                                 "; moved from " + Where(old.Address, old.Port));
  auto module = FModuleFactory(identity);
  Rebind(entry, std::move(identity), std::move(module));
  entry.LostSince = FNow();
}

void TFleet::Learned(TEntry& entry, const std::string& mac) {
  const TModuleIdentity& old = entry.Module->Identity();
  TModuleIdentity identity = IdentityOf(mac, old.Address, old.Port);
  qCInfo(lcFleet).noquote() << Q(old.Id + ": " + Where(old.Address, old.Port) + " answered as " +
                                 mac + "; its ID is now " + identity.Id + " (" + old.Id +
                                 " is withdrawn)");
  // No new link is passed here, unlike Move, because address and port are unchanged.
  Rebind(entry, std::move(identity), nullptr);
  if (entry.Configured) StoreMac(entry);
}

void TFleet::Adopt(const std::string& mac, const std::string& address, int port, bool configured) {
  // Unconfigured MACs are adopted only with adAll, and only while modules plus identifying
  // addresses stay below MaxModules. With MaxModules 256, 250 modules and 6 identifying addresses,
  // the next one is refused.
  if (!configured && FRules.Adopt == TAdopt::adKnown) {
    qCDebug(lcFleet).noquote() << Q(mac + " at " + Where(address, port) +
                                    " not adopted: [discovery] adopt = known");
    return;
  }
  if (!configured && FModules.size() + FLearning.size() >= FRules.MaxModules) {
    // FCapLogged is set on the first refusal, so later refusals are silent.
    if (!FCapLogged)
      qCWarning(lcFleet).noquote() << Q(
          "[discovery] max-modules = " + std::to_string(FRules.MaxModules) + " reached: " + mac +
          " at " + Where(address, port) + " is not adopted, nor any later new module (said once)");
    FCapLogged = true;
    return;
  }
  // Adopted modules start confirmed, since their reply came from the address itself.
  TEntry* entry = Add(IdentityOf(mac, address, port), configured, true);
  if (entry && configured) StoreMac(*entry);
}

// Once: the module's section keeps its MAC wherever the module goes.
void TFleet::StoreMac(TEntry& entry) {
  // MacStored is set before the write, so a failed store is logged once and not tried again for
  // this entry.
  if (entry.MacStored) return;
  entry.MacStored = true;
  const TModuleIdentity& identity = entry.Module->Identity();
  std::string error;
  if (FStore && !FStore->StoreMac(identity.Address, identity.Mac, error))
    qCWarning(lcFleet).noquote() << Q("the MAC " + identity.Mac + " of " + identity.Address +
                                      " could not be stored: " + error);
}

void TFleet::Ask(TEntry& entry) {
  // AskedAt times Tick's repeat of this directed search.
  entry.AskedAt = FNow();
  if (FSearch) FSearch->SearchAt(entry.Module->Identity().Address);
}

void TFleet::LookUp() {
  const int64_t now = FNow();
  // A negative FLastLookup lets the first look-up through; after that, calls within
  // LOOKUP_EVERY_MS of the last one do nothing.
  if (FLastLookup >= 0 && now - FLastLookup < LOOKUP_EVERY_MS) return;
  FLastLookup = now;
  qCInfo(lcFleet) << "looking for modules by their MAC (a broadcast search)";
  if (FSearch) FSearch->SearchAll();
}

void TFleet::Tick() {
  if (FShutDown) return;
  const int64_t now = FNow();
  for (size_t i = 0; i < FLearning.size();) {
    TLearning& learning = FLearning[i];
    // After LEARN_MS without a MAC, the address becomes a module under the same address-only ID.
    if (now - learning.Since >= LEARN_MS) {
      // Listed on under the same ID, as a module now.
      const TLearning ended = learning;
      // The learning is copied to ended first, because the reference is invalid after the erase; i
      // does not advance.
      FLearning.erase(FLearning.begin() + static_cast<std::ptrdiff_t>(i));
      const TModuleIdentity identity = IdentityOf("", ended.Address, ended.Port);
      qCWarning(lcFleet).noquote()
          << Q(Where(ended.Address, ended.Port) + " did not answer a search within " +
               std::to_string(LEARN_MS / 1000) + " s: published as " + identity.Id +
               " until it tells its MAC");
      // Added as configured and confirmed. Tick then asks it every LOOKUP_EVERY_MS until a MAC
      // arrives.
      Add(identity, true, true);
      continue;
    }
    if (now - learning.AskedAt >= ASK_AGAIN_MS) {
      learning.AskedAt = now;
      if (FSearch) FSearch->SearchAt(learning.Address);
    }
    ++i;
  }
  bool lookup = false;
  for (const auto& entry : FModules) {
    CheckConflicts(*entry, now);
    const TFleetModule& member = *entry->Module;
    if (member.Identity().Mac.empty()) {
      // Asked now and then, so that it moves to its MAC's ID once it answers.
      if (now - entry->AskedAt >= LOOKUP_EVERY_MS) Ask(*entry);
      continue;
    }
    // A usable module keeps LostSince at now, so LOOKUP_AFTER_MS counts from its last usable tick.
    if (member.Usable()) {
      entry->LostSince = now;
      continue;
    }
    // A module that is up but unconfirmed is asked again every ASK_AGAIN_MS.
    if (entry->Module->Link().Up() && !member.Confirmed() && now - entry->AskedAt >= ASK_AGAIN_MS)
      Ask(*entry);
    // Any suspended module, or one unusable for LOOKUP_AFTER_MS, requests a single broadcast for
    // this tick, which LookUp throttles further.
    if (member.Suspended() || now - entry->LostSince >= LOOKUP_AFTER_MS) lookup = true;
  }
  if (lookup) LookUp();
}

bool TFleet::RestoreAll() {
  bool done = true;
  for (const auto& entry : FModules) {
    entry->Module->RestoreNow();
    // Done only when no usable module still runs a power cycle; unusable modules do not hold it
    // up.
    if (entry->Module->PowerCycleRunning() && entry->Module->Usable()) done = false;
  }
  return done;
}

void TFleet::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  // From now on FShutDown makes Add, AddConfigured, Found and Tick return early.
  for (const auto& entry : FModules) entry->Module->Shutdown();
}

TModuleView ModuleView(const TFleetModule& module) {
  const TModuleIdentity& identity = module.Identity();
  const TModuleLink& link = module.Link();
  TModuleView view;
  view.Id = identity.Id;
  view.Mac = identity.Mac;
  view.Address = identity.Address;
  view.Port = identity.Port;
  view.Name = identity.Name;
  view.Online = module.Usable();
  view.Lent = module.Lent();
  view.Configuration = link.Configuration();
  // The code is shown as two uppercase hex digits: 10 gives "0A".
  if (const auto code = link.Code()) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", *code);
    view.Code = text;
  }
  for (int channel = 0; channel < 2; ++channel) {
    TChannelView& shown = view.Channels[channel];
    shown.Mode = link.Mode(channel);
    // Only what the module acknowledged on the connection in use.
    if (const auto on = link.On(channel); on && view.Online) {
      shown.On = *on;
      shown.State = StateText(DisplayFor(shown.Mode, *on));
    }
    shown.ResetSecondsLeft = module.ResetSecondsLeft(channel);
    shown.Restores = module.Restores(channel);
  }
  return view;
}

TModuleView TFleet::ViewOf(const TEntry& entry) const {
  TModuleView view = ModuleView(*entry.Module);
  for (const TConflict& conflict : entry.Conflicts)
    view.Conflicts.push_back(Where(conflict.Address, conflict.Port));
  return view;
}

std::vector<TModuleView> TFleet::Modules() const {
  std::vector<TModuleView> views;
  views.reserve(FModules.size() + FLearning.size());
  // Own modules come first, then identifying addresses, then remote modules not held here.
  for (const auto& entry : FModules) views.push_back(OwnView(*entry));
  for (const TLearning& learning : FLearning) views.push_back(IdentifyingView(learning));
  // Members standing by are listed once, as their owners show them.
  if (FRemote)
    for (TModuleView& remote : FRemote->Modules())
      if (!Member(remote.Id)) views.push_back(std::move(remote));
  return views;
}

TModuleView TFleet::OwnView(const TEntry& entry) const {
  const TFleetModule& module = *entry.Module;
  // A module standing by shows its owner's view when the remote side knows the ID; otherwise it
  // shows its own view, tagged with this instance.
  if (FRemote && module.Standing())
    if (auto owners = FRemote->Module(module.Identity().Id)) return *owners;
  TModuleView view = ViewOf(entry);
  if (FRemote) view.Owner = FRemote->Instance();
  return view;
}

bool TFleet::Elsewhere(const TFleetModule* module, const std::string& id) const {
  // True when the module is not held here or stands by, and another instance lists the ID;
  // commands then go there.
  return (!module || module->Standing()) && FRemote && FRemote->Module(id);
}

std::vector<std::string> TFleet::Ids() const {
  std::vector<std::string> ids;
  ids.reserve(FModules.size() + FLearning.size());
  for (const auto& entry : FModules) ids.push_back(entry->Module->Identity().Id);
  for (const TLearning& learning : FLearning)
    ids.push_back(ModuleIdOf("", learning.Address, learning.Port));
  if (FRemote)
    for (const TModuleView& remote : FRemote->Modules())
      if (!Member(remote.Id)) ids.push_back(remote.Id);
  return ids;
}

std::optional<std::string> TFleet::Find(const std::string& text) const {
  // An ID, as every command through the API names its module, is found without a pass over the
  // fleet, another instance's too; an ID is neither a MAC nor an ADDRESS:PORT of another module,
  // so the rules agree.
  if (FById.count(text) || LearningOf(text) || (FRemote && FRemote->Module(text))) return text;
  // What the front-ends list, identifying addresses too.
  std::vector<TModuleIdentity> modules;
  modules.reserve(FModules.size() + FLearning.size());
  for (const auto& entry : FModules) modules.push_back(entry->Module->Identity());
  for (const TLearning& learning : FLearning) modules.push_back(IdentifyingView(learning));
  if (FRemote)
    for (const TModuleView& remote : FRemote->Modules())
      if (!Member(remote.Id)) modules.push_back(remote);
  const TResolution found = ResolveModule(modules, text);
  // None when ResolveModule gives no index.
  if (!found.Index) return std::nullopt;
  return modules[*found.Index].Id;
}

std::optional<TModuleView> TFleet::Module(const std::string& id) const {
  // Own entries are checked first, then identifying addresses, then another instance's modules.
  if (const auto found = FById.find(id); found != FById.end()) return OwnView(*found->second);
  if (const TLearning* learning = LearningOf(id)) return IdentifyingView(*learning);
  if (FRemote) return FRemote->Module(id);
  return std::nullopt;
}

void TFleet::RefuseMissing(const std::string& id, const TDone& done) const {
  // An identifying ID is refused as not acknowledged rather than unknown, with the address it is
  // waiting on.
  if (const TLearning* learning = LearningOf(id))
    return done(TCommandResult::crNotAcknowledged, "identifying: waiting for " +
                                                       Where(learning->Address, learning->Port) +
                                                       " to tell its MAC");
  done(TCommandResult::crUnknownModule, "unknown module '" + id + "'");
}

void TFleet::Command(const std::string& id, const TChannelCommand& command, TDone done) {
  TFleetModule* module = Member(id);
  // Forwarded when the module stands by or is known only remotely; a missing ID is refused with a
  // reason.
  if (Elsewhere(module, id)) return FRemote->Command(id, command, done);
  if (!module) return RefuseMissing(id, done);
  module->Submit(command, std::move(done));
}

void TFleet::Read(const std::string& id, TDone done) {
  TFleetModule* module = Member(id);
  if (Elsewhere(module, id)) return FRemote->Read(id, done);
  if (!module) return RefuseMissing(id, done);
  module->SubmitRead(std::move(done));
}

TCommandResult TFleet::Rename(const std::string& id, const std::string& name) {
  if (!ModuleNameError(name).empty()) return TCommandResult::crBadRequest;
  // A name already used by another listed module, remote ones included, is refused. An empty name
  // clears the name and is never checked as in use.
  if (!name.empty())
    for (const TModuleView& other : Modules())
      if (other.Id != id && other.Name == name) return TCommandResult::crNameInUse;
  TFleetModule* module = Member(id);
  std::string error;
  if (!module) {
    // An address still identifying is named in its address's section, as the window names one.
    const TLearning* learning = LearningOf(id);
    if (!learning) return TCommandResult::crUnknownModule;
    if (!FStore->StoreName(learning->Address, "", name, error)) return TCommandResult::crBadRequest;
    TellIdentifying(*learning, TFleetEventKind::fkChanged);
    return TCommandResult::crOk;
  }
  const TModuleIdentity& identity = module->Identity();
  if (!FStore->StoreName(identity.Address, identity.Mac, name, error))
    return TCommandResult::crBadRequest;
  // The module's name changes only after the store has accepted it; "" clears it.
  module->SetName(name.empty() ? std::nullopt : std::optional<std::string>(name));
  return TCommandResult::crOk;
}

TCommandResult TFleet::Lend(const std::string& id) {
  const auto found = FById.find(id);
  // Another instance's module is lent by its owner, where the connection is.
  if (Elsewhere(found == FById.end() ? nullptr : found->second->Module.get(), id))
    return TCommandResult::crLent;
  if (found == FById.end()) return TCommandResult::crUnknownModule;
  // A loan still open under this ID, of the module that had it before.
  if (const auto loan = FLoans.find(id); loan != FLoans.end() && loan->second != found->second)
    return TCommandResult::crLent;
  const TCommandResult result = found->second->Module->Lend();
  // The loan is recorded under the ID, so Return, Remove and CarryLoan find the entry that lent
  // it.
  if (result == TCommandResult::crOk) FLoans[id] = found->second;
  return result;
}

void TFleet::Stand(const std::string& id, bool standby,
                   const std::vector<TRecordedCycle>& promised) {
  TFleetModule* module = Member(id);
  if (!module) return;
  if (FState && standby)
    // Its owner finishes them now: none of ours may run again when it comes back here.
    for (int channel = 0; channel < 2; ++channel) FState->ForgetCycle(id, channel);
  // When the module leaves standby, the cycles passed in as promised are saved under its ID before
  // it stands down.
  if (FState && !standby)
    for (const TRecordedCycle& cycle : promised) FState->SaveCycle(id, cycle);
  module->Stand(standby);
}

void TFleet::Return(const std::string& id) {
  const auto loan = FLoans.find(id);
  if (loan == FLoans.end()) return;
  TEntry* entry = loan->second;
  // Erased before Return, so the ID is free for a new Lend.
  FLoans.erase(loan);
  entry->Module->Return();
}
