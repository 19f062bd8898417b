// The receive parser on arbitrary reads. The input is a series of reads, each a length byte and
// that many bytes (a length of 0 starts a new connection); whatever TCP and a module send, the
// parser must stay in bounds and keep at most MAX_KEPT bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/ReceiveParser.h"

namespace {
class TCheckingSink : public TReceiveSink {
 public:
  void Acknowledged(uint8_t) override { ++Acknowledges; }
  void BannerReceived(std::string_view codeDigits) override {
    if (codeDigits.size() != 2) __builtin_trap();
    ++Banners;
  }
  size_t Acknowledges = 0;
  size_t Banners = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReceiveParser parser;
  TCheckingSink sink;
  size_t fed = 0;  // bytes since the last reset, kept ones included
  size_t pos = 0;
  while (pos < size) {
    const size_t wanted = data[pos++];
    const size_t length = std::min(wanted, size - pos);
    if (length == 0) {
      parser.Reset();
      if (parser.KeptBytes() != 0) __builtin_trap();
      fed = 0;
      continue;
    }
    // A copy of its own, so that reading past the read shows as an error.
    const std::vector<uint8_t> read(data + pos, data + pos + length);
    const size_t before = sink.Acknowledges;
    parser.Feed(read.data(), read.size(), sink);
    pos += length;
    fed += length;
    if (parser.KeptBytes() > TReceiveParser::MAX_KEPT) __builtin_trap();
    if (parser.KeptBytes() > fed) __builtin_trap();
    // An acknowledge takes at least six bytes (IAC SB 2C 97 IAC SE).
    if ((sink.Acknowledges - before) * 6 > length + TReceiveParser::MAX_KEPT) __builtin_trap();
  }
  return 0;
}
