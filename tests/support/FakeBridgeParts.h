// Fakes for the bridge's seams: a module that records the commands it is given and lets the
// test acknowledge them, a broker link that records what is published, and a search that
// records what is asked and lets the test answer.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fleet/ModuleSearch.h"
#include "mqtt/BrokerLink.h"
#include "session/ModuleLink.h"

class TFakeModule : public TModuleLink {
 public:
  void Start() override { Calls.push_back("Start"); }
  void Stop() override {  // as the real one: a link that was up reports its end
    Calls.push_back("Stop");
    if (!FUp) return;
    FUp = false;
    if (OnLink) OnLink(false);
  }
  bool Up() const override { return FUp; }
  std::optional<uint8_t> Code() const override { return CodeValue; }
  std::string Configuration() const override {
    return CodeValue ? "Twinlink / B13" : "Unknown Twinlink configuration";
  }
  int Mode(int channel) const override { return Modes[channel]; }
  std::optional<bool> On(int channel) const override { return States[channel]; }
  void Read() override { Calls.push_back("Read"); }
  void Drive(int channel, bool on) override {
    Calls.push_back("Drive " + std::to_string(channel + 1) + (on ? " ON" : " OFF"));
  }
  void StartReset(int channel) override {
    Calls.push_back("StartReset " + std::to_string(channel + 1));
  }
  void FinishReset(int channel) override {
    Calls.push_back("FinishReset " + std::to_string(channel + 1));
  }

  // The module's side of things.
  void GoUp(bool on1 = false, bool on2 = true) {
    CodeValue = 0xE0;
    Modes = {0, 2};
    States = {on1, on2};
    FUp = true;
    if (OnLink) OnLink(true);
  }
  void GoDown() {
    FUp = false;
    if (OnLink) OnLink(false);
  }
  void Acknowledge(int channel, bool on) {
    States[channel] = on;
    if (OnState) OnState(channel);
  }
  void End(bool ok = true, const std::string& error = "") {
    if (OnCommandEnded) OnCommandEnded(ok, error);
  }
  std::vector<std::string> TakeCalls() {
    auto calls = std::move(Calls);
    Calls.clear();
    return calls;
  }

  std::vector<std::string> Calls;
  std::optional<uint8_t> CodeValue;
  std::array<int, 2> Modes{0, 0};
  std::array<std::optional<bool>, 2> States;

 private:
  bool FUp = false;
};

// What the bridge is given in place of a fake module, so that the fake outlives it: a module the
// bridge drops (a module moved to a new address gets a new connection) can still be asked what
// it was told.
class TFakeModuleProxy : public TModuleLink {
 public:
  explicit TFakeModuleProxy(TFakeModule* fake) : FFake(fake) {
    FFake->OnLink = [this](bool up) {
      if (OnLink) OnLink(up);
    };
    FFake->OnState = [this](int channel) {
      if (OnState) OnState(channel);
    };
    FFake->OnCommandEnded = [this](bool ok, const std::string& error) {
      if (OnCommandEnded) OnCommandEnded(ok, error);
    };
  }
  ~TFakeModuleProxy() override {
    FFake->OnLink = nullptr;
    FFake->OnState = nullptr;
    FFake->OnCommandEnded = nullptr;
  }
  TFakeModuleProxy(const TFakeModuleProxy&) = delete;
  TFakeModuleProxy& operator=(const TFakeModuleProxy&) = delete;

  void Start() override { FFake->Start(); }
  void Stop() override { FFake->Stop(); }
  bool Up() const override { return FFake->Up(); }
  std::optional<uint8_t> Code() const override { return FFake->Code(); }
  std::string Configuration() const override { return FFake->Configuration(); }
  int Mode(int channel) const override { return FFake->Mode(channel); }
  std::optional<bool> On(int channel) const override { return FFake->On(channel); }
  void Read() override { FFake->Read(); }
  void Drive(int channel, bool on) override { FFake->Drive(channel, on); }
  void StartReset(int channel) override { FFake->StartReset(channel); }
  void FinishReset(int channel) override { FFake->FinishReset(channel); }

 private:
  TFakeModule* FFake;
};

struct TPublished {
  std::string Topic;
  std::string Payload;
  bool Retained = false;
  friend bool operator==(const TPublished&, const TPublished&) = default;
};

class TFakeBroker : public TBrokerLink {
 public:
  bool Connected() const override { return FConnected; }
  void Publish(const std::string& topic, const std::string& payload, bool retained) override {
    Sent.push_back({topic, payload, retained});
  }
  void Subscribe(const std::string& filter) override { Filters.push_back(filter); }

  void Connect() {
    FConnected = true;
    if (OnConnected) OnConnected();
  }
  void Drop() {
    FConnected = false;
    if (OnDisconnected) OnDisconnected();
  }
  void Deliver(const std::string& topic, const std::string& payload, bool retained = false) {
    if (OnMessage) OnMessage(topic, payload, retained);
  }
  std::vector<TPublished> Take() {
    auto sent = std::move(Sent);
    Sent.clear();
    return sent;
  }
  // The last payload sent on a topic, or nothing.
  std::optional<std::string> Last(const std::string& topic) const {
    for (auto it = Sent.rbegin(); it != Sent.rend(); ++it)
      if (it->Topic == topic) return it->Payload;
    return std::nullopt;
  }

  std::vector<TPublished> Sent;
  std::vector<std::string> Filters;

 private:
  bool FConnected = false;
};

class TFakeSearch : public TModuleSearch {
 public:
  void SearchAll() override { Asked.push_back("*"); }
  void SearchAt(const std::string& address) override { Asked.push_back(address); }

  // A module's reply to a broadcast, from the address it names.
  void Reply(const std::string& mac, const std::string& address, int port = 5000) {
    Deliver({mac, address, port, address, false});
  }
  // Its answer to a search sent to that address alone.
  void Answer(const std::string& mac, const std::string& address, int port = 5000) {
    Deliver({mac, address, port, address, true});
  }
  void Deliver(const TSearchReply& reply) {
    if (OnFound) OnFound(reply);
  }
  std::vector<std::string> TakeAsked() {
    auto asked = std::move(Asked);
    Asked.clear();
    return asked;
  }

  std::vector<std::string> Asked;  // "*" for a broadcast, else the address asked
};
