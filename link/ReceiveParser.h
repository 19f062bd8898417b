// Sorts what a module sends into acknowledge frames and identification banners. Bytes in,
// calls out: the parser never touches a socket. One Feed is one read of the socket.
//
// A read that starts with IAC is walked as Telnet commands; any other read is tested as a
// banner. The one thing kept between reads is an incomplete trailing sub-negotiation, or a lone
// trailing IAC (at most one frame's worth, MAX_KEPT bytes), which the next read completes: TCP
// may split a frame anywhere. While bytes are kept, the next read continues them and is walked
// as commands, unless it cannot be their continuation (it opens a new sub-negotiation, or it
// starts with the banner's tag): then the kept fragment is dropped and the read taken as new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class TReceiveSink {
 public:
  virtual ~TReceiveSink() = default;
  // One acknowledge frame's pin byte.
  virtual void Acknowledged(uint8_t pins) = 0;
  // A banner: the two characters at bytes 32 and 33, not yet converted.
  virtual void BannerReceived(std::string_view codeDigits) = 0;
};

class TReceiveParser {
 public:
  static constexpr size_t READ_SIZE = 512;
  // An acknowledge whose pin byte 0xFF is doubled: FF FA 2C 97 FF FF FF F0.
  static constexpr size_t MAX_KEPT = 8;

  void Feed(const uint8_t* data, size_t count, TReceiveSink& sink);
  // Forgets the kept bytes; a new connection starts with nothing kept.
  void Reset() { FKept.clear(); }
  size_t KeptBytes() const { return FKept.size(); }

 private:
  void Walk(const uint8_t* data, size_t count, TReceiveSink& sink);
  void Keep(const uint8_t* data, size_t count);
  static bool Continues(const uint8_t* data, size_t count);

  std::vector<uint8_t> FKept;
};
