#include "link/ReceiveParser.h"

#include <cstring>

#include "link/Frames.h"

namespace {
void TestBanner(const uint8_t* data, size_t count, TReceiveSink& sink) {
  if (count < BANNER_MIN_SIZE) return;
  if (std::memcmp(data, BANNER_TAG, sizeof BANNER_TAG - 1) != 0) return;
  if (data[BANNER_END_OFFSET] != '>') return;
  sink.BannerReceived(
      std::string_view(reinterpret_cast<const char*>(data) + BANNER_CODE_OFFSET, 2));
}

// Position of the SE that closes the sub-negotiation whose IAC is at `start`, or `count`.
size_t FindSubnegotiationEnd(const uint8_t* data, size_t start, size_t count) {
  for (size_t i = start + 3; i < count; ++i)
    if (data[i] == SE && data[i - 1] == IAC) return i;
  return count;
}
}  // namespace

void TReceiveParser::Feed(const uint8_t* data, size_t count, TReceiveSink& sink) {
  if (count < 1) return;
  if (FKept.empty()) {
    if (data[0] != IAC) {
      TestBanner(data, count, sink);
      return;
    }
    Walk(data, count, sink);
    return;
  }
  // Only bytes that continue the kept frame may complete it. A read that opens a new
  // sub-negotiation, or that is a banner, means the kept frame was broken off: joining them
  // would make up a pin byte the module never sent, so the fragment is dropped.
  if (!Continues(data, count)) {
    FKept.clear();
    Feed(data, count, sink);
    return;
  }
  // The kept bytes start with IAC, so the joined read is walked as commands.
  std::vector<uint8_t> joined;
  joined.reserve(FKept.size() + count);
  joined.swap(FKept);
  joined.insert(joined.end(), data, data + count);
  Walk(joined.data(), joined.size(), sink);
}

bool TReceiveParser::Continues(const uint8_t* data, size_t count) {
  if (count >= 2 && data[0] == IAC && data[1] == SB) return false;
  const size_t tag = sizeof BANNER_TAG - 1;
  return !(count >= tag && std::memcmp(data, BANNER_TAG, tag) == 0);
}

void TReceiveParser::Walk(const uint8_t* data, size_t count, TReceiveSink& sink) {
  size_t pos = 0;
  while (pos < count && data[pos] == IAC) {
    if (count - pos < 2) {
      // A lone IAC at the end may be the start of a frame cut by TCP.
      Keep(data + pos, 1);
      return;
    }
    if (data[pos + 1] != SB) {
      pos += 2;  // NOP, AYT or an option verb; the verb's option byte then ends the walk
      continue;
    }
    const size_t end = FindSubnegotiationEnd(data, pos, count);
    if (end == count) {
      Keep(data + pos, count - pos);
      return;
    }
    // An acknowledge always spans at least six bytes here, so byte 4 is inside it.
    if (data[pos + 2] == COM_PORT_OPTION && data[pos + 3] == ACKNOWLEDGE)
      sink.Acknowledged(data[pos + 4]);
    pos = end + 1;
  }
  // Whatever remains does not start with IAC: dropped.
}

void TReceiveParser::Keep(const uint8_t* data, size_t count) {
  // A fragment longer than our longest frame is no frame of ours.
  if (count > MAX_KEPT) {
    FKept.clear();
    return;
  }
  FKept.assign(data, data + count);
}
