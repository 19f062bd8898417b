/*
 * Checks the discovery wire format and the device table that collects the replies to one search.
 * Reply builds a 48-byte answer with the MAC in bytes 0..5, the IPv4 address in 6..9 and the port
 * in 30..31, most significant byte first. Each test feeds such bytes to TDeviceTable::Accept,
 * which lists a reply only if its size and MAC fit the maker's block. A MAC that is already listed
 * is refused, though some repeats go to a separate repeat list. NextDevice and NextRepeat hand out
 * each index once, and Reset starts a new search by emptying both lists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "discovery/DiscoveryProtocol.h"

namespace {
using TBytes = std::vector<uint8_t>;

// A 48-byte reply from a module of the maker's block.
TBytes Reply(uint8_t macLow, std::array<uint8_t, 4> ip = {10, 0, 0, 7}, uint16_t port = 23) {
  // Bytes not set below stay 0x5A, so a field read from the wrong offset shows a non-zero value.
  TBytes r(48, 0x5A);
  // Bytes 0..4 lie inside the block, so every Reply is accepted unless a test changes them; macLow
  // varies only byte 5.
  const uint8_t mac[6] = {0x02, 0x54, 0x4C, 0x01, 0xA0, macLow};
  std::memcpy(r.data(), mac, 6);
  std::memcpy(r.data() + 6, ip.data(), 4);
  // Port 0x1234 puts 0x12 in byte 30 and 0x34 in byte 31.
  r[30] = static_cast<uint8_t>(port >> 8);
  r[31] = static_cast<uint8_t>(port);
  return r;
}

// Keeps the first size bytes; size must not be larger than bytes.size().
TBytes Prefix(const TBytes& bytes, size_t size) {
  return TBytes(bytes.begin(), bytes.begin() + size);
}

// This form passes no sender; the tests that need one call the three-argument Accept directly.
bool Accept(TDeviceTable& table, const TBytes& bytes) {
  return table.Accept(bytes.data(), bytes.size());
}
}  // namespace

TEST(DiscoveryProtocol, SearchRequestBytes) {
  const uint8_t expected[48] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'I', 'I', 'I', 'I', 'M', 'M',
                                'M',  'M',  'F',  'F',  'F',  'F',  'W', 'W', 'W', 'W', 'U', 'C',
                                '1',  '2',  '3',  '4',  '5',  '6',  '7', '8', '(', 'c', ')', 'T',
                                'w',  'i',  'n',  'l',  'i',  'n',  'k', ' ', 'L', 't', 'd', '.'};
  const TSearchRequest request = SearchRequest();
  // The request is compared whole, so a change in any of its 48 bytes fails here.
  ASSERT_EQ(request.size(), 48u);
  EXPECT_EQ(0, std::memcmp(request.data(), expected, 48));
  // The last 16 bytes of the request are MAKER_MARK.
  EXPECT_EQ(0, std::memcmp(request.data() + 32, MAKER_MARK, 16));
  EXPECT_FALSE(InMakerAddressBlock(request.data()));  // our own request never lists itself
}

TEST(DiscoveryProtocol, AcceptsByBlockAndSize) {
  struct TCase {
    const char* Name;
    TBytes Bytes;
    bool Accepted;
  };
  // Each copy breaks one check: byte 2 of the prefix, byte 3, or byte 4 just above 0xAF.
  TBytes outsidePrefix = Reply(1), outsideByte3 = Reply(1), outsideByte4 = Reply(1);
  outsidePrefix[2] = 0x4D;
  outsideByte3[3] = 0x02;
  outsideByte4[4] = 0xB0;
  // 0xA0 and 0xAF are the two ends of the range accepted in byte 4.
  TBytes lowEdge = Reply(1), highEdge = Reply(1);
  lowEdge[4] = 0xA0;
  highEdge[4] = 0xAF;
  // Sizes 32 through 48 are accepted, and 32 bytes still hold the port in bytes 30 and 31; 31
  // bytes or fewer and 49 or more are refused.
  const std::vector<TCase> cases = {
      {"48 bytes", Reply(1), true},
      {"32 bytes", Prefix(Reply(1), 32), true},
      {"31 bytes", Prefix(Reply(1), 31), false},
      {"6 bytes", Prefix(Reply(1), 6), false},
      {"empty", TBytes{}, false},
      {"49 bytes",
       [] {
         TBytes r = Reply(1);
         r.push_back(0);
         return r;
       }(),
       false},
      {"64 bytes",
       [] {
         TBytes r = Reply(1);
         r.resize(64);
         return r;
       }(),
       false},
      {"100 bytes",
       [] {
         TBytes r = Reply(1);
         r.resize(100);
         return r;
       }(),
       false},
      {"vendor prefix outside", outsidePrefix, false},
      {"byte 3 outside", outsideByte3, false},
      {"byte 4 outside", outsideByte4, false},
      {"byte 4 lowest", lowEdge, true},
      {"byte 4 highest", highEdge, true},
      {"search request",
       [] {
         const TSearchRequest q = SearchRequest();
         return TBytes(q.begin(), q.end());
       }(),
       false},
  };
  for (const TCase& c : cases) {
    // A fresh table per case, so Count is 1 exactly when that one reply was listed.
    TDeviceTable table;
    EXPECT_EQ(Accept(table, c.Bytes), c.Accepted) << c.Name;
    EXPECT_EQ(table.Count(), c.Accepted ? 1 : 0) << c.Name;
  }
}

TEST(DiscoveryProtocol, RejectedCandidateIsOverwrittenByTheNext) {
  TDeviceTable table;
  TBytes outside = Reply(9);
  // Byte 0 no longer matches the prefix, so this reply takes no slot and the next accepted reply
  // becomes record 0.
  outside[0] = 0x00;
  EXPECT_FALSE(Accept(table, outside));
  EXPECT_TRUE(Accept(table, Reply(2)));
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.MacText(0), "02:54:4C:01:A0:02");
}

TEST(DiscoveryProtocol, DuplicatesAreDroppedByHardwareAddress) {
  TDeviceTable table;
  EXPECT_TRUE(Accept(table, Reply(1, {10, 0, 0, 1})));
  EXPECT_TRUE(Accept(table, Reply(2, {10, 0, 0, 2})));
  // The same module heard again, as through a second network card: the first reply stays.
  const TBytes again = Reply(1, {10, 0, 0, 9});
  // The same MAC with another address and a sender is refused as a device, and the listed record
  // keeps 10.0.0.1.
  EXPECT_FALSE(table.Accept(again.data(), again.size(), {2, 0, 0x27, 0x0F, 10, 0, 0, 9}));
  EXPECT_FALSE(Accept(table, Reply(2)));
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.IpText(0), "10.0.0.1");
  // The record accepted through the two-argument form has an empty sender field.
  EXPECT_EQ(table.Record(0).Sender, (std::array<uint8_t, 16>{}));
  // A new search lists it again.
  table.Reset();
  // After Reset the MAC ending 02 is new again and takes slot 0 with its new address.
  EXPECT_TRUE(Accept(table, Reply(2, {10, 0, 0, 3})));
  EXPECT_EQ(table.IpText(0), "10.0.0.3");
}

// Each MAC is listed once; what names another place or comes from another sender is kept apart,
// once, for those who check where a MAC answers. The same word again (a module that heard the
// search twice) is dropped.
TEST(DiscoveryProtocol, RepeatsOfAMacFromElsewhereAreKeptApartOnce) {
  // Builds the sender that RecordSenderText reads as 10.0.0.last, as checked for 7 below.
  const auto from = [](uint8_t last) {
    return std::array<uint8_t, 16>{2, 0, 0x27, 0x0F, 10, 0, 0, last};
  };
  const TBytes home = Reply(1, {10, 0, 0, 1}), elsewhere = Reply(1, {10, 0, 0, 9});
  const TBytes otherPort = Reply(1, {10, 0, 0, 1}, 24);
  TDeviceTable table;
  // This first reply becomes the listed record; every row after it returns false from Accept.
  EXPECT_TRUE(table.Accept(home.data(), home.size(), from(1)));
  struct TRow {
    const char* Name;
    TBytes Bytes;
    uint8_t Sender;
    bool Kept;
  };
  // The rows run in order on one table, so 'that again' is dropped only because 'another address'
  // was kept just before it.
  for (const TRow& row :
       {TRow{"the same word again", home, 1, false}, TRow{"from another sender", home, 7, true},
        TRow{"another address", elsewhere, 9, true}, TRow{"that again", elsewhere, 9, false},
        TRow{"another port", otherPort, 1, true}}) {
    SCOPED_TRACE(row.Name);
    const int before = table.RepeatCount();
    EXPECT_FALSE(table.Accept(row.Bytes.data(), row.Bytes.size(), from(row.Sender)));
    // RepeatCount grows by one only for rows that are kept, three of the five.
    EXPECT_EQ(table.RepeatCount(), before + (row.Kept ? 1 : 0));
  }
  EXPECT_EQ(table.Count(), 1);
  ASSERT_EQ(table.NextRepeat(), 0);
  EXPECT_EQ(RecordSenderText(table.Repeat(0)), "10.0.0.7");
  EXPECT_EQ(RecordIpText(table.Repeat(0)), "10.0.0.1");
  EXPECT_EQ(table.NextRepeat(), 1);
  EXPECT_EQ(RecordMacText(table.Repeat(1)), "02:54:4C:01:A0:01");
  EXPECT_EQ(RecordIpText(table.Repeat(1)), "10.0.0.9");
  EXPECT_EQ(table.NextRepeat(), 2);
  EXPECT_EQ(RecordPort(table.Repeat(2)), 24);
  EXPECT_EQ(table.NextRepeat(), -1);
  // The listed record keeps the sender of the first reply.
  EXPECT_EQ(RecordSenderText(table.Record(0)), "10.0.0.1");
  table.Reset();
  EXPECT_EQ(table.RepeatCount(), 0);
  EXPECT_EQ(table.NextRepeat(), -1);
}

TEST(DiscoveryProtocol, SixtyFifthModuleIsDroppedAndTableKeepsWorking) {
  TDeviceTable table;
  for (int i = 0; i < MAX_DEVICES; ++i) {
    TBytes r = Reply(static_cast<uint8_t>(i));
    // Byte 4 is 0xA0 plus the high nibble of i and byte 5 is i, so every MAC is distinct and in
    // the block; i = 63 gives A3:3F, as checked below.
    r[4] = static_cast<uint8_t>(0xA0 | (i >> 4));
    r[5] = static_cast<uint8_t>(i);
    ASSERT_TRUE(Accept(table, r)) << i;
  }
  TBytes extra = Reply(0xFF);
  extra[4] = 0xAF;
  // The table is full at MAX_DEVICES, so a valid new MAC is refused and the count stays the same.
  EXPECT_FALSE(Accept(table, extra));
  EXPECT_EQ(table.Count(), MAX_DEVICES);
  for (int i = 0; i < MAX_DEVICES; ++i) EXPECT_EQ(table.NextDevice(), i);
  EXPECT_EQ(table.NextDevice(), -1);
  EXPECT_EQ(table.MacText(63), "02:54:4C:01:A3:3F");
  table.Reset();
  // Reset frees every slot, so the refused MAC now fits as record 0.
  EXPECT_TRUE(Accept(table, extra));
  EXPECT_EQ(table.NextDevice(), 0);
  EXPECT_EQ(table.MacText(0), "02:54:4C:01:AF:FF");
}

TEST(DiscoveryProtocol, RecordTexts) {
  struct TCase {
    std::array<uint8_t, 4> Ip;
    uint16_t Port;
    const char* IpText;
  };
  // The all-zero and all-255 addresses check that each octet prints in full, and port 0x0100
  // checks byte order: 1 goes in byte 30 and 0 in byte 31.
  const std::vector<TCase> cases = {
      {{192, 168, 1, 10}, 23, "192.168.1.10"},
      {{10, 0, 0, 2}, 0x1F90, "10.0.0.2"},
      {{0, 0, 0, 0}, 0, "0.0.0.0"},
      {{255, 255, 255, 255}, 0xFFFF, "255.255.255.255"},
      {{1, 20, 3, 100}, 0x0100, "1.20.3.100"},
  };
  for (const TCase& c : cases) {
    TDeviceTable table;
    ASSERT_TRUE(Accept(table, Reply(0x01, c.Ip, c.Port)));
    EXPECT_EQ(table.MacText(0), "02:54:4C:01:A0:01");
    EXPECT_EQ(table.IpText(0), c.IpText);
    EXPECT_EQ(table.DevicePort(0), c.Port) << c.IpText;
  }
  TBytes r = Reply(0xEF);
  r[30] = 0x12;
  r[31] = 0x34;
  TDeviceTable table;
  ASSERT_TRUE(Accept(table, r));
  EXPECT_EQ(table.DevicePort(0), 0x1234);  // most significant byte first
  EXPECT_EQ(table.MacText(0), "02:54:4C:01:A0:EF");
}

TEST(DiscoveryProtocol, IndicesOutsideTheTableReadNothing) {
  TDeviceTable table;
  ASSERT_TRUE(Accept(table, Reply(1)));
  // -1 and -128 fall below the table, and 64, 127 and 1000 lie past the last index 63; each reads
  // empty text and port 0.
  for (int index : {-1, -128, 64, 127, 1000}) {
    EXPECT_EQ(table.MacText(index), "") << index;
    EXPECT_EQ(table.IpText(index), "") << index;
    EXPECT_EQ(table.DevicePort(index), 0) << index;
  }
}

TEST(DiscoveryProtocol, NextDeviceHandsOutEachRecordOncePerSearch) {
  TDeviceTable table;
  EXPECT_EQ(table.NextDevice(), -1);
  ASSERT_TRUE(Accept(table, Reply(1)));
  ASSERT_TRUE(Accept(table, Reply(2)));
  EXPECT_EQ(table.NextDevice(), 0);
  EXPECT_EQ(table.NextDevice(), 1);
  EXPECT_EQ(table.NextDevice(), -1);
  // A record accepted after the list ran out is still handed out, at the next index, 2.
  ASSERT_TRUE(Accept(table, Reply(3)));
  EXPECT_EQ(table.NextDevice(), 2);

  table.Reset();
  EXPECT_EQ(table.NextDevice(), -1);
  // Asking again after -1 still gives -1 until a reply is accepted.
  EXPECT_EQ(table.NextDevice(), -1);
  ASSERT_TRUE(Accept(table, Reply(3)));
  EXPECT_EQ(table.NextDevice(), 0);
  EXPECT_EQ(table.MacText(0), "02:54:4C:01:A0:03");
  EXPECT_EQ(table.NextDevice(), -1);
}

TEST(DiscoveryProtocol, ShortReplyKeepsTheSlotsTail) {
  // Bytes past a 32..47-byte reply are never read as fields, whatever the slot held.
  TDeviceTable table;
  TBytes longer = Reply(1);
  // This 48-byte reply fills the whole slot before Reset.
  ASSERT_TRUE(Accept(table, longer));
  table.Reset();
  const TBytes shorter = Prefix(Reply(2, {10, 1, 2, 3}, 80), 32);
  ASSERT_TRUE(Accept(table, shorter));
  // The IP and the port lie within the first 32 bytes, so both come from the short reply.
  EXPECT_EQ(table.IpText(0), "10.1.2.3");
  EXPECT_EQ(table.DevicePort(0), 80);
}
