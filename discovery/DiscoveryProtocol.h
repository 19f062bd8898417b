// The discovery datagrams without a socket: the search request's bytes, and the table of
// replies of the current search with the rules that accept, drop and hand out its records.
// TUdpSetup holds one table under its lock; tests and the fuzzer drive it directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/MakerIdentity.h"

constexpr int MAX_DEVICES = 64;
// Replies shorter than this lack the port at offset 30..31 and would show stale bytes.
constexpr size_t MIN_REPLY_SIZE = 32;

struct TDeviceRecord {
  std::array<uint8_t, MAX_REPLY_SIZE> Reply{};
  std::array<uint8_t, 16> Sender{};  // the sender's sockaddr_in as received; never read
};

using TSearchRequest = std::array<uint8_t, SEARCH_REQUEST_SIZE>;

// Six 0xFF, "IIIIMMMMFFFFWWWWUC12345678", MAKER_MARK; no terminating zero.
void BuildSearchRequest(uint8_t* buffer);  // writes SEARCH_REQUEST_SIZE bytes
TSearchRequest SearchRequest();

class TDeviceTable {
 public:
  // A new search: the old records stay in their slots but are no longer counted.
  void Reset();

  // One received datagram. Returns true when it became record FCount - 1 (a new module).
  bool Accept(const uint8_t* data, size_t size, const std::array<uint8_t, 16>& sender = {});

  // The next record not yet handed out in this search, or -1.
  int NextDevice();

  // Indices outside 0..MAX_DEVICES - 1 give "" and 0.
  std::string MacText(int index) const;
  std::string IpText(int index) const;
  uint16_t DevicePort(int index) const;

  int Count() const { return FCount; }
  int Cursor() const { return FCursor; }
  const TDeviceRecord& Record(int index) const { return FRecords[index]; }

 private:
  std::array<TDeviceRecord, MAX_DEVICES> FRecords{};
  int FCount = 0;
  int FCursor = 0;
};
