// twinlinkctl token: the control token that the service made for its HTTP listener, fetched over
// its API socket, which only members of group twinlink may open; printed alone on a line (or as
// {"name", "token"} with --json) for curl, a browser or a CI runner. Exit 0 printed, 1 no answer,
// 3 no service runs, its socket may not be opened, or it hands out no token (its tokens are its
// administrator's, or it asks for none).
#pragma once

#include "cli/CliOptions.h"
#include "client/ServiceClient.h"

// service: none when no service runs.
int RunToken(const TCliOptions& options, const TServiceClient* service);
