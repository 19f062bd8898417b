/*
 * Finds the modules and serves them between their connections and the MQTT broker. A module comes
 * from a configured address (AddConfigured) or from a search reply (Found); until its MAC is known
 * it waits in FLearning, and after LEARN_MS it is served under an address-and-port ID that is
 * renamed once the MAC arrives. Each TEntry pairs a window port with a TServedModule whose
 * callbacks report to the bridge. Tick must be called periodically to expire learning, ask again
 * and start broadcast lookups. Retained values are kept in FRetained and sent again on each broker
 * connect or Home Assistant announcement, and FShutDown blocks every later add.
 */
#include "mqtt/Bridge.h"

#include "mqtt/BridgeLog.h"
#include "platform/ModuleSettings.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Where(const std::string& address, int port) {
  return address + ":" + std::to_string(port);
}
}  // namespace

// Subscribes at once when the broker is already connected, so the bridge needn't wait for a later
// connect.
TBridge::TBridge(TParts parts)
    : FTopics(std::move(parts.Topics)),
      FBroker(parts.Broker),
      FSearch(parts.Search),
      FStore(parts.Store),
      FModuleFactory(std::move(parts.Modules)),
      FPortFactory(std::move(parts.Ports)),
      FNow(std::move(parts.Now)),
      FRules(parts.Rules),
      FWallNow(std::move(parts.WallNow)),
      FState(parts.State),
      FRestoreAfterModuleRestart(parts.RestoreAfterModuleRestart) {
  // Seeded before anything is published: RepublishAll looks this topic up and uses the result
  // without checking it.
  FRetained[FTopics.BridgeStatus()] = "online";
  FBroker->OnConnected = [this] { BrokerConnected(); };
  FBroker->OnMessage = [this](const std::string& topic, const std::string& payload, bool retained) {
    Message(topic, payload, retained);
  };
  if (FSearch)
    FSearch->OnFound = [this](const std::string& mac, const std::string& address, int port) {
      Found(mac, address, port);
    };
  if (FBroker->Connected()) BrokerConnected();
}

// Callbacks are unhooked first because they capture this; the modules are cleared while the rest
// of the bridge still exists.
TBridge::~TBridge() {
  FBroker->OnConnected = nullptr;
  FBroker->OnMessage = nullptr;
  if (FSearch) FSearch->OnFound = nullptr;
  FModules.clear();
}

TModuleIdentity TBridge::IdentityOf(const std::string& mac, const std::string& address,
                                    int port) const {
  return {ModuleIdOf(mac, address, port), mac, address, port,
          FStore ? FStore->Name(address, mac) : std::nullopt};
}

// Ignored after shutdown, when an unsuspended entry already holds the address and port, or when
// the address is already being learned.
void TBridge::AddConfigured(const std::string& address, int port) {
  if (FShutDown || EntryAt(address, port)) return;
  for (const TLearning& learning : FLearning)
    if (learning.Address == address && learning.Port == port) return;
  // A MAC learned on an earlier run: the same ID at once, driven once the address confirms it.
  const std::string stored = FStore ? FStore->StoredMac(address) : "";
  // Added unconfirmed (confirmed false) under the stored MAC's ID; Found confirms it when the
  // address answers with that MAC.
  if (!stored.empty() && !EntryOfMac(stored)) {
    // Marked stored so StoreMac writes nothing for it later.
    if (TEntry* entry = Add(IdentityOf(stored, address, port), true, false))
      entry->MacStored = true;
    return;
  }
  const int64_t now = FNow();
  // Since starts the LEARN_MS limit and AskedAt the ASK_AGAIN_MS interval in Tick.
  FLearning.push_back({address, port, now, now});
  if (FSearch) FSearch->SearchAt(address);
}

