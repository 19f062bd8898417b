// The receive parser: reads in, acknowledges and banners out.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "link/ReceiveParser.h"

namespace {
using TBytes = std::vector<uint8_t>;

// Splits on whitespace and reads each token as hex, so "FF FA" gives {0xFF, 0xFA}. std::stoul
// throws on a token that is not hex.
TBytes Hex(const std::string& text) {
  TBytes bytes;
  std::istringstream in(text);
  std::string token;
  while (in >> token) bytes.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
  return bytes;
}

TBytes Text(const std::string& text) {
  return TBytes(text.begin(), text.end());
}

// Takes the left operand by value, so concatenating never changes a named constant such as ACK21.
TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "<TOPAZ QD", filler to byte 32, the digits, then `end` at byte 34, cut to `size` bytes.
TBytes Banner(const std::string& digits, size_t size = 35, char end = '>') {
  std::string text = "<TOPAZ QD Twinlink relay v1.7";
  // Padding to 32 bytes puts the two digits at bytes 32–33 and `end` at byte 34. The default size
  // of 35 cuts the "\r\n", 37 keeps it, and 34 drops the closing character.
  text.resize(32, ' ');
  text += digits;
  text += end;
  text += "\r\n";
  text.resize(size, '.');
  return Text(text);
}

// An acknowledge frame whose fifth byte, 0x21, is the pin value passed to Acknowledged.
const TBytes ACK21 = Hex("FF FA 2C 97 21 FF F0");

class TRecordingSink : public TReceiveSink {
 public:
  // Each callback is recorded as text, so a case checks both the order and the values. "%02X"
  // prints two upper-case digits, so 0x05 becomes "ack 05".
  void Acknowledged(uint8_t pins) override {
    char text[8];
    std::snprintf(text, sizeof text, "ack %02X", pins);
    Calls.push_back(text);
  }
  void BannerReceived(std::string_view codeDigits) override {
    Calls.push_back("banner " + std::string(codeDigits));
  }
  std::vector<std::string> Calls;
};

// One parser sees every read in order, so a frame cut across reads carries over as it would across
// TCP segments. After each read, the kept buffer must stay within MAX_KEPT.
std::vector<std::string> Parse(const std::vector<TBytes>& reads) {
  TReceiveParser parser;
  TRecordingSink sink;
  for (const TBytes& read : reads) {
    parser.Feed(read.data(), read.size(), sink);
    EXPECT_LE(parser.KeptBytes(), TReceiveParser::MAX_KEPT);
  }
  return sink.Calls;
}

struct TReadCase {
  const char* Name;
  std::vector<TBytes> Reads;
  std::vector<std::string> Calls;
};

class ReceiveParserReads : public testing::TestWithParam<TReadCase> {};

TEST_P(ReceiveParserReads, MakeTheExpectedCalls) {
  EXPECT_EQ(Parse(GetParam().Reads), GetParam().Calls);
}

// The table also pins down a few rules. An FF pin decodes the same whether or not it is doubled.
// FF FB 01 makes the acknowledge that follows give no call. In a single read, only the first of a
// banner or an acknowledge is reported. A banner still arrives while a frame is cut and kept. The
// name lambda makes each Name a test-name suffix, so the names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveParserReads,
    testing::Values(
        TReadCase{"OneByteIac", {Hex("FF")}, {}}, TReadCase{"OneByteText", {Hex("3C")}, {}},
        TReadCase{"OneByteSe", {Hex("F0")}, {}}, TReadCase{"EmptyRead", {TBytes{}}, {}},
        TReadCase{"OneAcknowledge", {ACK21}, {"ack 21"}},
        TReadCase{"ThreeAcknowledgesInOrder",
                  {Hex("FF FA 2C 97 21 FF F0 FF FA 2C 97 00 FF F0 FF FA 2C 97 61 FF F0")},
                  {"ack 21", "ack 00", "ack 61"}},
        TReadCase{"KeepAliveThenAcknowledge", {Hex("FF F1") + ACK21}, {"ack 21"}},
        TReadCase{"ProbeEchoThenAcknowledge", {Hex("FF F6") + ACK21}, {"ack 21"}},
        TReadCase{"DoubledFfPin", {Hex("FF FA 2C 97 FF FF FF F0")}, {"ack FF"}},
        TReadCase{"UndoubledFfPin", {Hex("FF FA 2C 97 FF FF F0")}, {"ack FF"}},
        TReadCase{"OptionVerbDropsTheAcknowledge", {Hex("FF FB 01") + ACK21}, {}},
        TReadCase{"OtherSubnegotiationSkipped",
                  {Hex("FF FA 2C 05 00 FF F0 FF FA 01 FF F0") + ACK21},
                  {"ack 21"}},
        TReadCase{"ShortestSubnegotiation", {Hex("FF FA FF F0") + ACK21}, {"ack 21"}},
        TReadCase{"TextAfterAcknowledgeIgnored", {ACK21 + Text("hello")}, {"ack 21"}},
        TReadCase{"BannerAfterAcknowledgeIgnored", {ACK21 + Banner("E0")}, {"ack 21"}},
        TReadCase{"AcknowledgeAfterBannerLost", {Banner("E0") + ACK21}, {"banner E0"}},
        TReadCase{"BannerE0", {Banner("E0")}, {"banner E0"}},
        TReadCase{"BannerLowerCase", {Banner("e5")}, {"banner e5"}},
        TReadCase{"BannerNotHexPassedOn", {Banner("G0")}, {"banner G0"}},
        TReadCase{"BannerWithCrLf", {Banner("EF", 37)}, {"banner EF"}},
        TReadCase{"Banner34BytesIgnored", {Banner("E0", 34)}, {}},
        TReadCase{"BannerWithoutCloseIgnored", {Banner("E0", 35, ')')}, {}},
        TReadCase{"BannerTagMismatchIgnored", {Text("<TOPAZ QE") + TBytes(26, '>')}, {}},
        TReadCase{"TwoBannersInTwoReads", {Banner("E0"), Banner("E9")}, {"banner E0", "banner E9"}},
        TReadCase{"SplitAcknowledgeMended", {Hex("FF FA 2C 97 05"), Hex("FF F0")}, {"ack 05"}},
        TReadCase{"SplitAfterIac", {Hex("FF"), Hex("FA 2C 97 05 FF F0")}, {"ack 05"}},
        TReadCase{"SplitBeforeSe", {Hex("FF FA 2C 97 05 FF"), Hex("F0")}, {"ack 05"}},
        TReadCase{"SplitOverThreeReads",
                  {Hex("FF FA"), Hex("2C 97"), Hex("33 FF F0") + ACK21},
                  {"ack 33", "ack 21"}},
        TReadCase{"AcknowledgeThenCutFrame",
                  {ACK21 + Hex("FF FA 2C 97"), Hex("22 FF F0")},
                  {"ack 21", "ack 22"}},
        TReadCase{"CutFrameThenWholeFrame", {Hex("FF FA 2C 97"), ACK21}, {"ack 21"}},
        TReadCase{"CutFrameThenBannerThenFrame",
                  {Hex("FF FA 2C 97 05"), Banner("E0"), ACK21},
                  {"banner E0", "ack 21"}},
        TReadCase{"CutIacThenWholeFrame", {Hex("FF"), ACK21}, {"ack 21"}},
        TReadCase{"TextAfterCutFrameIsPartOfIt",
                  {Hex("FF FA 2C 97 05"), Text("abc"), Hex("FF F0")},
                  {"ack 05"}}),
    [](const testing::TestParamInfo<TReadCase>& row) { return std::string(row.param.Name); });

