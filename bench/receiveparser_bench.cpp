// Throughput of the receive parser over the kinds of reads a module's connection brings:
// acknowledges in one read, acknowledges cut at odd offsets, banners, and garbage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "link/ReceiveParser.h"

namespace {

class TCountingSink : public TReceiveSink {
 public:
  void Acknowledged(uint8_t pins) override { Sum += pins + 1; }
  void BannerReceived(std::string_view codeDigits) override { Sum += codeDigits.size(); }
  uint64_t Sum = 0;
};

std::vector<uint8_t> Acks(size_t count) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i)
    for (uint8_t b : {0xFF, 0xFA, 0x2C, 0x97, static_cast<int>(i & 0x7F), 0xFF, 0xF0})
      bytes.push_back(b);
  return bytes;
}

// Feeds `bytes` in reads of the given sizes, cycling through them.
void Run(benchmark::State& state, const std::vector<uint8_t>& bytes,
         const std::vector<size_t>& readSizes) {
  TReceiveParser parser;
  TCountingSink sink;
  for (auto _ : state) {
    size_t pos = 0;
    size_t turn = 0;
    while (pos < bytes.size()) {
      const size_t size = std::min(readSizes[turn++ % readSizes.size()], bytes.size() - pos);
      parser.Feed(bytes.data() + pos, size, sink);
      pos += size;
    }
    parser.Reset();
    benchmark::DoNotOptimize(sink.Sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

void AcksInOneRead(benchmark::State& state) {
  const auto bytes = Acks(static_cast<size_t>(state.range(0)));
  Run(state, bytes, {bytes.size()});
}
BENCHMARK(AcksInOneRead)->Arg(1)->Arg(73);  // 73 acks: 511 bytes, one full read

void AcksSplitAtOddOffsets(benchmark::State& state) {
  Run(state, Acks(73), {3, 5, 1, 11, 2, 7});
}
BENCHMARK(AcksSplitAtOddOffsets);

void Banners(benchmark::State& state) {
  const std::string banner = "<TOPAZ QD Twinlink relay v1.7   E5>\r\n";
  Run(state, std::vector<uint8_t>(banner.begin(), banner.end()), {banner.size()});
}
BENCHMARK(Banners);

void Garbage(benchmark::State& state) {
  std::mt19937 random(7);
  const std::vector<size_t> readSizes{512, 37, 200};
  std::vector<uint8_t> bytes(64 * 1024);
  // Argument 0: printable text, dropped read by read. Argument 1: Telnet-like noise (IAC, SB, SE,
  // the option and verb bytes, anything) with every read starting with IAC, so it is walked
  // and cut-off frames are kept and joined to the next read.
  const uint8_t telnet[] = {0xFF, 0xFF, 0xFF, 0xFA, 0xF0, 0x2C, 0x97};
  for (uint8_t& b : bytes)
    b = static_cast<uint8_t>(state.range(0) == 0 ? 0x20 + random() % 0x5F
                             : random() % 2      ? telnet[random() % sizeof telnet]
                                                 : random() % 256);
  if (state.range(0) == 1)
    for (size_t pos = 0, turn = 0; pos < bytes.size(); pos += readSizes[turn++ % readSizes.size()])
      bytes[pos] = 0xFF;
  Run(state, bytes, readSizes);
}
BENCHMARK(Garbage)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