// Returns null after shutdown or when the ID, or an unsuspended entry at the address and port, is
// taken. The TEntry lives on the heap, so raw stays valid after the unique_ptr moves into
// FModules, until Remove erases it.
TBridge::TEntry* TBridge::Add(TModuleIdentity identity, bool configured, bool confirmed) {
  if (FShutDown || Find(identity.Id) || EntryAt(identity.Address, identity.Port)) return nullptr;
  auto entry = std::make_unique<TEntry>();
  TEntry* raw = entry.get();
  raw->Configured = configured;
  // Starts the loss clock, so LOOKUP_AFTER_MS in Tick counts from the time of adding.
  raw->LostSince = FNow();
  // The port exists before Bridge is set; the null check drops any message dispatched before then.
  entry->Port = FPortFactory([raw](TMessage& message) {
    if (raw->Bridge) raw->Bridge->Dispatch(message);
  });
  auto module = FModuleFactory(identity);
  qCInfo(lcBridge).noquote() << Q("module " + identity.Id + " at " +
                                  Where(identity.Address, identity.Port) +
                                  (identity.Mac.empty() ? "" : ", MAC " + identity.Mac));
  entry->Bridge = std::make_unique<TServedModule>(std::move(identity), std::move(module),
                                                  entry->Port.get(), this, FTopics, confirmed);
  // A link that comes up unconfirmed triggers a search at the address to check its MAC; a link
  // that goes down restarts the loss clock.
  raw->Bridge->OnLinkChanged = [this, raw](bool up) {
    if (up && !raw->Bridge->Confirmed()) Ask(*raw);
    if (!up) raw->LostSince = FNow();
  };
  raw->Bridge->Now = FNow;
  raw->Bridge->WallNow = FWallNow;
  raw->Bridge->State = FState;
  raw->Bridge->RestoreAfterModuleRestart = FRestoreAfterModuleRestart;
  raw->Bridge->OnRestored = [this, raw](int channel, bool on) {
    // The ID is read when the callback runs, not when it is made, because Rebind can change it.
    if (OnModuleRestored) OnModuleRestored(raw->Bridge->Identity().Id, channel, on);
  };
  raw->Bridge->OnCommandEnded = [this, raw](const TCommandEnd& end) {
    if (OnCommandEnded) OnCommandEnded(raw->Bridge->Identity().Id, end);
  };
  raw->Bridge->OnChanged = [this, raw] {
    if (OnModuleChanged) OnModuleChanged(raw->Bridge->Identity().Id);
  };
  // Stored before Start, so anything Start triggers that searches FModules finds the entry.
  FModules.push_back(std::move(entry));
  raw->Bridge->Start();
  return raw;
}

// Erasing destroys the entry, so the pointer must not be used after this.
void TBridge::Remove(TEntry* entry) {
  entry->Bridge->Retire();
  std::erase_if(FModules, [entry](const auto& item) { return item.get() == entry; });
}

TServedModule* TBridge::Find(const std::string& id) {
  for (const auto& entry : FModules)
    if (entry->Bridge->Identity().Id == id) return entry->Bridge.get();
  return nullptr;
}

TServedModule* TBridge::FindAddress(const std::string& address, int port) {
  TEntry* entry = EntryAt(address, port);
  return entry ? entry->Bridge.get() : nullptr;
}

TBridge::TEntry* TBridge::EntryOfMac(const std::string& mac) {
  for (const auto& entry : FModules)
    if (entry->Bridge->Identity().Mac == mac) return entry.get();
  return nullptr;
}

// A suspended module's address is no longer its own.
TBridge::TEntry* TBridge::EntryAt(const std::string& address, int port) {
  for (const auto& entry : FModules) {
    const TModuleIdentity& identity = entry->Bridge->Identity();
    if (identity.Address == address && identity.Port == port && !entry->Bridge->Suspended())
      return entry.get();
  }
  return nullptr;
}

std::vector<TServedModule*> TBridge::Modules() {
  std::vector<TServedModule*> modules;
  for (const auto& entry : FModules) modules.push_back(entry->Bridge.get());
  return modules;
}

// Handles a search reply. A matching learning entry is removed and makes the module count as
// configured. Any unsuspended entry at this address with another MAC is displaced. If the MAC is
// already known, an unnamed entry at the address is merged into it, and the known one is confirmed
// or moved. Otherwise the unnamed entry is renamed, or the module is adopted. Example: a
// configured address that never answered is served under its address-and-port ID after LEARN_MS;
// when it later answers with a new MAC, Learned renames that entry.
void TBridge::Found(const std::string& reply, const std::string& address, int port) {
  const std::string mac = NormalizeMac(reply);
  // Empty MACs, addresses and ports outside 1..65535 are dropped.
  if (FShutDown || mac.empty() || address.empty() || port < 1 || port > 65535) return;
  bool configured = false;
  for (auto it = FLearning.begin(); it != FLearning.end(); ++it)
    if (it->Address == address && it->Port == port) {
      FLearning.erase(it);
      configured = true;
      break;
    }
  // Whoever was known at this address and port before is not there any more.
  for (const auto& entry : FModules) {
    const TModuleIdentity& identity = entry->Bridge->Identity();
    if (identity.Address == address && identity.Port == port && !identity.Mac.empty() &&
        identity.Mac != mac && !entry->Bridge->Suspended())
      Displace(*entry, mac);
  }
  TEntry* unnamed = EntryAt(address, port);
  if (unnamed && !unnamed->Bridge->Identity().Mac.empty()) unnamed = nullptr;
  if (TEntry* known = EntryOfMac(mac)) {
    if (unnamed) {  // the same module, so far under its ADDRESS_PORT ID
      // Configured is carried over so the known entry's MAC gets stored below.
      configured = configured || unnamed->Configured;
      Remove(unnamed);
    }
    const TModuleIdentity& identity = known->Bridge->Identity();
    // Same place and not suspended: only confirmation is needed; anywhere else it is rebound to
    // the new address.
    if (identity.Address == address && identity.Port == port && !known->Bridge->Suspended())
      known->Bridge->Confirm();
    else
      Move(*known, address, port);
    known->Configured = known->Configured || configured;
    if (known->Configured) StoreMac(*known);
    return;
  }
  if (unnamed) return Learned(*unnamed, mac);
  Adopt(mac, address, port, configured);
}