// Reset drops the five kept head bytes, so the tail that follows completes nothing and no call is
// made.
TEST(ReceiveParser, ResetForgetsTheKeptBytes) {
  TReceiveParser parser;
  TRecordingSink sink;
  const TBytes head = Hex("FF FA 2C 97 05"), tail = Hex("FF F0");
  parser.Feed(head.data(), head.size(), sink);
  EXPECT_EQ(parser.KeptBytes(), 5u);
  parser.Reset();
  EXPECT_EQ(parser.KeptBytes(), 0u);
  parser.Feed(tail.data(), tail.size(), sink);
  EXPECT_TRUE(sink.Calls.empty());
}

TEST(ReceiveParser, KeepsAtMostOneFramesWorth) {
  struct TRow {
    size_t Filler;
    size_t Kept;
  };
  // IAC SB 2C 97 and the filler: 4 + filler bytes kept, unless that passes MAX_KEPT (8, the
  // acknowledge with a doubled FF pin byte).
  for (const TRow row : {TRow{1, 5}, TRow{4, 8}, TRow{5, 0}, TRow{1000, 0}}) {
    TReceiveParser parser;
    TRecordingSink sink;
    // Traces the kept count. Filler 1 keeps 5 bytes and filler 4 keeps 8, and both still give a
    // single "ack 41" once FF F0 arrives. Filler 5 would make 9 kept bytes, more than MAX_KEPT, so
    // nothing is kept and the tail gives no call.
    const TBytes head = Hex("FF FA 2C 97") + TBytes(row.Filler, 0x41), tail = Hex("FF F0");
    parser.Feed(head.data(), head.size(), sink);
    EXPECT_EQ(parser.KeptBytes(), row.Kept) << row.Filler;
    parser.Feed(tail.data(), tail.size(), sink);
    EXPECT_EQ(parser.KeptBytes(), 0u);
    EXPECT_EQ(sink.Calls,
              row.Kept ? std::vector<std::string>{"ack 41"} : std::vector<std::string>{})
        << row.Filler;
  }
}

