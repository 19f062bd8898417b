// The reconnecting session against the simulator: the start (probe, banner, both
// reads), the keep-alive, commands with their acknowledgements, a lost connection and the
// backoff of the attempts that follow, and a missing acknowledge. Timers are shortened through
// the settings; waits are bounded.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/Frames.h"
#include "session/ReconnectingSession.h"
#include "support/EventLoop.h"
#include "support/PrivateNetwork.h"
#include "support/SimProcess.h"

namespace {

struct TEvents {
  explicit TEvents(TReconnectingSession& module) {
    module.OnLink = [this](bool up) { Links.push_back(up); };
    module.OnState = [this](int channel) { States.push_back(channel); };
    module.OnCommandEnded = [this](bool ok, const std::string&) { Ended.push_back(ok); };
  }
  std::vector<bool> Links;
  std::vector<int> States;
  std::vector<bool> Ended;
};

std::vector<uint8_t> Frame(uint8_t command) {
  const TPinFrame frame = PinCommandFrame(command);
  return {frame.begin(), frame.end()};
}

bool Contains(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

TEST(ReconnectingSession, StartsReadsDrivesAndKeepsAlive) {
  REQUIRE_PRIVATE_NETWORK();
  TSimProcess sim({"--module", "code=E0,pins=00"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TReconnectSettings settings;
  settings.KeepAliveMs = 100;
  TReconnectingSession module("127.0.0.1", sim.Port(), settings);
  TEvents events(module);
  module.Start();
  ASSERT_TRUE(WaitUntil([&] { return module.Up(); }));
  EXPECT_EQ(events.Links, std::vector<bool>{true});
  EXPECT_TRUE(events.States.empty());  // the start's reads come with the link
  EXPECT_EQ(module.Configuration(), "Twinlink / B13");
  EXPECT_EQ(module.Mode(0), 0);
  EXPECT_EQ(module.Mode(1), 2);
  ASSERT_TRUE(module.On(0).has_value());
  ASSERT_TRUE(module.On(1).has_value());
  // Probe, then a read for each channel.
  const std::vector<uint8_t> in = sim.Bytes("in");
  ASSERT_GE(in.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 2), (std::vector<uint8_t>{IAC, AYT}));
  EXPECT_TRUE(Contains(in, Frame(READ_COMMAND)));

  const bool wasOn = *module.On(0);
  module.Drive(0, !wasOn);
  ASSERT_TRUE(WaitUntil([&] { return !events.Ended.empty(); }));
  EXPECT_EQ(events.Ended, std::vector<bool>{true});
  EXPECT_EQ(module.On(0), !wasOn);
  EXPECT_EQ(events.States, std::vector<int>{0});
  EXPECT_TRUE(Contains(sim.Bytes("in"), Frame(wasOn ? 0x25 : 0x15)));
  // Already there: ends without a pin command.
  const size_t sent = sim.Bytes("in").size();
  module.Drive(0, !wasOn);
  ASSERT_TRUE(WaitUntil([&] { return events.Ended.size() == 2; }));
  // The keep-alive goes out while connected.
  ASSERT_TRUE(sim.WaitForTranscript([&](const auto&) {
    const std::vector<uint8_t> now = sim.Bytes("in");
    return now.size() >= sent + 2 && now[now.size() - 2] == IAC && now.back() == NOP;
  })) << "no keep-alive";
  for (size_t i = sent; i + 1 < sim.Bytes("in").size(); i += 2)
    EXPECT_EQ(sim.Bytes("in")[i + 1], NOP) << "only keep-alives after the command";
}

TEST(ReconnectingSession, LostConnectionIsRetriedWithBackoffAndReadAgain) {
  REQUIRE_PRIVATE_NETWORK();
  auto sim = std::make_unique<TSimProcess>(std::vector<std::string>{"--module", "code=E5"});
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  const int port = sim->Port();
  TReconnectSettings settings;
  settings.FirstBackoffMs = 20;
  settings.LongestBackoffMs = 80;
  TModuleLogs logs;
  std::vector<std::string> lines;
  logs.ToWriter(
      [&](const std::string&, const std::string& text, TLogLevel) { lines.push_back(text); });
  TReconnectingSession module("127.0.0.1", port, settings, &logs);
  TEvents events(module);
  module.Start();
  ASSERT_TRUE(WaitUntil([&] { return module.Up(); }));
  const size_t upTo = lines.size();
  sim->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !module.Up(); }));
  EXPECT_EQ(events.Links, (std::vector<bool>{true, false}));
  // Each refused attempt doubles the wait, up to the longest.
  std::vector<int> seen{module.BackoffMs()};
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (module.BackoffMs() != seen.back()) seen.push_back(module.BackoffMs());
        return seen.back() == 80;
      },
      WAIT_MS));
  EXPECT_EQ(seen, (std::vector<int>{40, 80}));
  ProcessEventsFor(300);  // a few more refused attempts
  EXPECT_EQ(module.BackoffMs(), 80);
  sim = std::make_unique<TSimProcess>(
      std::vector<std::string>{"--module", "code=E5,port=" + std::to_string(port)});
  ASSERT_TRUE(sim->Ready()) << sim->Error();
  ASSERT_TRUE(WaitUntil([&] { return module.Up(); }, WAIT_MS));
  EXPECT_EQ(events.Links, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(module.BackoffMs(), 20);
  EXPECT_TRUE(Contains(sim->Bytes("in"), Frame(READ_COMMAND)));
  // Logged when the state changed, not at every attempt: the loss, then the attempt that
  // connected (its own lines) and how many failed before it.
  const std::vector<std::string> after(lines.begin() + static_cast<long>(upTo), lines.end());
  std::string text;
  for (const std::string& line : after) text += line + "\n";
  const auto count = [&](const std::string& what) {
    return std::count_if(after.begin(), after.end(),
                         [&](const std::string& line) { return line.find(what) == 0; });
  };
  EXPECT_EQ(count("Connection lost"), 1) << text;
  EXPECT_EQ(count("No connection"), 0) << text;
  EXPECT_EQ(count("Socket error"), 0) << text;
  EXPECT_EQ(count("Connecting..."), 1) << text;
  EXPECT_EQ(count("Connected after "), 1) << text;
}

TEST(ReconnectingSession, MissingAcknowledgeDropsTheConnection) {
  REQUIRE_PRIVATE_NETWORK();
  TSimProcess sim({"--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  TReconnectSettings settings;
  settings.TimeoutMs = 1000;  // a loaded machine answers well within it; the mute one never
  settings.FirstBackoffMs = 50;
  TReconnectingSession module("127.0.0.1", sim.Port(), settings);
  TEvents events(module);
  module.Start();
  ASSERT_TRUE(WaitUntil([&] { return module.Up(); }));
  TSimProcess silent({"--module", "code=E0", "--drop-acks", "100"});
  ASSERT_TRUE(silent.Ready());
  TReconnectingSession mute("127.0.0.1", silent.Port(), settings);
  TEvents muteEvents(mute);
  mute.Start();
  // Its reads are never acknowledged: it never comes up, and it tries again.
  ASSERT_TRUE(silent.WaitForTranscript([](const auto& lines) {
    int connects = 0;
    for (const auto& line : lines) connects += line.Kind == "connect";
    return connects >= 2;
  }));
  EXPECT_TRUE(muteEvents.Links.empty());
  EXPECT_FALSE(mute.Up());
  module.Stop();
  EXPECT_EQ(events.Links, (std::vector<bool>{true, false}));
}

}  // namespace