// Suspends the entry and asks for a broadcast lookup (rate-limited) to find where its MAC answers
// now.
void TBridge::Displace(TEntry& entry, const std::string& mac) {
  const TModuleIdentity& identity = entry.Bridge->Identity();
  const std::string reason = identity.Address + " now answers as " + mac + ", not as " +
                             identity.Mac + ": nothing is sent there for this module";
  qCWarning(lcBridge).noquote() << Q(identity.Id + ": " + reason + "; looking for it");
  entry.Bridge->Suspend(reason);
  LookUp();
}

// Keeps the MAC but builds a new identity and a new module for the new address; the loss clock
// restarts.
void TBridge::Move(TEntry& entry, const std::string& address, int port) {
  const TModuleIdentity& old = entry.Bridge->Identity();
  TModuleIdentity identity = IdentityOf(old.Mac, address, port);
  qCInfo(lcBridge).noquote() << Q(old.Id + ": " + old.Mac + " found at " + Where(address, port) +
                                  "; moved from " + Where(old.Address, old.Port));
  auto module = FModuleFactory(identity);
  entry.Bridge->Rebind(std::move(identity), std::move(module));
  entry.LostSince = FNow();
}

// Keeps the address and port and only changes the identity; unlike Move, no new module is created.
void TBridge::Learned(TEntry& entry, const std::string& mac) {
  const TModuleIdentity& old = entry.Bridge->Identity();
  TModuleIdentity identity = IdentityOf(mac, old.Address, old.Port);
  qCInfo(lcBridge).noquote() << Q(old.Id + ": " + Where(old.Address, old.Port) + " answered as " +
                                  mac + "; its ID is now " + identity.Id +
                                  " (the retained topics of " + old.Id + " are cleared)");
  entry.Bridge->Rebind(std::move(identity), nullptr);
  if (entry.Configured) StoreMac(entry);
}

// Configured modules bypass both limits. Unconfigured ones are refused under adKnown, or once
// modules plus learning entries reach MaxModules: with MaxModules 4, three modules and one
// learning entry refuse a fifth. The cap warning is logged only once, since nothing here resets
// FCapLogged.
void TBridge::Adopt(const std::string& mac, const std::string& address, int port, bool configured) {
  if (!configured && FRules.Adopt == TAdopt::adKnown) {
    qCDebug(lcBridge).noquote() << Q(mac + " at " + Where(address, port) +
                                     " not adopted: [discovery] adopt = known");
    return;
  }
  if (!configured && FModules.size() + FLearning.size() >= FRules.MaxModules) {
    if (!FCapLogged)
      qCWarning(lcBridge).noquote() << Q(
          "[discovery] max-modules = " + std::to_string(FRules.MaxModules) + " reached: " + mac +
          " at " + Where(address, port) + " is not adopted, nor any later new module (said once)");
    FCapLogged = true;
    return;
  }
  TEntry* entry = Add(IdentityOf(mac, address, port), configured, true);
  if (entry && configured) StoreMac(*entry);
}

// Once: the module's section keeps its MAC wherever the module goes.
void TBridge::StoreMac(TEntry& entry) {
  if (entry.MacStored) return;
  entry.MacStored = true;
  const TModuleIdentity& identity = entry.Bridge->Identity();
  std::string error;
  if (FStore && !FStore->StoreMac(identity.Address, identity.Mac, error))
    qCWarning(lcBridge).noquote() << Q("the MAC " + identity.Mac + " of " + identity.Address +
                                       " could not be stored: " + error);
}

void TBridge::Ask(TEntry& entry) {
  // Stamped even without a search, so the re-ask intervals in Tick keep running.
  entry.AskedAt = FNow();
  if (FSearch) FSearch->SearchAt(entry.Bridge->Identity().Address);
}

void TBridge::LookUp() {
  const int64_t now = FNow();
  // A negative FLastLookup means no lookup yet; otherwise a call within LOOKUP_EVERY_MS of the
  // last one is dropped.
  if (FLastLookup >= 0 && now - FLastLookup < LOOKUP_EVERY_MS) return;
  FLastLookup = now;
  qCInfo(lcBridge) << "looking for modules by their MAC (a broadcast search)";
  if (FSearch) FSearch->SearchAll();
}