// A frame that never closes gets 2000 more bytes over ten reads. The kept bytes must stay bounded
// after each read, and no partial frame may be reported.
TEST(ReceiveParser, KeptBytesStayBoundedWhenAFrameNeverEnds) {
  TReceiveParser parser;
  TRecordingSink sink;
  const TBytes head = Hex("FF FA 2C 97"), filler(200, 0x00);
  parser.Feed(head.data(), head.size(), sink);
  for (int i = 0; i < 10; ++i) {
    parser.Feed(filler.data(), filler.size(), sink);
    EXPECT_LE(parser.KeptBytes(), TReceiveParser::MAX_KEPT);
  }
  EXPECT_TRUE(sink.Calls.empty());
}

// Whole frames, however TCP cuts them, make the same calls.
TEST(ReceiveParser, EverySplitOfWholeFramesMakesTheSameCalls) {
  // The scripts mix acknowledges, FF F1 and FF F6 pairs, a subnegotiation of another kind, the
  // shortest subnegotiation, and doubled and undoubled FF pins. Each script must give at least one
  // call.
  const std::vector<TBytes> scripts = {
      ACK21 + Hex("FF F1") + Hex("FF FA 2C 97 FF FF FF F0") + Hex("FF F6") +
          Hex("FF FA 2C 05 01 FF F0") + Hex("FF FA 2C 97 00 FF F0"),
      Hex("FF FA 2C 97 FF FF F0 FF FA 2C 97 80 FF F0 FF F1 FF F1"),
      Hex("FF FA FF F0 FF FA 2C 97 FF FF F0 FF FA 2C 97 FF FF FF F0"),
  };
  for (const TBytes& script : scripts) {
    const std::vector<std::string> whole = Parse({script});
    ASSERT_FALSE(whole.empty());
    // Tries every single cut point, then every pair of cut points, and finally one byte per read.
    // Each result is compared with the calls from parsing the whole script in one read.
    for (size_t i = 1; i < script.size(); ++i) {
      const TBytes a(script.begin(), script.begin() + i), c(script.begin() + i, script.end());
      ASSERT_EQ(Parse({a, c}), whole) << "split at " << i;
      for (size_t j = i + 1; j < script.size(); ++j) {
        const TBytes b1(script.begin(), script.begin() + i),
            b2(script.begin() + i, script.begin() + j), b3(script.begin() + j, script.end());
        ASSERT_EQ(Parse({b1, b2, b3}), whole) << "split at " << i << " and " << j;
      }
    }
    std::vector<TBytes> singles;
    for (uint8_t byte : script) singles.push_back({byte});
    EXPECT_EQ(Parse(singles), whole);
  }
}

