// The channel controller's own operations: set, read, reset start and end, the acknowledge
// timeout, and the order of everything they post, time and log.
#include <gtest/gtest.h>

#include <memory>

#include "relay/Relay.h"
#include "support/TraceWindow.h"

namespace {

using TTrace = std::vector<std::string>;

// What differs between the two channels.
struct TChannelRow {
  uint8_t Channel;
  // AckId is the 2000 ms acknowledge timer and ResetId the 30000 ms reset timer; both ids belong
  // to the channel.
  unsigned AckId, ResetId;
  std::string Number;
  // These are the pin command bytes for each level. The masks pick the channel's relay and LED
  // bits out of an acknowledged pin byte: bits 5 and 0 on the first channel, bits 6 and 7 on the
  // second.
  uint8_t RelayHi, RelayLo, LedHi, LedLo, RelayMask, LedMask;
};
const TChannelRow CHANNELS[] = {
    {0, 0, 5, "1", 0x25, 0x15, 0x20, 0x10, 0x20, 0x01},
    {1, 1, 6, "2", 0x26, 0x16, 0x27, 0x17, 0x40, 0x80},
};

// Builds the expected post: wparam is 0 and the command byte travels in lparam.
TMessage Send(uint8_t command) {
  return {UM_SEND_PIN_COMMAND, 0, command};
}

// The pin command byte of every UM_SEND_PIN_COMMAND in posts.
std::vector<uint8_t> Commands(const std::vector<TMessage>& posts) {
  std::vector<uint8_t> commands;
  for (const TMessage& m : posts)
    if (m.Msg == UM_SEND_PIN_COMMAND) commands.push_back(uint8_t(m.LParam));
  return commands;
}

// Lets a test put a controller in a phase that no operation sets.
struct TProbeRelay : TPowerOnRelay {
  using TPowerOnRelay::TPowerOnRelay;
  // Casts any number to TRelayPhase, so a test can reach phases that no operation enters.
  void ForcePhase(int8_t phase) { FPhase = static_cast<TRelayPhase>(phase); }
};

class RelayControllerTest : public testing::Test {
 protected:
  // Records posts, timers and log lines. Each test drains them with TakePosts or TakeTrace, so an
  // expectation covers only the steps since the last drain.
  TTraceWindow FWindow;
};

// For every mode CreateRelay accepts, a fresh controller's first set disables the channel, sends
// RelayHi, enters rpSetRelay and arms the 2000 ms acknowledge timer. TakeTrace empties the record
// before the next row.
TEST_F(RelayControllerTest, FreshControllerSetsTheRelayHi) {
  for (const TChannelRow& row : CHANNELS)
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE("channel " + row.Number + " mode " + std::to_string(mode));
      auto relay = CreateRelay(mode, &FWindow, row.Channel, FWindow.Log());
      relay->SetState();
      EXPECT_EQ(FWindow.TakePosts(),
                (std::vector<TMessage>{{UM_ENABLE_CHANNEL, 0, row.Channel}, Send(row.RelayHi)}));
      EXPECT_EQ(relay->Phase(), rpSetRelay);
      EXPECT_EQ(FWindow.Period(row.AckId), 2000u);
      FWindow.TakeTrace();
    }
}

// The command follows only the relay bit of the last acknowledgement. On channel 0, a clear bit 5
// (0x00, 0xDF) sends RelayLo 0x15, and a set bit (0x20, 0xFF) sends RelayHi 0x25. Every other bit
// is ignored.
TEST_F(RelayControllerTest, SetTogglesFromTheLastAcknowledgedState) {
  struct {
    uint8_t Channel, Pins, Expected;
  } const rows[] = {
      {0, 0x00, 0x15}, {0, 0x20, 0x25}, {0, 0xDF, 0x15}, {0, 0xFF, 0x25},
      {1, 0x00, 0x16}, {1, 0x40, 0x26}, {1, 0xBF, 0x16}, {1, 0xFF, 0x26},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "channel " << int(row.Channel) << " pins " << int(row.Pins));
    TPowerOnRelay relay(&FWindow, row.Channel, FWindow.Log());
    relay.PinsAcknowledged(row.Pins);  // idle: only the flags
    relay.SetState();
    EXPECT_EQ(Commands(FWindow.TakePosts()), std::vector<uint8_t>{row.Expected});
  }
}

