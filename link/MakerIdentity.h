// The maker's identity on the network, shared by the program and the simulated module: the
// hardware-address block its modules answer from, and the mark its search requests carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// 36 fixed bits: vendor prefix 02:54:4C, byte 3 = 0x01, upper four bits of byte 4 = 0xA.
struct TMakerAddressBlock {
  std::array<uint8_t, 4> Prefix;  // bytes 0 to 3
  uint8_t Byte4High;              // upper four bits of byte 4
};
constexpr TMakerAddressBlock MAKER_ADDRESS_BLOCK{{0x02, 0x54, 0x4C, 0x01}, 0xA0};

// Sixteen ASCII characters, no terminating zero on the wire.
constexpr char MAKER_MARK[] = "(c)Twinlink Ltd.";
static_assert(sizeof(MAKER_MARK) - 1 == 16);

// True when the first five bytes of a hardware address lie in the maker's block.
constexpr bool InMakerAddressBlock(const uint8_t* mac) {
  for (size_t i = 0; i < MAKER_ADDRESS_BLOCK.Prefix.size(); ++i)
    if (mac[i] != MAKER_ADDRESS_BLOCK.Prefix[i]) return false;
  return (mac[4] & 0xF0) == MAKER_ADDRESS_BLOCK.Byte4High;
}

constexpr uint16_t DISCOVERY_PORT = 9999;
constexpr uint16_t LOWEST_LOCAL_PORT = 9900;
constexpr size_t SEARCH_REQUEST_SIZE = 48;
constexpr size_t MAX_REPLY_SIZE = 48;
