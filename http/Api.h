// The versioned JSON API under /api/v1/, the same on the Unix socket and on TCP. Requests become
// the fleet's calls and results become status codes: 400 a bad request, 404 an unknown module,
// 409 lent or a power cycle running, 503 the module's queue full (or, for the event stream, the
// listener's streams all taken), 504 not acknowledged in time.
// A command answers once the module has acknowledged it. The event stream and the window's loan
// are streams that stay open: a loan lasts exactly as long as its connection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fleet/AuditTrail.h"
#include "fleet/FleetApi.h"
#include "http/HttpServer.h"
#include "watchdog/WatchdogApi.h"

class TApi {
 public:
  static constexpr char PREFIX[] = "/api/v1/";

  // watchdogs: none when the service runs none (the routes then list none). audit: none when
  // the service keeps none (GET audit then lists none).
  explicit TApi(TFleetApi& fleet, TWatchdogsApi* watchdogs = nullptr,
                const TAuditTrail* audit = nullptr);
  ~TApi();
  TApi(const TApi&) = delete;
  TApi& operator=(const TApi&) = delete;

  // False when the path is not the API's: the request is left to another handler. origin: who
  // sent it, carried with the commands it makes (HttpOrigin).
  bool Handle(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange,
              const TOrigin& origin = {});

 private:
  void HandleModule(const THttpRequest& request, std::vector<std::string> parts,
                    const TOrigin& origin, const std::shared_ptr<THttpExchange>& exchange);
  void Channel(const std::string& id, const std::string& channel, const std::string& body,
               const TOrigin& origin, const std::shared_ptr<THttpExchange>& exchange);
  // GET audit?module=&since=: the audit's entries, oldest first.
  void Audit(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange);
  void Lend(const std::string& id, const std::shared_ptr<THttpExchange>& exchange);
  void Follow(const std::shared_ptr<THttpExchange>& exchange);
  void Changed(const std::string& id);
  void Restored(const std::string& id, int channel, bool on);
  // The module's MAC answers at `other` too (active), or no longer.
  void Conflict(const std::string& id, const std::string& other, bool active);
  // The ID is no longer the fleet's (its module is known under another one now).
  void Removed(const std::string& id);
  // GET modules: each online module's text kept until the fleet tells of it again.
  std::string ModuleList();
  void HandleWatchdogs(const THttpRequest& request, const std::vector<std::string>& parts,
                       const std::shared_ptr<THttpExchange>& exchange);
  void WatchdogChanged(const std::string& name);
  void Broadcast(const std::string& event);
  // The module's object (200), or the result's error; for the answer to a command.
  void Answer(const std::shared_ptr<THttpExchange>& exchange, const std::string& id,
              TCommandResult result, const std::string& error);

  TFleetApi& FFleet;
  TWatchdogsApi* FWatchdogs;
  const TAuditTrail* FAudit;
  std::vector<std::shared_ptr<THttpExchange>> FStreams;  // following the events
  std::vector<std::shared_ptr<THttpExchange>> FLoans;
  std::unordered_map<std::string, std::string> FListed;  // ID: its object's JSON text
  TEventHub::TSubscription FSubscription;                // last: ends before the rest goes
};

int StatusOf(TCommandResult result);