// The index only advances when no element was erased, so the loop visits each learning entry once.
void TBridge::Tick() {
  if (FShutDown) return;
  const int64_t now = FNow();
  for (size_t i = 0; i < FLearning.size();) {
    TLearning& learning = FLearning[i];
    if (now - learning.Since >= LEARN_MS) {
      // Copied because the erase invalidates the reference.
      const TLearning ended = learning;
      FLearning.erase(FLearning.begin() + static_cast<std::ptrdiff_t>(i));
      const TModuleIdentity identity = IdentityOf("", ended.Address, ended.Port);
      qCWarning(lcBridge).noquote()
          << Q(Where(ended.Address, ended.Port) + " did not answer a search within " +
               std::to_string(LEARN_MS / 1000) + " s: published as " + identity.Id +
               " until it tells its MAC");
      // Added configured and confirmed, since there is no MAC to confirm against.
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
    const TServedModule& bridge = *entry->Bridge;
    if (bridge.Identity().Mac.empty()) {
      // Asked now and then, so that it moves to its MAC's ID once it answers.
      if (now - entry->AskedAt >= LOOKUP_EVERY_MS) Ask(*entry);
      continue;
    }
    if (bridge.Usable()) {
      // LostSince follows the last usable moment, so now - LostSince is how long the module has
      // been unusable.
      entry->LostSince = now;
      continue;
    }
    if (entry->Bridge->Module().Up() && !bridge.Confirmed() && now - entry->AskedAt >= ASK_AGAIN_MS)
      Ask(*entry);
    // All suspended or long-lost modules share at most one lookup per tick.
    if (bridge.Suspended() || now - entry->LostSince >= LOOKUP_AFTER_MS) lookup = true;
  }
  if (lookup) LookUp();
}

// Retained values are recorded even while disconnected, so they are sent on reconnect;
// non-retained ones are lost then.
void TBridge::Publish(const std::string& topic, const std::string& payload, bool retained) {
  if (retained) FRetained[topic] = payload;
  if (FBroker->Connected()) FBroker->Publish(topic, payload, retained);
}

void TBridge::BrokerConnected() {
  qCInfo(lcBroker) << "connected; subscribing and publishing" << FRetained.size()
                   << "retained values";
  // Subscriptions are made on every connect, because a new connection starts with none.
  for (const std::string& filter : {FTopics.SetFilter(), FTopics.ResetFilter(),
                                    FTopics.ReadFilter(), FTopics.HomeAssistantStatus()})
    FBroker->Subscribe(filter);
  RepublishAll();
}

void TBridge::RepublishAll() {
  // The bridge's own status first: Home Assistant then sees each module's values as it comes.
  const auto bridge = FRetained.find(FTopics.BridgeStatus());
  FBroker->Publish(bridge->first, bridge->second, true);
  for (const auto& [topic, payload] : FRetained)
    if (topic != bridge->first) FBroker->Publish(topic, payload, true);
}

// Home Assistant's status only triggers a republish on "online". Other topics that don't parse as
// commands are ignored, and errors are published non-retained.
void TBridge::Message(const std::string& topic, const std::string& payload, bool retained) {
  if (topic == FTopics.HomeAssistantStatus()) {
    if (payload == "online") {
      qCInfo(lcBridge) << "Home Assistant is online: publishing discovery and states again";
      RepublishAll();
    }
    return;
  }
  const auto command = FTopics.ParseCommand(topic);
  if (!command) return;
  if (retained) {
    // Kept by the broker, it would run again at every start of the bridge and every return of
    // the broker: nobody sent it now.
    const std::string reason =
        "retained command on " + topic + " ignored: publish commands without the retain flag";
    qCWarning(lcBridge).noquote() << Q(command->Id + ": " + reason);
    Publish(FTopics.Error(command->Id), reason, false);
    return;
  }
  if (TServedModule* module = Find(command->Id)) return module->Command(*command, payload);
  const std::string reason = "unknown module " + LogQuoted(command->Id);
  qCWarning(lcBridge).noquote() << Q(reason + " (" + LogQuoted(topic) + ")");
  Publish(FTopics.Error(command->Id), reason, false);
}

// Asks every module to restore; reports false while any usable module still has a power cycle
// running, so unusable ones don't hold up the wait.
bool TBridge::RestoreAll() {
  bool done = true;
  for (const auto& entry : FModules) {
    entry->Bridge->RestoreNow();
    if (entry->Bridge->PowerCycleRunning() && entry->Bridge->Usable()) done = false;
  }
  return done;
}

// Idempotent. The offline status also replaces "online" in FRetained.
void TBridge::Shutdown() {
  if (FShutDown) return;
  FShutDown = true;
  for (const auto& entry : FModules) entry->Bridge->Shutdown();
  Publish(FTopics.BridgeStatus(), "offline", true);
}