// Reads a golden session: "<" lines are reads, ">" lines the calls expected after them.
struct TSession {
  std::vector<TBytes> Reads;
  std::vector<std::string> Calls;
};

// Spaces separate items. Quoted text is taken byte for byte, with \r and \n escapes and any other
// escaped character taken as itself. Anything else is two hex digits. Example: FF "ok\r\n" gives
// FF 6F 6B 0D 0A.
TBytes ParseReadLine(const std::string& line) {
  TBytes bytes;
  size_t pos = 0;
  while (pos < line.size()) {
    if (line[pos] == ' ') {
      ++pos;
    } else if (line[pos] == '"') {
      for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        if (line[pos] == '\\' && pos + 1 < line.size()) {
          ++pos;
          bytes.push_back(line[pos] == 'r' ? '\r' : line[pos] == 'n' ? '\n' : line[pos]);
        } else {
          bytes.push_back(static_cast<uint8_t>(line[pos]));
        }
      }
      // Steps past the closing quote. If there is none, pos passes the end and the outer loop
      // stops.
      ++pos;
    } else {
      bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(pos, 2), nullptr, 16)));
      pos += 2;
    }
  }
  return bytes;
}

TEST(ReceiveParser, GoldenSession) {
  std::ifstream file(TWINLINK_TEST_DATA "/receiveparser_session.txt");
  ASSERT_TRUE(file) << "missing golden session";
  TSession session;
  std::string line;
  while (std::getline(file, line)) {
    // Calls gathered from "> " lines are compared as one list after all reads, so only their
    // overall order is checked.
    if (line.rfind("< ", 0) == 0) session.Reads.push_back(ParseReadLine(line.substr(2)));
    if (line.rfind("> ", 0) == 0) session.Calls.push_back(line.substr(2));
  }
  // Requiring nine reads catches a shortened or wrong golden file before the calls are compared.
  ASSERT_EQ(session.Reads.size(), 9u);
  EXPECT_EQ(Parse(session.Reads), session.Calls);
}

// A command frame differs from an acknowledge only in its fourth byte, 0x32 instead of 0x97. The
// rows show that READ_COMMAND is 0x30.
TEST(Frames, PinCommandFrameAndLogText) {
  struct TRow {
    uint8_t Command;
    TPinFrame Frame;
  };
  for (const TRow& row : {TRow{0x25, {0xFF, 0xFA, 0x2C, 0x32, 0x25, 0xFF, 0xF0}},
                          TRow{0x10, {0xFF, 0xFA, 0x2C, 0x32, 0x10, 0xFF, 0xF0}},
                          TRow{READ_COMMAND, {0xFF, 0xFA, 0x2C, 0x32, 0x30, 0xFF, 0xF0}}})
    EXPECT_EQ(PinCommandFrame(row.Command), row.Frame);
  EXPECT_EQ(PROBE_FRAME, (TShortFrame{0xFF, 0xF6}));
  EXPECT_EQ(KEEP_ALIVE_FRAME, (TShortFrame{0xFF, 0xF1}));
  // The log text repeats the received frame in upper-case hex, with the pin byte in fifth place.
  EXPECT_EQ(AcknowledgeLogText(0x21),
            "State output pins acknowledge (received FF FA 2C 97 21 FF F0)");
  EXPECT_EQ(AcknowledgeLogText(0x0A),
            "State output pins acknowledge (received FF FA 2C 97 0A FF F0)");
  EXPECT_EQ(SentFrameText(0x15), "sent FF FA 2C 32 15 FF F0");
}
}  // namespace
