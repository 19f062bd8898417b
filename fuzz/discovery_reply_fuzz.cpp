// Feeds a run of datagrams to the reply table and checks what it keeps. Input: a sequence of
// chunks, each a length byte and that many bytes (a length of 0xFF starts a new search, 0xFE
// asks NextDevice, 0xFD NextRepeat); a truncated last chunk is fed as it is. The sender of each
// datagram is taken from its first bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "discovery/DiscoveryProtocol.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckTable(const TDeviceTable& table) {
  Check(table.Count() >= 0 && table.Count() <= MAX_DEVICES);
  Check(table.Cursor() >= 0 && table.Cursor() <= table.Count());
  for (int i = 0; i < table.Count(); ++i) {
    Check(InMakerAddressBlock(table.Record(i).Reply.data()));
    for (int j = 0; j < i; ++j)
      Check(std::memcmp(table.Record(i).Reply.data(), table.Record(j).Reply.data(), 6) != 0);
  }
  // Every repeat repeats a MAC listed in this search.
  Check(table.RepeatCount() >= 0 && table.RepeatCount() <= MAX_DEVICES);
  for (int i = 0; i < table.RepeatCount(); ++i) {
    bool listed = false;
    for (int j = 0; j < table.Count(); ++j)
      listed =
          listed || std::memcmp(table.Repeat(i).Reply.data(), table.Record(j).Reply.data(), 6) == 0;
    Check(listed);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDeviceTable table;
  size_t at = 0;
  while (at < size) {
    const size_t length = data[at++];
    if (length == 0xFF) {
      table.Reset();
      Check(table.NextDevice() == -1);
    } else if (length == 0xFE) {
      const int before = table.Cursor();
      const int next = table.NextDevice();
      Check(next == (before < table.Count() ? before : -1));
      if (next >= 0) {
        Check(table.MacText(next).size() == 17);
        const std::string ip = table.IpText(next);
        Check(ip.size() >= 7 && ip.size() <= 15);
      }
    } else if (length == 0xFD) {
      const int next = table.NextRepeat();
      Check(next < table.RepeatCount());
      if (next >= 0) {
        Check(RecordMacText(table.Repeat(next)).size() == 17);
        const std::string sender = RecordSenderText(table.Repeat(next));
        Check(sender.size() >= 7 && sender.size() <= 15);
      }
    } else {
      const size_t take = length < size - at ? length : size - at;
      const int before = table.Count();
      std::array<uint8_t, 16> sender{};
      std::memcpy(sender.data(), data + at, take < sender.size() ? take : sender.size());
      const bool accepted = table.Accept(data + at, take, sender);
      Check(table.Count() == before + (accepted ? 1 : 0));
      Check(!accepted || (take >= MIN_REPLY_SIZE && take <= MAX_REPLY_SIZE));
      if (accepted) Check(std::memcmp(table.Record(before).Reply.data(), data + at, take) == 0);
      at += take;
    }
    CheckTable(table);
  }
  // Every index a caller could pass as a signed byte reads inside the table.
  for (int index = -128; index < 128; ++index) {
    const bool inside = index >= 0 && index < MAX_DEVICES;
    Check(table.MacText(index).empty() != inside);
    Check(table.IpText(index).empty() != inside);
    if (!inside) Check(table.DevicePort(index) == 0);
  }
  return 0;
}
