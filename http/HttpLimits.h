// What one HTTP listener allows its clients, so that no client takes all of the service's
// connections or memory. A TCP listener takes the defaults:
// - connections at once from one client address: one more is closed as soon as it is accepted
//   (behind a reverse proxy every client is the proxy, whose own limits then apply);
// - event streams at once, from all clients (the window's loans are not counted): one more is
//   answered 503;
// - a stream's data that its client has not taken yet: past this the stream is closed;
// - a request's headers, complete within HeadersMs of the connection's start or of the answer
//   before: else the connection is closed, however slowly they trickle in.
// A body over THttpServer::MAX_BODY is refused: over TCP before it is read (413 when its length
// is announced; chunks that grow past it close the connection), on the Unix socket after.
#pragma once

#include <cstddef>
#include <cstdint>

struct THttpLimits {
  unsigned PerAddress = 32;            // 0: any number
  unsigned EventStreams = 64;          // 0: any number
  size_t StreamBacklog = 1024 * 1024;  // bytes
  int64_t HeadersMs = 10000;

  // The Unix socket's: its clients are this machine's members of group twinlink, with no
  // address to tell them apart; only a stuck client's bounds apply (backlog, headers).
  static THttpLimits Local() {
    THttpLimits limits;
    limits.PerAddress = 0;
    limits.EventStreams = 0;
    return limits;
  }
};