// The acknowledge timer is armed before the channel is disabled and read command 0x30 is posted.
// The log line is matched character for character as the controller writes it.
TEST_F(RelayControllerTest, ReadSendsTheReadCommandAndLogsTheFrameAsWritten) {
  for (const TChannelRow& row : CHANNELS) {
    SCOPED_TRACE("channel " + row.Number);
    TSwitchOffRelay relay(&FWindow, row.Channel, FWindow.Log());
    relay.ReadState();
    EXPECT_EQ(FWindow.TakeTrace(),
              (TTrace{"SetTimer(" + std::to_string(row.AckId) + ", 2000)",
                      "UM_ENABLE_CHANNEL(0, " + std::to_string(row.Channel) + ")",
                      "UM_SEND_PIN_COMMAND(30)",
                      "(II) Read state of relay " + row.Number + " (sent FF FA 2C 32 30 FF FO)"}));
    EXPECT_EQ(relay.Phase(), rpRead);
  }
}

// The hook reads ResetSeconds at the moment the reset timer is armed. Seeing 30 there shows the
// count is set before SetTimer(ResetId, 30000). The trace fixes the order: log, acknowledge timer,
// reset timer, channel off, countdown on, command, log.
TEST_F(RelayControllerTest, StartResetCountsThirtySecondsBeforeStartingTheResetTimer) {
  for (const TChannelRow& row : CHANNELS) {
    SCOPED_TRACE("channel " + row.Number);
    TPowerOnRelay relay(&FWindow, row.Channel, FWindow.Log());
    int secondsAtResetTimer = -1;
    FWindow.OnSetTimer = [&](unsigned id) {
      if (id == row.ResetId) secondsAtResetTimer = relay.ResetSeconds();
    };
    relay.StartReset();
    FWindow.OnSetTimer = nullptr;
    const std::string ch = std::to_string(row.Channel);
    // Two hex digits plus the terminator; for example, 0x25 prints as "25".
    char command[3];
    std::snprintf(command, sizeof command, "%02X", row.RelayHi);
    EXPECT_EQ(FWindow.TakeTrace(),
              (TTrace{"(II) Relay " + row.Number + " reset started",
                      "SetTimer(" + std::to_string(row.AckId) + ", 2000)",
                      "SetTimer(" + std::to_string(row.ResetId) + ", 30000)",
                      "UM_ENABLE_CHANNEL(0, " + ch + ")", "UM_ENABLE_COUNTDOWN(1, " + ch + ")",
                      std::string("UM_SEND_PIN_COMMAND(") + command + ")",
                      "(II) Channel " + row.Number +
                          " set POWER from ON to OFF (output pin Hi, sent FF FA 2C 32 " + command +
                          " FF F0)"}));
    EXPECT_EQ(secondsAtResetTimer, 30);
    EXPECT_EQ(relay.ResetSeconds(), 30);
    EXPECT_EQ(relay.Phase(), rpResetRelay);
  }
}

