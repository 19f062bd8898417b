// One module's part of the bridge: its topics, its command queue and its power cycles. Commands
// run one at a time (an acknowledge names no command); at most MAX_WAITING wait behind the
// running one. A power cycle holds the queue only for its two halves: between them the channel
// refuses set and reset, the other channel and reads go on. A second half that a lost
// connection interrupted runs first once the module is back.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "mqtt/BridgeModule.h"
#include "mqtt/BridgeOutput.h"
#include "mqtt/Payloads.h"
#include "mqtt/Topics.h"
#include "platform/WindowPort.h"

class TModuleBridge {
 public:
  static constexpr size_t MAX_WAITING = 16;

  // `timers` carries the reset waits (RESET_TIMER + channel); its ticks come back by Dispatch.
  TModuleBridge(TModuleIdentity identity, std::unique_ptr<TBridgeModule> module,
                TWindowPort* timers, TBridgeOutput* output, const TTopics& topics);
  ~TModuleBridge();
  TModuleBridge(const TModuleBridge&) = delete;
  TModuleBridge& operator=(const TModuleBridge&) = delete;

  const TModuleIdentity& Identity() const { return FIdentity; }
  TBridgeModule& Module() { return *FModule; }

  // Publishes what is known and starts the module's connection.
  void Start();
  // A message on one of this module's command topics.
  void Command(const TCommandTopic& topic, const std::string& payload);
  // Info, status, modes, states and the discovery configs, retained.
  void PublishAll();
  // The window-style messages of `timers`.
  void Dispatch(const TMessage& message);
  // Ends the waits of running power cycles now, so that their second halves run next.
  void RestoreNow();
  bool PowerCycleRunning() const { return FResetting[0] || FResetting[1]; }
  // Stops the module and publishes it offline.
  void Shutdown();

  size_t Waiting() const { return FQueue.size(); }
  bool Running() const { return FRunning.has_value(); }

 private:
  enum class TStep { qsRead, qsSet, qsToggle, qsReset, qsFinishReset };
  struct TStepCommand {
    TStep Step = TStep::qsRead;
    int Channel = 0;
    bool On = false;
    int Seconds = 0;
  };

  void Refuse(const std::string& reason);
  void Next();
  void Run(const TStepCommand& command);
  void Ended(bool ok, const std::string& error);
  void LinkChanged(bool up);
  void PublishState(int channel);
  void PublishStatus();
  void PublishConfigs(const std::string& configuration);
  void StartWait(int channel);

  TModuleIdentity FIdentity;
  std::unique_ptr<TBridgeModule> FModule;
  TWindowPort* FTimers;
  TBridgeOutput* FOutput;
  const TTopics& FTopics;
  std::deque<TStepCommand> FQueue;
  std::optional<TStepCommand> FRunning;
  std::array<bool, 2> FResetting{};  // from the reset's queueing to its second half's end
  std::array<int, 2> FResetSeconds{};
  std::array<bool, 2> FWaitingRestore{};  // between the two halves
  bool FStopped = false;
  std::string FConfigsFor;  // the configuration the discovery configs were published for
};
