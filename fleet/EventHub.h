// What the fleet tells its front-ends, and the hub that carries it to every subscriber: a
// front-end subscribes at its start and its subscription ends with it. Events are delivered at
// once, on the event loop's thread, in the order of subscribing; a subscriber may subscribe or
// unsubscribe anyone while an event is delivered (one unsubscribed meanwhile gets no more).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fleet/AuditEntry.h"
#include "session/Command.h"

class TFleetModule;

enum class TFleetEventKind {
  fkChanged,       // what a front-end shows of the module changed (state, online, lent, a wait)
  fkInfo,          // the module's identity, name, configuration or loan: everything again
  fkState,         // a channel's state was acknowledged (the module is usable)
  fkStatus,        // online or offline: usable or not
  fkCycle,         // a channel's power cycle was written down, or forgotten
  fkWithdrawn,     // the module's ID is gone (a new ID, or it left the fleet)
  fkError,         // a command nobody waits for failed, or something the module refused
  fkCommandEnded,  // a command ended, whichever front-end sent it
  fkRestored,      // a channel was driven back to its desired state (On)
  fkIdentified,    // a configured address is no longer listed as identifying (Id; no Module)
  fkAudit,         // a switch ended, and who asked for it (Audit)
  fkConflict,      // the module's MAC answers at another address too (Text "A.B.C.D:PORT"; On),
                   // or no longer (On false)
};

struct TFleetEvent {
  TFleetEventKind Kind = TFleetEventKind::fkChanged;
  const TFleetModule* Module = nullptr;  // valid during delivery only; none for an identifying one
  std::string Id;                        // the module's ID when it happened
  int Channel = 0;
  bool On = false;
  std::string Text;   // fkError, fkConflict
  TCommandEnd End;    // fkCommandEnded
  TAuditEntry Audit;  // fkAudit
};

// A switch that ended (fkAudit): the module, how it ended and who asked; the caller sets the
// action. `error` is the reason when not ok ("refused" when none was given).
TFleetEvent AuditEvent(const TFleetModule* module, const std::string& id, int channel, int64_t time,
                       bool ok, const std::string& error, const TOrigin& origin);

class TEventHub {
 public:
  using THandler = std::function<void(const TFleetEvent&)>;

  // Ends the subscription when destroyed (or reset).
  class TSubscription {
   public:
    TSubscription() = default;
    ~TSubscription() { Reset(); }
    TSubscription(TSubscription&& other) noexcept : FEntry(std::move(other.FEntry)) {}
    TSubscription& operator=(TSubscription&& other) noexcept {
      if (this != &other) {
        Reset();
        FEntry = std::move(other.FEntry);
      }
      return *this;
    }
    TSubscription(const TSubscription&) = delete;
    TSubscription& operator=(const TSubscription&) = delete;

    void Reset() {
      if (auto entry = FEntry.lock()) entry->Active = false;
      FEntry.reset();
    }

   private:
    friend class TEventHub;
    struct TEntry {
      THandler Handler;
      bool Active = true;  // cleared by the subscription's end; dropped by the hub later
    };
    explicit TSubscription(std::weak_ptr<TEntry> entry) : FEntry(std::move(entry)) {}
    std::weak_ptr<TEntry> FEntry;
  };

  [[nodiscard]] TSubscription Subscribe(THandler handler);
  void Publish(const TFleetEvent& event);
  size_t Subscribers() const;

 private:
  void Sweep();

  std::vector<std::shared_ptr<TSubscription::TEntry>> FEntries;
  int FDelivering = 0;
};
