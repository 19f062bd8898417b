// pdudaemon's HTTP routes, for CI labs (LAVA) that drive power through them:
//   GET /power/control/on|off|reboot?hostname=H&port=N[&delay=S]   or  ?alias=A
// H is a module as the API names it (ID, MAC, stored name, ADDRESS:PORT) or its address; N the
// channel, 1 or 2; an alias stands for both ([pdudaemon-aliases]). on and off are the channel's
// power state in its mode, reboot its power cycle with `delay` seconds off (pdudaemon's 5 when
// not given; otherwise as every front-end takes them, ParseResetSeconds).
// Unlike pdudaemon, the answer waits for the module: 200 "OK - accepted request" only once it
// has acknowledged (a reboot: its restore), anything else 500 "Invalid request" with the reason
// in the service's log. These are GET routes that change state, as pdudaemon's are: the access
// check in front of them treats them as control.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "fleet/FleetApi.h"
#include "http/HttpServer.h"

struct TPduAlias {
  std::string Module;
  int Channel = 1;  // 1 or 2
  friend bool operator==(const TPduAlias&, const TPduAlias&) = default;
};

class TPduRoutes {
 public:
  static constexpr char PREFIX[] = "/power/control/";
  static constexpr int DEFAULT_DELAY = 5;  // pdudaemon's

  using TLog = std::function<void(const std::string& line)>;

  TPduRoutes(TFleetApi& fleet, std::map<std::string, TPduAlias> aliases, TLog log);

  // Answers every request: these routes are the whole of their listener.
  void Handle(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange);

 private:
  // Refuses with 500 and logs why.
  void Fail(const std::shared_ptr<THttpExchange>& exchange, const std::string& what,
            const std::string& why);

  TFleetApi& FFleet;
  std::map<std::string, TPduAlias> FAliases;
  TLog FLog;
};