// After 27 CountDown calls, 30 - 27 leaves 3 seconds, and FinishReset keeps that value rather than
// zeroing it. Only the countdown is hidden: no UM_ENABLE_CHANNEL is posted, so the channel stays
// disabled until the second half is acknowledged.
TEST_F(RelayControllerTest, FinishResetDrivesTheOtherLevelAndKeepsTheChannelDisabled) {
  for (const TChannelRow& row : CHANNELS)
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE("channel " + row.Number + " mode " + std::to_string(mode));
      auto relay = CreateRelay(mode, &FWindow, row.Channel, FWindow.Log());
      relay->StartReset();
      const uint8_t startCommand = Commands(FWindow.TakePosts()).at(0);
      for (int tick = 0; tick < 27; ++tick) relay->CountDown();  // the timer comes early, at 3
      FWindow.TakeTrace();

      relay->FinishReset();
      const std::vector<TMessage> posts = FWindow.TakePosts();
      // The finishing command is the opposite level: if ResetLevel is true, the reset started with
      // Hi and ends with Lo.
      const uint8_t endCommand = relay->ResetLevel() ? row.RelayLo : row.RelayHi;
      EXPECT_EQ(startCommand, relay->ResetLevel() ? row.RelayHi : row.RelayLo);
      EXPECT_EQ(posts,
                (std::vector<TMessage>{{UM_ENABLE_COUNTDOWN, 0, row.Channel}, Send(endCommand)}));
      const TTrace trace = FWindow.TakeTrace();
      ASSERT_EQ(trace.size(), 6u);
      EXPECT_EQ(trace[0], "(II) Relay " + row.Number + " reset finished");
      EXPECT_EQ(trace[1], "KillTimer(" + std::to_string(row.ResetId) + ")");
      EXPECT_EQ(trace[2], "SetTimer(" + std::to_string(row.AckId) + ", 2000)");
      EXPECT_EQ(relay->ResetSeconds(), 3);
      EXPECT_EQ(relay->Phase(), rpSetRelay);
      EXPECT_FALSE(FWindow.Running(row.ResetId));
    }
}

// Once the reset's first half is acknowledged, AbandonReset sends no pin command. It logs the
// error, stops the reset timer before the acknowledge timer, hides the countdown, re-enables the
// channel, and leaves the controller idle with 0 seconds.
TEST_F(RelayControllerTest, AbandonedResetSendsNothingAndSaysItDidNotFinish) {
  for (const TChannelRow& row : CHANNELS) {
    SCOPED_TRACE("channel " + row.Number);
    TPowerOffRelay relay(&FWindow, row.Channel, FWindow.Log());
    relay.StartReset();
    relay.PinsAcknowledged(0x00);
    // The first acknowledgement answers the relay command, the second the LED command.
    relay.PinsAcknowledged(0x00);  // the reset's first half is acknowledged
    FWindow.TakeTrace();
    FWindow.TakePosts();

    relay.AbandonReset();
    const std::string ch = std::to_string(row.Channel);
    EXPECT_EQ(FWindow.TakeTrace(),
              (TTrace{"(EE) Relay " + row.Number +
                          " reset could not finish: not connected, the relay stays at its reset "
                          "level",
                      "KillTimer(" + std::to_string(row.ResetId) + ")",
                      "KillTimer(" + std::to_string(row.AckId) + ")",
                      "UM_ENABLE_COUNTDOWN(0, " + ch + ")", "UM_ENABLE_CHANNEL(1, " + ch + ")"}));
    EXPECT_EQ(relay.Phase(), rpIdle);
    EXPECT_EQ(relay.ResetSeconds(), 0);
    EXPECT_FALSE(FWindow.Running(row.ResetId));
  }
}

// From each starting point (idle, set, read, reset, reset LED step, finishing), AckTimeout
// produces the same order. The channel comes back first, then the countdown is hidden, then both
// timers are stopped even if they were not running, and only then the error is logged.
TEST_F(RelayControllerTest, AckTimeoutGivesTheChannelBackBeforeStoppingTimers) {
  const std::function<void(TCustomRelay&)> starts[] = {
      [](TCustomRelay&) {},
      [](TCustomRelay& r) { r.SetState(); },
      [](TCustomRelay& r) { r.ReadState(); },
      [](TCustomRelay& r) { r.StartReset(); },
      [](TCustomRelay& r) {
        r.StartReset();
        r.PinsAcknowledged(0x00);  // now in rpResetLed
      },
      [](TCustomRelay& r) {
        r.StartReset();
        r.FinishReset();
      },
  };
  for (const TChannelRow& row : CHANNELS)
    for (size_t i = 0; i < std::size(starts); ++i) {
      SCOPED_TRACE("channel " + row.Number + " start " + std::to_string(i));
      TPowerOffRelay relay(&FWindow, row.Channel, FWindow.Log());
      starts[i](relay);
      FWindow.TakeTrace();
      FWindow.TakePosts();

      relay.AckTimeout();
      const std::string ch = std::to_string(row.Channel);
      EXPECT_EQ(FWindow.TakeTrace(),
                (TTrace{"UM_ENABLE_CHANNEL(1, " + ch + ")", "UM_ENABLE_COUNTDOWN(0, " + ch + ")",
                        "KillTimer(" + std::to_string(row.AckId) + ")",
                        "KillTimer(" + std::to_string(row.ResetId) + ")",
                        "(EE) Channel " + row.Number + " state acknowledge error"}));
      EXPECT_EQ(relay.Phase(), rpIdle);
      EXPECT_EQ(relay.ResetSeconds(), 0);
      EXPECT_FALSE(FWindow.Running(row.AckId));
      EXPECT_FALSE(FWindow.Running(row.ResetId));
    }
}

