#include "discovery/DiscoveryProtocol.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr char SEARCH_TEXT[] = "IIIIMMMMFFFFWWWWUC12345678";
constexpr size_t MAC_SIZE = 6;
constexpr size_t IP_OFFSET = 6;
constexpr size_t PORT_OFFSET = 30;
static_assert(MAC_SIZE + sizeof(SEARCH_TEXT) - 1 + sizeof(MAKER_MARK) - 1 == SEARCH_REQUEST_SIZE);

bool InRange(int index) {
  return index >= 0 && index < MAX_DEVICES;
}
}  // namespace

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
  FCount = 0;
  FCursor = 0;
}

bool TDeviceTable::Accept(const uint8_t* data, size_t size, const std::array<uint8_t, 16>& sender) {
  if (size < MIN_REPLY_SIZE || size > MAX_REPLY_SIZE) return false;
  for (int i = 0; i < FCount; ++i)
    if (std::memcmp(FRecords[i].Reply.data(), data, MAC_SIZE) == 0) return false;
  // A full table keeps the modules it has; the table is never written past its end.
  if (FCount >= MAX_DEVICES) return false;
  TDeviceRecord& slot = FRecords[FCount];
  std::memcpy(slot.Reply.data(), data, size);
  slot.Sender = sender;
  if (!InMakerAddressBlock(slot.Reply.data())) return false;
  ++FCount;
  return true;
}

int TDeviceTable::NextDevice() {
  if (FCount > FCursor) return FCursor++;
  return -1;
}

std::string TDeviceTable::MacText(int index) const {
  if (!InRange(index)) return {};
  const uint8_t* b = FRecords[index].Reply.data();
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return text;
}

std::string TDeviceTable::IpText(int index) const {
  if (!InRange(index)) return {};
  const uint8_t* b = FRecords[index].Reply.data() + IP_OFFSET;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

uint16_t TDeviceTable::DevicePort(int index) const {
  if (!InRange(index)) return 0;
  const uint8_t* b = FRecords[index].Reply.data() + PORT_OFFSET;
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}
