// Whom the simulator may answer. It runs in the project's own network namespaces; should it be
// started on a machine's real network, it answers loopback peers only, so that nothing it sends
// can reach another host.
#pragma once

#include <netinet/in.h>

// True when this process runs in a network namespace of its own: one that differs from the
// first process's, one the test harness entered (TWINLINK_TEST_OUTER_NETNS names the one it
// left), or one made with `ip netns add` (named under /run/netns).
bool InOwnNetworkNamespace();

// Loopback peers always; others only inside an own namespace.
bool MayAnswer(const sockaddr_in& peer, bool ownNamespace);