// One acknowledge timer covers both steps: it is armed once and stopped only after the LED answer.
// After the relay answer, the channel state is shown and the LED is driven to the opposite level:
// relay Hi 0x25 pairs with LED Lo 0x10.
TEST_F(RelayControllerTest, FullSetSequenceOnChannelOne) {
  TPowerOnRelay relay(&FWindow, 0, FWindow.Log());
  relay.SetState();
  relay.PinsAcknowledged(0xDE);  // relay pin 5 now Hi, LED pin 0 Lo
  relay.PinsAcknowledged(0xDE);  // the LED command's answer
  EXPECT_EQ(
      FWindow.TakeTrace(),
      (TTrace{
          "SetTimer(0, 2000)",
          "UM_ENABLE_CHANNEL(0, 0)",
          "UM_SEND_PIN_COMMAND(25)",
          "(II) Channel 1 set POWER from ON to OFF (output pin Hi, sent FF FA 2C 32 25 FF F0)",
          "UM_SHOW_CHANNEL_STATE(1, 0)",
          "UM_SEND_PIN_COMMAND(10)",
          "(II) Channel 1 set LED to ON (output pin Lo, sent FF FA 2C 32 10 FF F0)",
          "UM_ENABLE_CHANNEL(1, 0)",
          "KillTimer(0)",
      }));
  EXPECT_EQ(relay.Phase(), rpIdle);
  EXPECT_FALSE(FWindow.Running(0));

  // And back: the next set toggles from what the module reported.
  relay.SetState();
  relay.PinsAcknowledged(0xFF);
  relay.PinsAcknowledged(0xFE);
  EXPECT_EQ(
      FWindow.TakeTrace(),
      (TTrace{
          "SetTimer(0, 2000)",
          "UM_ENABLE_CHANNEL(0, 0)",
          "UM_SEND_PIN_COMMAND(15)",
          "(II) Channel 1 set POWER from OFF to ON (output pin Lo, sent FF FA 2C 32 15 FF F0)",
          "UM_SHOW_CHANNEL_STATE(0, 0)",
          "UM_SEND_PIN_COMMAND(20)",
          "(II) Channel 1 set LED to OFF (output pin Hi, sent FF FA 2C 32 20 FF F0)",
          "UM_ENABLE_CHANNEL(1, 0)",
          "KillTimer(0)",
      }));
}

// This controller logs CONTACT CLOSE/OPEN where TPowerOnRelay logs POWER ON/OFF, and shows states
// 3 and 2 instead of 1 and 0. The acknowledgement 0x3F has bit 6 (0x40) clear.
TEST_F(RelayControllerTest, FullSetSequenceOnChannelTwo) {
  TSwitchOffRelay relay(&FWindow, 1, FWindow.Log());
  relay.SetState();
  relay.PinsAcknowledged(0x3F);  // relay pin 6 Hi, LED pin 7 Hi
  relay.PinsAcknowledged(0xBF);
  EXPECT_EQ(FWindow.TakeTrace(),
            (TTrace{
                "SetTimer(1, 2000)",
                "UM_ENABLE_CHANNEL(0, 1)",
                "UM_SEND_PIN_COMMAND(26)",
                "(II) Channel 2 set CONTACT from CLOSE to OPEN (output pin Hi, sent FF FA 2C 32 26 "
                "FF F0)",
                "UM_SHOW_CHANNEL_STATE(3, 1)",
                "UM_SEND_PIN_COMMAND(17)",
                "(II) Channel 2 set LED to ON (output pin Lo, sent FF FA 2C 32 17 FF F0)",
                "UM_ENABLE_CHANNEL(1, 1)",
                "KillTimer(1)",
            }));
}

