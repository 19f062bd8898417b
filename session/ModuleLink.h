// A module's kept-up link as a long-lived owner sees it: a connection that keeps itself up, the
// states the module acknowledged, and one command at a time. The service's per-module queue,
// its power cycles and its publishing are written against this alone, so they are tested with a
// fake link; the real one (TReconnectingSession) drives the module session.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TModuleLink {
 public:
  virtual ~TModuleLink() = default;

  // Up: connected, banner seen and both channels read. Down: the connection is lost (the module
  // connects again by itself) or stopped. A command running when the link goes down ends with
  // it: no OnCommandEnded follows.
  std::function<void(bool up)> OnLink;
  // A channel's (0 or 1) state as the module acknowledged it, while up.
  std::function<void(int channel)> OnState;
  // The command asked for last has ended: acknowledged (ok) or not (error says why).
  std::function<void(bool ok, const std::string& error)> OnCommandEnded;

  // Connects and keeps connected (keep-alive, reconnect with backoff) until Stop.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Up() const = 0;

  // The configuration code from the banner, if it named a known one; its label otherwise
  // "Unknown Twinlink configuration".
  virtual std::optional<uint8_t> Code() const = 0;
  virtual std::string Configuration() const = 0;
  // 0 PO, 1 PF, 2 NO, 3 NC.
  virtual int Mode(int channel) const = 0;
  // On = "Power On" or "Closed Contact"; none before the first acknowledgement.
  virtual std::optional<bool> On(int channel) const = 0;

  // Only while up, and only one at a time: each ends with OnCommandEnded (or the link's end).
  virtual void Read() = 0;
  virtual void Drive(int channel, bool on) = 0;
  // The first and second half of a power cycle; the wait between them is the caller's.
  virtual void StartReset(int channel) = 0;
  virtual void FinishReset(int channel) = 0;
};
