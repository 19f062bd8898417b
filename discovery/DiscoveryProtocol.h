// The discovery datagrams without a socket: the search request's bytes, and the table of
// replies of the current search with the rules that accept, drop and hand out its records.
// TUdpSetup holds one table under its lock; tests and the fuzzer drive it directly.
//
// The table lists each MAC once, as its first reply names it (the window's list). A later reply
// with a MAC already listed that names another address or port, or comes from another sender, is
// no new module: it is kept apart as a repeat, for those who check where a MAC answers and who
// sent the word (the fleet, twinlinkctl).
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
  std::array<uint8_t, 16> Sender{};  // the sender's sockaddr_in as received
};

// A record's texts: "02:54:4C:01:A0:00", the address it names, its port, and the address the
// datagram came from ("0.0.0.0" when none was given).
std::string RecordMacText(const TDeviceRecord& record);
std::string RecordIpText(const TDeviceRecord& record);
uint16_t RecordPort(const TDeviceRecord& record);
std::string RecordSenderText(const TDeviceRecord& record);

using TSearchRequest = std::array<uint8_t, SEARCH_REQUEST_SIZE>;

// Six 0xFF, "IIIIMMMMFFFFWWWWUC12345678", MAKER_MARK; no terminating zero.
void BuildSearchRequest(uint8_t* buffer);  // writes SEARCH_REQUEST_SIZE bytes
TSearchRequest SearchRequest();

class TDeviceTable {
 public:
  // A new search: the old records stay in their slots but are no longer counted.
  void Reset();

  // One received datagram. Returns true when it became record FCount - 1 (a new module); a
  // repeat (see above) is kept apart, up to MAX_DEVICES a search, and gives false.
  bool Accept(const uint8_t* data, size_t size, const std::array<uint8_t, 16>& sender = {});

  // The next record not yet handed out in this search, or -1.
  int NextDevice();
  // The next repeat not yet handed out in this search, or -1.
  int NextRepeat();

  // Indices outside 0..MAX_DEVICES - 1 give "" and 0.
  std::string MacText(int index) const;
  std::string IpText(int index) const;
  uint16_t DevicePort(int index) const;

  int Count() const { return FCount; }
  int Cursor() const { return FCursor; }
  const TDeviceRecord& Record(int index) const { return FRecords[index]; }
  int RepeatCount() const { return FRepeatCount; }
  const TDeviceRecord& Repeat(int index) const { return FRepeats[index]; }

 private:
  void KeepRepeat(const TDeviceRecord& first, const uint8_t* data, size_t size,
                  const std::array<uint8_t, 16>& sender);

  std::array<TDeviceRecord, MAX_DEVICES> FRecords{};
  int FCount = 0;
  int FCursor = 0;
  std::array<TDeviceRecord, MAX_DEVICES> FRepeats{};
  int FRepeatCount = 0;
  int FRepeatCursor = 0;
};
