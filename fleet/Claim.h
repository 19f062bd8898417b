// A module's owner among several services on one broker, as its claim says: the instance that
// holds the module's connection, and a counter one above the highest seen for that module. Of
// two claims the higher counter wins, on equal counters the lower instance name (bytes), so
// that every instance picks the same owner from the same messages. No clock: a claim is later
// only because its maker had seen the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TClaim {
  std::string Instance;
  uint64_t Counter = 0;  // 0: no claim seen

  bool Empty() const { return Counter == 0; }
  friend bool operator==(const TClaim&, const TClaim&) = default;
};

// Whether claim wins over other; any claim wins over none, none over nothing.
bool Wins(const TClaim& claim, const TClaim& other);
// The later of two claims.
const TClaim& Later(const TClaim& claim, const TClaim& other);
// The claim instance makes over the highest claim it has seen for the module (or none).
TClaim NextClaim(const TClaim& highest, const std::string& instance);

// {"instance": NAME, "counter": N}, as retained at PREFIX/ID/owner.
std::string ClaimJson(const TClaim& claim);
// Nothing for what is not a claim: not that object, no instance, a counter that is not a whole
// number from 1 to 2^53. An empty payload (the broker's forgotten topic) is no claim either.
std::optional<TClaim> ParseClaim(const std::string& payload);
