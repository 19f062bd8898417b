/*
 * Implements the fleet on the bridge's served modules. Lookups go through FBridge->Find or a scan
 * of its Modules. Commands and reads go into the module's queue with their done callback.
 * ModuleView copies identity and link state into a value. The constructor routes the bridge's
 * change and restore callbacks to OnChanged and OnRestored, and the destructor clears them, so the
 * bridge keeps no callback into a destroyed fleet.
 */
#include "service/Fleet.h"

#include <cstdio>

#include "platform/ModuleSettings.h"
#include "session/ModuleSession.h"

TModuleView ModuleView(TServedModule& module) {
  const TModuleIdentity& identity = module.Identity();
  TModuleLink& link = module.Module();
  TModuleView view;
  view.Id = identity.Id;
  view.Mac = identity.Mac;
  view.Address = identity.Address;
  view.Port = identity.Port;
  view.Name = identity.Name;
  view.Online = module.Usable();
  view.Lent = module.Lent();
  view.Configuration = link.Configuration();
  if (const auto code = link.Code()) {
    char text[3];
    // Two upper-case hex digits and the terminator fit text: 0x0A gives "0A".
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

TFleet::TFleet(TBridge& bridge, TModuleStore& store) : FBridge(&bridge), FStore(&store) {
  FBridge->OnModuleChanged = [this](const std::string& id) {
    if (OnChanged) OnChanged(id);
  };
  FBridge->OnModuleRestored = [this](const std::string& id, int channel, bool on) {
    if (OnRestored) OnRestored(id, channel, on);
  };
}

TFleet::~TFleet() {
  FBridge->OnModuleChanged = nullptr;
  FBridge->OnModuleRestored = nullptr;
}

std::vector<TModuleView> TFleet::Modules() const {
  std::vector<TModuleView> views;
  for (TServedModule* module : FBridge->Modules()) views.push_back(ModuleView(*module));
  return views;
}

std::optional<std::string> TFleet::Find(const std::string& text) const {
  const std::string mac = NormalizeMac(text);
  for (TServedModule* module : FBridge->Modules()) {
    const TModuleIdentity& identity = module->Identity();
    // ID, MAC and ADDRESS:PORT are tried on every module before any name, so a name equal to
    // another module's ID never wins. An empty normalized MAC matches nothing.
    if (text == identity.Id || (!mac.empty() && mac == identity.Mac) ||
        text == identity.Address + ":" + std::to_string(identity.Port))
      return identity.Id;
  }
  for (TServedModule* module : FBridge->Modules())
    if (module->Identity().Name == text) return module->Identity().Id;
  return std::nullopt;
}

std::optional<TModuleView> TFleet::Module(const std::string& id) const {
  if (TServedModule* module = FBridge->Find(id)) return ModuleView(*module);
  return std::nullopt;
}

void TFleet::Command(const std::string& id, const TChannelCommand& command, TDone done) {
  TServedModule* module = FBridge->Find(id);
  // An unknown ID ends the command at once through done; nothing is queued.
  if (!module) return done(TCommandResult::crUnknownModule, "unknown module '" + id + "'");
  module->Submit(command, std::move(done));
}

void TFleet::Read(const std::string& id, TDone done) {
  TServedModule* module = FBridge->Find(id);
  if (!module) return done(TCommandResult::crUnknownModule, "unknown module '" + id + "'");
  module->SubmitRead(std::move(done));
}

TCommandResult TFleet::Rename(const std::string& id, const std::string& name) {
  TServedModule* module = FBridge->Find(id);
  if (!module) return TCommandResult::crUnknownModule;
  const TModuleIdentity& identity = module->Identity();
  std::string error;
  // The name is stored first: if the store refuses it, the module keeps its old name. An empty
  // name clears it.
  if (!FStore->StoreName(identity.Address, identity.Mac, name, error))
    return TCommandResult::crBadRequest;
  module->SetName(name.empty() ? std::nullopt : std::optional<std::string>(name));
  return TCommandResult::crOk;
}

TCommandResult TFleet::Lend(const std::string& id) {
  TServedModule* module = FBridge->Find(id);
  return module ? module->Lend() : TCommandResult::crUnknownModule;
}

void TFleet::Return(const std::string& id) {
  // An unknown ID is ignored.
  if (TServedModule* module = FBridge->Find(id)) module->Return();
}
