// Test binaries run in a private network namespace with only loopback up, so that nothing a
// test does (the start-up search broadcasts to 255.255.255.255) can leave the machine.
#pragma once

// True when this process's network namespace is not the one the machine's first process uses.
bool InPrivateNetwork();

// Called first thing in main: when still in the machine's own namespace, re-executes the binary
// under `unshare --net` with loopback brought up. Returns only when no re-exec happened (already
// private, disabled with TWINLINK_TEST_NO_UNSHARE=1, or unshare unavailable).
void EnterPrivateNetwork(int argc, char** argv);

// For tests that broadcast: skips the test (GTEST_SKIP) with a message unless private.
#define REQUIRE_PRIVATE_NETWORK()                                                     \
  do {                                                                                \
    if (!InPrivateNetwork())                                                          \
      GTEST_SKIP() << "needs a private network namespace (unshare -n) to broadcast; " \
                      "refusing to touch the real network";                           \
  } while (0)
