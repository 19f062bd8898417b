// A fleet for the service's front-ends: two modules (a named one found by its MAC, and an
// unnamed one known by its address), commands recorded and ended when the test says.
#pragma once

#include "fleet/FleetApi.h"

class TFakeFleet : public TFleetApi {
 public:
  TFakeFleet() {
    TModuleView a;
    a.Id = "02544C01A00A";
    a.Mac = "02:54:4C:01:A0:0A";
    a.Address = "10.0.0.50";
    a.Port = 5000;
    a.Name = "Router";
    a.Online = true;
    a.Configuration = "Twinlink / B40";
    a.Code = "E0";
    a.Channels[0] = {1, "Power Off", false, std::nullopt};
    a.Channels[1] = {2, std::nullopt, false, 12};
    TModuleView b;
    b.Id = "10_0_0_51_5000";
    b.Address = "10.0.0.51";
    b.Port = 5000;
    b.Configuration = "Unknown Twinlink configuration";
    FModules = {a, b};
  }

  std::vector<TModuleView> Modules() const override { return FModules; }
  std::optional<std::string> Find(const std::string& text) const override {
    const TResolution found = ResolveModule({FModules.begin(), FModules.end()}, text);
    if (!found.Index) return std::nullopt;
    return FModules[*found.Index].Id;
  }
  std::optional<TModuleView> Module(const std::string& id) const override {
    for (const TModuleView& m : FModules)
      if (m.Id == id) return m;
    return std::nullopt;
  }
  void Command(const std::string& id, const TChannelCommand& command, TDone done) override {
    Commands.push_back({id, command});
    Pending = std::move(done);
  }
  void Read(const std::string& id, TDone done) override {
    Reads.push_back(id);
    done(TCommandResult::crOk, "");
  }
  TCommandResult Rename(const std::string& id, const std::string& name) override {
    for (const TModuleView& m : FModules)
      if (!name.empty() && m.Id != id && m.Name == name) return TCommandResult::crNameInUse;
    for (TModuleView& m : FModules)
      if (m.Id == id) m.Name = name;
    return TCommandResult::crOk;
  }
  TCommandResult Lend(const std::string& id) override {
    Lends.push_back(id);
    return LendResult;
  }
  void Return(const std::string& id) override { Returns.push_back(id); }

  std::vector<TModuleView> FModules;
  std::vector<std::pair<std::string, TChannelCommand>> Commands;
  std::vector<std::string> Reads, Lends, Returns;
  TDone Pending;
  TCommandResult LendResult = TCommandResult::crOk;
};

#include "http/Api.h"
#include "support/TempDir.h"

// The real API on a Unix socket in a fresh folder, with a fake fleet behind it: a service for
// the clients under test (the window's loan, twinlinkctl).
struct TFakeService {
  TTempDir Folder;
  std::string Socket = Folder.File("api.sock");
  TFakeFleet Fleet;
  TApi Api{Fleet};
  std::vector<std::string> Agents;  // each request's User-Agent
  THttpServer Server{
      ListenLocal(Socket, 0660),
      [this](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
        const auto agent = request.Headers.find("user-agent");
        Agents.push_back(agent == request.Headers.end() ? "" : agent->second);
        if (!Api.Handle(request, exchange)) exchange->Respond({404, "text/plain", "other", {}});
      }};
};
