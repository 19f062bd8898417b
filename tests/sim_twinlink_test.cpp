// twinlink-sim over real loopback TCP, driven by a plain socket client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "link/MakerIdentity.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"

namespace {
using TBytes = std::vector<uint8_t>;

// An acknowledge as the simulator sends it: a telnet subnegotiation (IAC SB, header, pin byte, IAC
// SE) of seven bytes, which is why most tests receive 7.
TBytes Ack(uint8_t pins) {
  return {0xFF, 0xFA, 0x2C, 0x97, pins, 0xFF, 0xF0};
}
// Copies the fixed-size frame into a byte vector, so it can be sent and compared like Ack's
// result.
TBytes Pin(uint8_t command) {
  const TPinFrame frame = PinCommandFrame(command);
  return TBytes(frame.begin(), frame.end());
}

// A blocking client with bounded reads.
class TClient {
 public:
  explicit TClient(int port) {
    FHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is only recorded here, not asserted, so a test must check Connected itself.
    Connected = connect(FHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TClient() { close(FHandle); }
  void Send(const TBytes& bytes) {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. A failed ASSERT inside this
    // helper ends only the helper, not the test.
    ASSERT_EQ(send(FHandle, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` bytes came, the peer closed, or timeoutMs passed.
  TBytes Receive(size_t count, int timeoutMs = 3000) {
    TBytes bytes;
    QElapsedTimer clock;
    clock.start();
    while (bytes.size() < count && clock.elapsed() < timeoutMs) {
      pollfd readable{FHandle, POLLIN, 0};
      // 20 ms poll slices keep the deadline checked often; a quiet slice just loops.
      if (poll(&readable, 1, 20) <= 0) continue;
      uint8_t buffer[1024];
      // Asks only for the bytes still missing, so a read never takes bytes of a later answer.
      const ssize_t got = recv(FHandle, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      if (got <= 0) {
        // A return of 0 is an orderly close and leaves LastError at 0. A negative one keeps errno,
        // for example ECONNRESET.
        LastError = got < 0 ? errno : 0;
        Closed = true;
        break;
      }
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }
  bool Connected = false;
  bool Closed = false;
  int LastError = 0;

 private:
  int FHandle = -1;
};

bool HasLine(const std::vector<TTranscriptLine>& lines, const std::string& kind) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const TTranscriptLine& line) { return line.Kind == kind; });
}

TEST(TwinlinkSim, ProbeIsAnsweredByTheBanner) {
  struct TRow {
    std::vector<std::string> Args;
    std::string Digits;
  };
  for (const TRow& row :
       {TRow{{"--module", "code=E5"}, "E5"}, TRow{{"--module", "code=ea", "--lower-case"}, "ea"},
        TRow{{"--banner-code", "G0"}, "G0"}}) {
    TSimProcess sim(row.Args);
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    TClient client(sim.Port());
    ASSERT_TRUE(client.Connected);
    // IAC AYT is the telnet probe. The 37-byte banner holds "<TOPAZ QD" at 0, the code digits at
    // 32 and 33, '>' at 34 and CRLF at 35.
    client.Send({IAC, AYT});
    const TBytes banner = client.Receive(37);
    ASSERT_EQ(banner.size(), 37u);
    const std::string text(banner.begin(), banner.end());
    EXPECT_EQ(text.substr(0, 9), "<TOPAZ QD");
    EXPECT_EQ(text.substr(32, 2), row.Digits);
    EXPECT_EQ(text[34], '>');
    EXPECT_EQ(text.substr(35), "\r\n");
  }
}

TEST(TwinlinkSim, PinCommandsChangeAndReportThePinByte) {
  TSimProcess sim({"--module", "pins=0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TClient client(sim.Port());
  struct TStep {
    uint8_t Command;
    uint8_t Pins;
  };
  // Pins start at 0: 0x15 raises 0x20, 0x10 raises 0x01 (0x21), and 0x30 changes nothing. 0x25
  // lowers 0x20 (0x01), 0x16 and 0x17 raise 0x40 and 0x80 (0xC1), and 0x20, 0x26 and 0x27 lower
  // 0x01, 0x40 and 0x80 in turn.
  for (const TStep& step :
       {TStep{0x15, 0x20}, TStep{0x10, 0x21}, TStep{0x30, 0x21}, TStep{0x25, 0x01},
        TStep{0x16, 0x41}, TStep{0x17, 0xC1}, TStep{0x20, 0xC0}, TStep{0x26, 0x80},
        TStep{0x27, 0x00}, TStep{0x30, 0x00}}) {
    client.Send(Pin(step.Command));
    EXPECT_EQ(client.Receive(7), Ack(step.Pins)) << std::hex << int(step.Command);
  }
  // Nothing else was sent.
  EXPECT_TRUE(client.Receive(1, 100).empty());
}

TEST(TwinlinkSim, FramesCutAnywhereAreReassembled) {
  TSimProcess sim({"--module", "pins=ff", "--double-ff"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TClient client(sim.Port());
  const TBytes read = Pin(READ_COMMAND);
  // One byte per send, 5 ms apart, so the simulator gets the frame in pieces.
  for (uint8_t byte : read) {
    client.Send({byte});
    usleep(5000);  // separate TCP segments
  }
  // With --double-ff, a pin byte of FF goes out doubled, so this answer is eight bytes, not seven.
  EXPECT_EQ(client.Receive(8), (TBytes{0xFF, 0xFA, 0x2C, 0x97, 0xFF, 0xFF, 0xFF, 0xF0}));
  // Two frames and a keep-alive in one write: two answers, in order.
  TBytes both = Pin(0x10);
  // The IAC NOP between the frames gets no answer, so 15 bytes come back. The pins are still FF
  // after 0x10 (8 bytes); 0x20 then lowers 0x01, giving FE (7 bytes).
  both.insert(both.end(), {IAC, NOP});
  const TBytes second = Pin(0x20);
  both.insert(both.end(), second.begin(), second.end());
  client.Send(both);
  TBytes expected = {0xFF, 0xFA, 0x2C, 0x97, 0xFF, 0xFF, 0xFF, 0xF0};
  const TBytes next = Ack(0xFE);
  expected.insert(expected.end(), next.begin(), next.end());
  EXPECT_EQ(client.Receive(15), expected);
}

TEST(TwinlinkSim, DropsTheAcknowledgesAskedFor) {
  TSimProcess sim({"--drop-acks", "2"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TClient client(sim.Port());
  // With --drop-acks 2, these two commands get no answer but still raise 0x20 and 0x01, so the
  // read reports 0x21.
  client.Send(Pin(0x15));
  client.Send(Pin(0x10));
  client.Send(Pin(READ_COMMAND));
  // The dropped commands were still carried out.
  EXPECT_EQ(client.Receive(7), Ack(0x21));
  // A 100 ms quiet check shows that no withheld acknowledge arrives late.
  EXPECT_TRUE(client.Receive(1, 100).empty());
}

TEST(TwinlinkSim, TranscriptRecordsEveryEvent) {
  TSimProcess sim({"--module", "code=E0,pins=21"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  {
    TClient client(sim.Port());
    client.Send(Pin(READ_COMMAND));
    ASSERT_EQ(client.Receive(7), Ack(0x21));
  }
  ASSERT_TRUE(sim.WaitForTranscript(
      [](const std::vector<TTranscriptLine>& lines) { return HasLine(lines, "close"); }));
  const auto lines = sim.Transcript();
  // Four lines: the connection, the read frame in, the acknowledge out and the close. All are from
  // module 0, with times that never go back.
  ASSERT_EQ(lines.size(), 4u);
  const char* kinds[] = {"connect", "in", "out", "close"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].Kind, kinds[i]);
    EXPECT_EQ(lines[i].Module, 0);
    if (i > 0) {
      EXPECT_GE(lines[i].Time, lines[i - 1].Time);
    }
  }
  EXPECT_EQ(lines[1].Bytes, Pin(READ_COMMAND));
  EXPECT_EQ(lines[2].Bytes, Ack(0x21));
  EXPECT_TRUE(lines[0].Bytes.empty());
}

TEST(TwinlinkSim, SplitFramesGoOutInTwoWrites) {
  TSimProcess sim({"--split-frames"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TClient client(sim.Port());
  client.Send(Pin(READ_COMMAND));
  EXPECT_EQ(client.Receive(7), Ack(0x00));
  std::vector<TTranscriptLine> outs;
  // The transcript line follows the write: wait for it.
  ASSERT_TRUE(sim.WaitForTranscript([&](const std::vector<TTranscriptLine>& lines) {
    // The predicate runs again on each poll over the whole transcript, so the list is rebuilt from
    // scratch each time.
    outs.clear();
    for (const auto& line : lines)
      if (line.Kind == "out") outs.push_back(line);
    return outs.size() == 2;
  }));
  EXPECT_EQ(outs[0].Bytes.size() + outs[1].Bytes.size(), 7u);
  // 20 ms apart; each time is taken after its write, so a busy machine can shorten the gap.
  EXPECT_GE(outs[1].Time - outs[0].Time, 0.005);
}

TEST(TwinlinkSim, ClosesAfterTheCommandsAskedFor) {
  struct TRow {
    const char* Option;
    bool Reset;
  };
  for (const TRow& row : {TRow{"--close-after", false}, TRow{"--reset-after", true}}) {
    SCOPED_TRACE(row.Option);
    // After two commands the simulator ends the connection: --close-after closes it, while
    // --reset-after resets it.
    TSimProcess sim({row.Option, "2"});
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    {
      TClient client(sim.Port());
      client.Send(Pin(0x15));
      EXPECT_EQ(client.Receive(7), Ack(0x20));
      client.Send(Pin(0x25));
      client.Receive(7);
      // The end shows as recv returning nothing. After a reset, the error kept is ECONNRESET.
      client.Receive(1);  // the end
      EXPECT_TRUE(client.Closed);
      if (row.Reset) {
        EXPECT_EQ(client.LastError, ECONNRESET);
      }
    }
    // The module takes the next connection.
    TClient again(sim.Port());
    again.Send(Pin(READ_COMMAND));
    // 0x15 then 0x25 leave the pins at 0x00, which the read on the new connection reports.
    EXPECT_EQ(again.Receive(7), Ack(0x00));
  }
}

TEST(TwinlinkSim, GarbageAndSilenceOptions) {
  TSimProcess sim({"--garbage-bytes", "5", "--no-banner"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TClient client(sim.Port());
  const TBytes garbage = client.Receive(5);
  ASSERT_EQ(garbage.size(), 5u);
  // The unasked bytes come on connect. Their first byte is neither IAC nor '<', so it starts
  // neither a frame nor a banner.
  EXPECT_NE(garbage[0], IAC);
  EXPECT_NE(garbage[0], '<');
  client.Send({IAC, AYT});
  // With --no-banner, the probe is met by silence for 150 ms.
  EXPECT_TRUE(client.Receive(1, 150).empty());
}

TEST(TwinlinkSim, ManyModulesListenOnTheirOwnPorts) {
  TSimProcess sim({"--module", "code=E1", "--modules", "3", "--code", "E9"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // --module adds one module with code E1, and --modules 3 adds three with code E9, so there are
  // four; index 0 is the E1 one.
  ASSERT_EQ(sim.ModuleCount(), 4u);
  for (size_t i = 0; i < sim.ModuleCount(); ++i) {
    EXPECT_EQ(sim.ListenAddress(i), "127.0.0.1");
    TClient client(sim.Port(i));
    client.Send({IAC, AYT});
    const TBytes banner = client.Receive(37);
    ASSERT_EQ(banner.size(), 37u);
    EXPECT_EQ(std::string(banner.begin() + 32, banner.begin() + 34), i == 0 ? "E1" : "E9");
  }
  EXPECT_EQ(sim.Stop(), 0);  // SIGTERM ends it cleanly
}

TEST(TwinlinkSim, BadOptionsAreRefused) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--module", "code=XY"},
                                               {"--modules", "5000"},
                                               {"--bogus"},
                                               {"--module", "listen=localhost"},
                                               {"--reply-size", "20"}}) {
    TSimProcess sim(args, {}, 2000);
    EXPECT_FALSE(sim.Ready());
    // Each set of options makes the process exit before it is ready, and Error says so.
    EXPECT_NE(sim.Error().find("twinlink-sim ended early"), std::string::npos) << sim.Error();
  }
}

// Only inside a private namespace: the responder is asked on loopback, never by broadcast.
TEST(TwinlinkSim, DiscoveryRepliesOnePerModuleToTheSender) {
  REQUIRE_PRIVATE_NETWORK();
  TSimProcess sim({"--udp", "127.0.0.1", "--modules", "2", "--ip-base", "10.9.8.7", "--port-base",
                   "4000", "--no-tcp", "--junk-oversize", "1"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(DISCOVERY_PORT);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  TBytes request(SEARCH_REQUEST_SIZE, 'I');
  // A request of SEARCH_REQUEST_SIZE bytes of 'I' whose first six bytes are FF.
  std::fill_n(request.begin(), 6, 0xFF);
  // A 47-byte datagram is no request; the 48-byte one is.
  sendto(handle, request.data(), 47, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  sendto(handle, request.data(), 48, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  std::vector<TBytes> replies;
  for (int i = 0; i < 4; ++i) {
    pollfd readable{handle, POLLIN, 0};
    // Three reads wait up to 2 s each; the fourth waits only 200 ms and should find nothing, so a
    // fourth reply would fail the count.
    if (poll(&readable, 1, i < 3 ? 2000 : 200) <= 0) break;
    uint8_t buffer[128];
    const ssize_t got = recv(handle, buffer, sizeof buffer, 0);
    // A failed recv gives an empty reply rather than a negative length.
    replies.emplace_back(buffer, buffer + std::max<ssize_t>(got, 0));
  }
  close(handle);
  ASSERT_EQ(replies.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(replies[i].size(), 48u);
    EXPECT_TRUE(InMakerAddressBlock(replies[i].data()));
    EXPECT_EQ(replies[i][5], i);
    EXPECT_EQ(replies[i][6], 10);
    EXPECT_EQ(replies[i][9], 7 + i);
    EXPECT_EQ(replies[i][30] * 256 + replies[i][31], 4000 + i);
  }
  // The third reply comes from --junk-oversize, and it is one byte longer than a real one.
  EXPECT_EQ(replies[2].size(), 49u);
}
}  // namespace