// The reset's first half ends idle with acknowledge timer 0 stopped. It does not re-enable the
// channel, and reset timer 5 keeps running. FinishReset stops timer 5, re-arms timer 0, drives the
// other level, and gives the channel back only after the LED answer.
TEST_F(RelayControllerTest, FullResetSequenceOnChannelOne) {
  TPowerOnRelay relay(&FWindow, 0, FWindow.Log());
  relay.PinsAcknowledged(0xFF);  // power on: relay pin Lo, LED dark
  relay.StartReset();
  relay.PinsAcknowledged(0xDF);
  relay.PinsAcknowledged(0xDE);
  EXPECT_EQ(
      FWindow.TakeTrace(),
      (TTrace{
          "(II) Relay 1 reset started",
          "SetTimer(0, 2000)",
          "SetTimer(5, 30000)",
          "UM_ENABLE_CHANNEL(0, 0)",
          "UM_ENABLE_COUNTDOWN(1, 0)",
          "UM_SEND_PIN_COMMAND(25)",
          "(II) Channel 1 set POWER from ON to OFF (output pin Hi, sent FF FA 2C 32 25 FF F0)",
          "UM_SHOW_CHANNEL_STATE(1, 0)",
          "UM_SEND_PIN_COMMAND(10)",
          "(II) Channel 1 set LED to ON (output pin Lo, sent FF FA 2C 32 10 FF F0)",
          "KillTimer(0)",
      }));
  EXPECT_EQ(relay.Phase(), rpIdle);
  EXPECT_TRUE(FWindow.Running(5));

  relay.FinishReset();
  relay.PinsAcknowledged(0xFE);
  relay.PinsAcknowledged(0xFF);
  EXPECT_EQ(
      FWindow.TakeTrace(),
      (TTrace{
          "(II) Relay 1 reset finished",
          "KillTimer(5)",
          "SetTimer(0, 2000)",
          "UM_ENABLE_COUNTDOWN(0, 0)",
          "UM_SEND_PIN_COMMAND(15)",
          "(II) Channel 1 set POWER from OFF to ON (output pin Lo, sent FF FA 2C 32 15 FF F0)",
          "UM_SHOW_CHANNEL_STATE(0, 0)",
          "UM_SEND_PIN_COMMAND(20)",
          "(II) Channel 1 set LED to OFF (output pin Hi, sent FF FA 2C 32 20 FF F0)",
          "UM_ENABLE_CHANNEL(1, 0)",
          "KillTimer(0)",
      }));
  EXPECT_EQ(relay.Phase(), rpIdle);
  EXPECT_FALSE(FWindow.Running(0));
  EXPECT_FALSE(FWindow.Running(5));
}

