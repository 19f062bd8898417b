/*
 * Builds the search request's bytes and keeps one search's replies in a fixed table, reading each
 * record's MAC, address and port straight from its reply bytes. Accept sees each datagram: a MAC
 * not yet listed takes the next slot if there is room and the reply passes InMakerAddressBlock,
 * while a MAC already listed goes to KeepRepeat. NextDevice and NextRepeat hand out each index
 * once per search, until Reset sets counts and cursors back to zero.
 */
#include "discovery/DiscoveryProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {
constexpr char SEARCH_TEXT[] = "IIIIMMMMFFFFWWWWUC12345678";
constexpr size_t MAC_SIZE = 6;
// A reply starts with the module's MAC in bytes 0..5, and the address it names fills bytes 6..9.
constexpr size_t IP_OFFSET = 6;
// The port is in bytes 30..31, high byte first.
constexpr size_t PORT_OFFSET = 30;
constexpr size_t SENDER_ADDRESS_OFFSET = offsetof(sockaddr_in, sin_addr);
static_assert(sizeof(sockaddr_in) == sizeof(TDeviceRecord::Sender));
// The request is the MAC, the search text and the mark, with neither terminating zero sent.
static_assert(MAC_SIZE + sizeof(SEARCH_TEXT) - 1 + sizeof(MAKER_MARK) - 1 == SEARCH_REQUEST_SIZE);

bool InRange(int index) {
  return index >= 0 && index < MAX_DEVICES;
}

// The same place (address and port named) from the same sender.
bool SameWord(const uint8_t* reply, const std::array<uint8_t, 16>& sender,
              const TDeviceRecord& record) {
  // The sender's port is not compared, only its address.
  return std::memcmp(reply + IP_OFFSET, record.Reply.data() + IP_OFFSET, 4) == 0 &&
         std::memcmp(reply + PORT_OFFSET, record.Reply.data() + PORT_OFFSET, 2) == 0 &&
         std::memcmp(sender.data() + SENDER_ADDRESS_OFFSET,
                     record.Sender.data() + SENDER_ADDRESS_OFFSET, 4) == 0;
}
}  // namespace

std::string RecordMacText(const TDeviceRecord& record) {
  const uint8_t* b = record.Reply.data();
  // Holds 17 characters and the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return text;
}

std::string RecordIpText(const TDeviceRecord& record) {
  const uint8_t* b = record.Reply.data() + IP_OFFSET;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

uint16_t RecordPort(const TDeviceRecord& record) {
  const uint8_t* b = record.Reply.data() + PORT_OFFSET;
  // Bytes 0x1F 0x90 give 0x1F90, which is 8080.
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

std::string RecordSenderText(const TDeviceRecord& record) {
  in_addr address{};
  std::memcpy(&address, record.Sender.data() + SENDER_ADDRESS_OFFSET, sizeof address);
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void BuildSearchRequest(uint8_t* buffer) {
  std::memset(buffer, 0xFF, MAC_SIZE);
  std::memcpy(buffer + MAC_SIZE, SEARCH_TEXT, sizeof(SEARCH_TEXT) - 1);
  std::memcpy(buffer + MAC_SIZE + sizeof(SEARCH_TEXT) - 1, MAKER_MARK, sizeof(MAKER_MARK) - 1);
}

TSearchRequest SearchRequest() {
  TSearchRequest request{};
  BuildSearchRequest(request.data());
  return request;
}

void TDeviceTable::Reset() {
  // Slots keep their bytes and are simply overwritten by the next search.
  FCount = 0;
  FCursor = 0;
  FRepeatCount = 0;
  FRepeatCursor = 0;
}

bool TDeviceTable::Accept(const uint8_t* data, size_t size, const std::array<uint8_t, 16>& sender) {
  // Shorter replies lack the port, and longer ones would not fit in Reply.
  if (size < MIN_REPLY_SIZE || size > MAX_REPLY_SIZE) return false;
  for (int i = 0; i < FCount; ++i)
    if (std::memcmp(FRecords[i].Reply.data(), data, MAC_SIZE) == 0) {
      KeepRepeat(FRecords[i], data, size, sender);
      return false;
    }
  // A full table keeps the modules it has; the table is never written past its end.
  if (FCount >= MAX_DEVICES) return false;
  TDeviceRecord& slot = FRecords[FCount];
  std::memcpy(slot.Reply.data(), data, size);
  slot.Sender = sender;
  // A rejected reply leaves FCount unchanged, so the next new reply overwrites this slot.
  if (!InMakerAddressBlock(slot.Reply.data())) return false;
  ++FCount;
  return true;
}

// A module that hears the search more than once (a limited and a directed broadcast) answers
// each alike: only what names another place or comes from elsewhere is kept.
void TDeviceTable::KeepRepeat(const TDeviceRecord& first, const uint8_t* data, size_t size,
                              const std::array<uint8_t, 16>& sender) {
  // A reply that repeats its first record's word adds nothing, and a full repeat table keeps what
  // it has.
  if (SameWord(data, sender, first) || FRepeatCount >= MAX_DEVICES) return;
  for (int i = 0; i < FRepeatCount; ++i)
    if (std::memcmp(FRepeats[i].Reply.data(), data, MAC_SIZE) == 0 &&
        SameWord(data, sender, FRepeats[i]))
      return;
  TDeviceRecord& slot = FRepeats[FRepeatCount++];
  std::memcpy(slot.Reply.data(), data, size);
  slot.Sender = sender;
}

int TDeviceTable::NextDevice() {
  // With Count 2 and Cursor 0, calls return 0, then 1, then -1.
  if (FCount > FCursor) return FCursor++;
  return -1;
}

int TDeviceTable::NextRepeat() {
  if (FRepeatCount > FRepeatCursor) return FRepeatCursor++;
  return -1;
}

std::string TDeviceTable::MacText(int index) const {
  // Bounds come from the array, not FCount, so an index past Count reads a slot's old or zero
  // bytes.
  return InRange(index) ? RecordMacText(FRecords[index]) : std::string();
}

std::string TDeviceTable::IpText(int index) const {
  return InRange(index) ? RecordIpText(FRecords[index]) : std::string();
}

uint16_t TDeviceTable::DevicePort(int index) const {
  return InRange(index) ? RecordPort(FRecords[index]) : 0;
}