// Both halves appear in one trace with no CountDown calls between them. This controller starts at
// RelayLo 0x16 and ends at RelayHi 0x26.
TEST_F(RelayControllerTest, FullResetSequenceOnChannelTwo) {
  TSwitchOffRelay relay(&FWindow, 1, FWindow.Log());  // resets at Lo: contact closed
  relay.StartReset();
  relay.PinsAcknowledged(0x40);  // relay pin 6 Lo, LED pin 7 Hi
  relay.PinsAcknowledged(0x40);
  relay.FinishReset();
  relay.PinsAcknowledged(0x00);
  relay.PinsAcknowledged(0x80);
  EXPECT_EQ(FWindow.TakeTrace(),
            (TTrace{
                "(II) Relay 2 reset started",
                "SetTimer(1, 2000)",
                "SetTimer(6, 30000)",
                "UM_ENABLE_CHANNEL(0, 1)",
                "UM_ENABLE_COUNTDOWN(1, 1)",
                "UM_SEND_PIN_COMMAND(16)",
                "(II) Channel 2 set CONTACT from OPEN to CLOSE (output pin Lo, sent FF FA 2C 32 16 "
                "FF F0)",
                "UM_SHOW_CHANNEL_STATE(2, 1)",
                "UM_SEND_PIN_COMMAND(27)",
                "(II) Channel 2 set LED to OFF (output pin Hi, sent FF FA 2C 32 27 FF F0)",
                "KillTimer(1)",
                "(II) Relay 2 reset finished",
                "KillTimer(6)",
                "SetTimer(1, 2000)",
                "UM_ENABLE_COUNTDOWN(0, 1)",
                "UM_SEND_PIN_COMMAND(26)",
                "(II) Channel 2 set CONTACT from CLOSE to OPEN (output pin Hi, sent FF FA 2C 32 26 "
                "FF F0)",
                "UM_SHOW_CHANNEL_STATE(3, 1)",
                "UM_SEND_PIN_COMMAND(17)",
                "(II) Channel 2 set LED to ON (output pin Lo, sent FF FA 2C 32 17 FF F0)",
                "UM_ENABLE_CHANNEL(1, 1)",
                "KillTimer(1)",
            }));
}

// Deleting the controller stops neither timer. Because timer ids belong to the channel, a later
// controller of another mode can take the expiry and stop both 1 and 6.
TEST_F(RelayControllerTest, DeletingAControllerLeavesItsTimersRunning) {
  auto relay = CreateRelay(0, &FWindow, 1, FWindow.Log());
  relay->StartReset();
  relay.reset();
  EXPECT_TRUE(FWindow.Running(1));
  EXPECT_TRUE(FWindow.Running(6));

  // The channel's next controller takes the expiry.
  relay = CreateRelay(3, &FWindow, 1, FWindow.Log());
  FWindow.TakeTrace();
  relay->AckTimeout();
  EXPECT_FALSE(FWindow.Running(1));
  EXPECT_FALSE(FWindow.Running(6));
  EXPECT_EQ(FWindow.TakeTrace().back(), "(EE) Channel 2 state acknowledge error");
}

// Phase 6 is one no operation sets. An acknowledgement in it only refreshes the bit flags, so both
// read as clear for 0x00, and nothing is posted, timed or logged.
TEST_F(RelayControllerTest, UnknownPhaseOnlyRefreshesTheFlags) {
  TProbeRelay relay(&FWindow, 0, FWindow.Log());
  relay.ForcePhase(6);
  relay.PinsAcknowledged(0x00);
  EXPECT_TRUE(relay.RelayBitClear());
  EXPECT_TRUE(relay.LedBitClear());
  EXPECT_TRUE(FWindow.TakeTrace().empty());
}

// Without a log the same commands are still posted: read 0x30, then LED 0x10 after the read is
// answered with 0x00, then reset 0x25. AckTimeout adds none.
TEST_F(RelayControllerTest, RunsWithoutALog) {
  TPowerOnRelay relay(&FWindow, 0);
  relay.ReadState();
  relay.PinsAcknowledged(0x00);
  relay.StartReset();
  relay.AckTimeout();
  EXPECT_EQ(Commands(FWindow.TakePosts()), (std::vector<uint8_t>{0x30, 0x10, 0x25}));
}

// Index 9 falls back to the second channel's row, so SetState sends that row's RelayHi, 0x26.
TEST_F(RelayControllerTest, ChannelIndexBeyondTheTableUsesTheLastRow) {
  TPowerOnRelay relay(&FWindow, 9, FWindow.Log());
  relay.SetState();
  EXPECT_EQ(Commands(FWindow.TakePosts()), std::vector<uint8_t>{0x26});
}

}  // namespace
