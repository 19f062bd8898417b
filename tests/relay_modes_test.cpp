// The four channel modes: what each shows for a pin byte, the words it logs, where a reset takes
// the channel, and how one acknowledgement moves the controllers of both channels.
#include <gtest/gtest.h>

#include <memory>

#include "relay/Relay.h"
#include "support/TraceWindow.h"

namespace {

using TTrace = std::vector<std::string>;

// Each row describes one channel mode. The HiShows and HighText columns are not paired. With the
// relay pin acknowledged at Hi, the channel shows HiShows, and the next set drives the pin Lo and
// logs LowText. With the pin at Lo, it shows LoShows, and the set logs HighText.
struct TModeRow {
  int Index;
  const char* Name;
  uint8_t ResetLevel;
  std::string HighText, LowText;
  TRelayDisplay HiShows, LoShows;  // relay pin Hi (bit clear) / Lo (bit set)
  TRelayDisplay AfterReset;
};
const TModeRow MODES[] = {
    {0, "PO", 1, "set POWER from ON to OFF", "set POWER from OFF to ON", rdPowerOff, rdPowerOn,
     rdPowerOn},
    {1, "PF", 0, "set POWER from OFF to ON", "set POWER from ON to OFF", rdPowerOn, rdPowerOff,
     rdPowerOn},
    {2, "NO", 1, "set CONTACT from OPEN to CLOSE", "set CONTACT from CLOSE to OPEN",
     rdContactClosed, rdContactOpened, rdContactOpened},
    {3, "NC", 0, "set CONTACT from CLOSE to OPEN", "set CONTACT from OPEN to CLOSE",
     rdContactOpened, rdContactClosed, rdContactOpened},
};

struct TChannelRow {
  uint8_t Channel;
  uint8_t RelayMask, LedMask, LedHi, LedLo;
};
// A command's high nibble 0x20 clears a bit (pin Hi) and 0x10 sets it (pin Lo); its low three bits
// pick the pin. For example, channel 2's 0x27 clears bit 7, which is 0x80, its LedMask, and 0x17
// sets the same bit.
const TChannelRow CHANNELS[] = {{0, 0x20, 0x01, 0x20, 0x10}, {1, 0x40, 0x80, 0x27, 0x17}};

// These build the messages the controllers are expected to post, so whole post lists can be
// compared with EXPECT_EQ.
TMessage Show(TRelayDisplay display, uint8_t channel) {
  return {UM_SHOW_CHANNEL_STATE, display, channel};
}
TMessage Send(uint8_t command) {
  return {UM_SEND_PIN_COMMAND, 0, command};
}
TMessage Enable(uint32_t flag, uint8_t channel) {
  return {UM_ENABLE_CHANNEL, flag, channel};
}

// Formats as two uppercase hex digits, as in the log's "sent FF FA 2C 32 xx FF F0", for example
// 0x25 gives "25"; three chars hold the two digits and the terminator.
std::string Hex2(uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// The module as far as the controllers need it: carries out each pin command on its pin byte
// (a clear bit is a pin at Hi) and answers it with the whole byte, to both channels, channel 1's
// first. Returns every other message the controllers posted, in order.
std::vector<TMessage> RunModule(TFakeWindow& window, uint8_t& pins, TCustomRelay* relay1,
                                TCustomRelay* relay2) {
  std::vector<TMessage> others;
  // The round limit ends the loop even if the controllers keep posting; an empty batch means every
  // sequence has settled.
  for (int round = 0; round < 50; ++round) {
    const std::vector<TMessage> posts = window.TakePosts();
    if (posts.empty()) break;
    for (const TMessage& m : posts) {
      if (m.Msg != UM_SEND_PIN_COMMAND) {
        others.push_back(m);
        continue;
      }
      // For example, command 0x25 gives bit 0x20. Any command whose high nibble is neither 0x20
      // nor 0x10 leaves the byte unchanged but is still acknowledged.
      const uint8_t command = uint8_t(m.LParam), bit = uint8_t(1u << (command & 0x07));
      if ((command & 0xF0) == 0x20) pins = uint8_t(pins & ~bit);
      if ((command & 0xF0) == 0x10) pins = uint8_t(pins | bit);
      // Both controllers get every acknowledgement, as on the real link: each must tell from its
      // own phase whether the byte concerns it.
      if (relay1) relay1->PinsAcknowledged(pins);
      if (relay2) relay2->PinsAcknowledged(pins);
    }
  }
  return others;
}

class RelayModesTest : public testing::Test {
 protected:
  TTraceWindow FWindow;
};

TEST_F(RelayModesTest, EachModeShowsAndNamesTheRelayLevelsItsOwnWay) {
  for (const TModeRow& mode : MODES)
    for (const TChannelRow& ch : CHANNELS) {
      SCOPED_TRACE(std::string(mode.Name) + " channel " + std::to_string(ch.Channel + 1));
      auto relay = CreateRelay(mode.Index, &FWindow, ch.Channel, FWindow.Log());
      EXPECT_EQ(relay->ResetLevel(), mode.ResetLevel);
      const std::string number = std::to_string(ch.Channel + 1);

      relay->ReadState();
      // For channel 1 this is 0xDF: only the relay bit is clear, so the LED bit is set (Lo), which
      // is already right for a relay at Hi.
      relay->PinsAcknowledged(uint8_t(~ch.RelayMask));  // relay Hi, LED Lo: nothing to correct
      relay->SetState();
      // Index 2 is the display posted for the acknowledged relay level; the earlier entries come
      // from ReadState and are not checked here.
      EXPECT_EQ(FWindow.Posts()[2], Show(mode.HiShows, ch.Channel));
      EXPECT_EQ(FWindow.TakeTrace().back(), "(II) Channel " + number + " " + mode.LowText +
                                                " (output pin Lo, sent FF FA 2C 32 " +
                                                Hex2(PIN_TABLES[ch.Channel].RelayLoCommand) +
                                                " FF F0)");
      // Dropping the posts makes the next Posts()[2] count from the second step; TakeTrace above
      // did the same for the trace.
      FWindow.TakePosts();

      relay->ReadState();
      // Only the relay bit is set, for example 0x40 on channel 2: relay at Lo, LED bit clear, so
      // the LED is at Hi and again needs no correction.
      relay->PinsAcknowledged(ch.RelayMask);  // relay Lo, LED Hi
      relay->SetState();
      EXPECT_EQ(FWindow.Posts()[2], Show(mode.LoShows, ch.Channel));
      EXPECT_EQ(FWindow.TakeTrace().back(), "(II) Channel " + number + " " + mode.HighText +
                                                " (output pin Hi, sent FF FA 2C 32 " +
                                                Hex2(PIN_TABLES[ch.Channel].RelayHiCommand) +
                                                " FF F0)");
      FWindow.TakePosts();
    }
  EXPECT_EQ(CreateRelay(4, &FWindow, 0, FWindow.Log()), nullptr);
  EXPECT_EQ(CreateRelay(-1, &FWindow, 0, FWindow.Log()), nullptr);
}

// The LED command depends only on the relay level: a relay at Hi lights the LED (pin Lo) and a
// relay at Lo darkens it, in all four modes.
TEST_F(RelayModesTest, TheLedFollowsTheRelayNotTheMode) {
  for (const TModeRow& mode : MODES)
    for (const TChannelRow& ch : CHANNELS)
      for (bool relayHi : {true, false}) {
        SCOPED_TRACE(std::string(mode.Name) + " channel " + std::to_string(ch.Channel + 1) +
                     (relayHi ? " relay Hi" : " relay Lo"));
        auto relay = CreateRelay(mode.Index, &FWindow, ch.Channel, FWindow.Log());
        // The set's own posts are discarded, so only what the acknowledgement posts is compared.
        relay->SetState();
        FWindow.TakePosts();
        // 0x00 puts both the relay and the LED pins at Hi, and 0xFF puts both at Lo, whatever the
        // channel.
        relay->PinsAcknowledged(relayHi ? 0x00 : 0xFF);
        EXPECT_EQ(FWindow.TakePosts(),
                  (std::vector<TMessage>{Show(relayHi ? mode.HiShows : mode.LoShows, ch.Channel),
                                         Send(relayHi ? ch.LedLo : ch.LedHi)}));
        const std::string led = relayHi ? "ON (output pin Lo" : "OFF (output pin Hi";
        EXPECT_EQ(FWindow.TakeTrace().back(), "(II) Channel " + std::to_string(ch.Channel + 1) +
                                                  " set LED to " + led + ", sent FF FA 2C 32 " +
                                                  Hex2(relayHi ? ch.LedLo : ch.LedHi) + " FF F0)");
        // After sending the LED command the controller waits for that command's acknowledgement.
        EXPECT_EQ(relay->Phase(), rpSetLed);
      }
}

TEST_F(RelayModesTest, ReadCorrectsOnlyAWrongLedAndDoesNotWaitForIt) {
  struct {
    uint8_t Channel, Pins;
    bool RelayHi;
    std::vector<TMessage> Led;
  } const rows[] = {
      {0, 0x00, true, {Send(0x10)}},   // both Hi: the LED must be lit
      {0, 0x21, false, {Send(0x20)}},  // both Lo: the LED must be dark
      {0, 0x01, true, {}},
      {0, 0x20, false, {}},
      {0, 0xDF, true, {}},
      {1, 0x00, true, {Send(0x17)}},
      {1, 0xC0, false, {Send(0x27)}},
      {1, 0x80, true, {}},
      {1, 0x40, false, {}},
      {1, 0x3F, true, {Send(0x17)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "channel " << int(row.Channel) + 1 << " pins " << int(row.Pins));
    TPowerOffRelay relay(&FWindow, row.Channel, FWindow.Log());
    relay.ReadState();
    // The read's own posts and timer calls are dropped, so the expectations cover only the
    // acknowledgement.
    FWindow.TakePosts();
    FWindow.TakeTimerCalls();
    relay.PinsAcknowledged(row.Pins);
    // The expected order is the display, then the correction if any, then re-enabling the channel.
    std::vector<TMessage> expected{Show(row.RelayHi ? rdPowerOn : rdPowerOff, row.Channel)};
    expected.insert(expected.end(), row.Led.begin(), row.Led.end());
    expected.push_back(Enable(1, row.Channel));
    EXPECT_EQ(FWindow.TakePosts(), expected);
    EXPECT_EQ(FWindow.TakeTimerCalls(), (std::vector<TTimerCall>{{false, row.Channel, 0}}));
    // The phase is idle even when a correction went out: the read does not wait for the LED's
    // acknowledgement.
    EXPECT_EQ(relay.Phase(), rpIdle);
  }
}

TEST_F(RelayModesTest, ResetLedAcknowledgementOnlyStopsTheAckTimer) {
  for (const TChannelRow& ch : CHANNELS) {
    TSwitchOnRelay relay(&FWindow, ch.Channel, FWindow.Log());
    relay.StartReset();
    // The first acknowledgement answers the reset's relay command and moves the controller on to
    // the LED.
    relay.PinsAcknowledged(0x00);
    ASSERT_EQ(relay.Phase(), rpResetLed);
    FWindow.TakeTrace();
    relay.PinsAcknowledged(0x00);
    EXPECT_EQ(FWindow.TakeTrace(), TTrace{"KillTimer(" + std::to_string(ch.Channel) + ")"});
    EXPECT_EQ(relay.Phase(), rpIdle);
    // Only the timer numbered after the channel is stopped; the one numbered channel + 5 keeps
    // running for the rest of the reset.
    EXPECT_TRUE(FWindow.Running(ch.Channel + 5u));
  }
}

TEST_F(RelayModesTest, IdleAcknowledgementOnlyRefreshesTheChannelsOwnBits) {
  for (const TModeRow& mode : MODES)
    for (const TChannelRow& ch : CHANNELS) {
      auto relay = CreateRelay(mode.Index, &FWindow, ch.Channel, FWindow.Log());
      // All 256 bytes: an idle controller records only its own two bits. For example, 0x40 on
      // channel 2 gives relay bit set and LED bit clear, and nothing is posted or logged.
      for (int pins = 0; pins < 256; ++pins) {
        relay->PinsAcknowledged(uint8_t(pins));
        ASSERT_EQ(relay->RelayBitClear(), (pins & ch.RelayMask) == 0) << pins;
        ASSERT_EQ(relay->LedBitClear(), (pins & ch.LedMask) == 0) << pins;
      }
      EXPECT_EQ(relay->Phase(), rpIdle);
      EXPECT_TRUE(FWindow.TakeTrace().empty()) << mode.Name;
    }
}

TEST_F(RelayModesTest, OneAcknowledgementMovesOnOnlyTheWaitingChannel) {
  TPowerOnRelay relay1(&FWindow, 0, FWindow.Log());
  TSwitchOffRelay relay2(&FWindow, 1, FWindow.Log());
  relay1.SetState();
  FWindow.TakePosts();
  // In 0x1F bits 5, 6 and 7 are clear. Channel 1's relay is at Hi, shown as power off, and the set
  // goes on to its LED command 0x10.
  relay1.PinsAcknowledged(0x1F);
  relay2.PinsAcknowledged(0x1F);
  EXPECT_EQ(FWindow.TakePosts(), (std::vector<TMessage>{Show(rdPowerOff, 0), Send(0x10)}));
  EXPECT_EQ(relay1.Phase(), rpSetLed);
  EXPECT_EQ(relay2.Phase(), rpIdle);
  // The idle channel 2 only refreshes its bits from the byte: relay bit 0x40 and LED bit 0x80 are
  // both clear.
  EXPECT_TRUE(relay2.RelayBitClear());
  EXPECT_TRUE(relay2.LedBitClear());
}

TEST_F(RelayModesTest, OneAcknowledgementMovesBothWaitingChannelsEachByItsPhase) {
  TPowerOnRelay relay1(&FWindow, 0, FWindow.Log());
  TSwitchOffRelay relay2(&FWindow, 1, FWindow.Log());
  relay1.SetState();
  relay2.ReadState();
  FWindow.TakePosts();
  FWindow.TakeTimerCalls();
  // Relay 1 handles its acknowledgement before relay 2, so channel 1's posts come first in the
  // expected list.
  relay1.PinsAcknowledged(0x40);  // ch1 relay Hi; ch2 relay Lo, LED Hi
  relay2.PinsAcknowledged(0x40);
  EXPECT_EQ(FWindow.TakePosts(), (std::vector<TMessage>{Show(rdPowerOff, 0), Send(0x10),
                                                        Show(rdContactClosed, 1), Enable(1, 1)}));
  EXPECT_EQ(FWindow.TakeTimerCalls(), (std::vector<TTimerCall>{{false, 1, 0}}));
  EXPECT_EQ(relay1.Phase(), rpSetLed);
  EXPECT_EQ(relay2.Phase(), rpIdle);
}

TEST_F(RelayModesTest, ASecondSetTakesTheFirstChannelsAcknowledgementAsItsOwn) {
  TPowerOnRelay relay1(&FWindow, 0, FWindow.Log());
  TPowerOnRelay relay2(&FWindow, 1, FWindow.Log());
  relay1.SetState();  // 25
  relay2.SetState();  // 26, not yet carried out by the module
  FWindow.TakePosts();
  // 0xDF answers channel 1's command, but channel 2 also takes it for its own. Bit 6 is set, so it
  // shows its relay at Lo as power on and sends LED command 0x27.
  relay1.PinsAcknowledged(0xDF);
  relay2.PinsAcknowledged(0xDF);
  EXPECT_EQ(FWindow.TakePosts(), (std::vector<TMessage>{Show(rdPowerOff, 0), Send(0x10),
                                                        Show(rdPowerOn, 1), Send(0x27)}));
  // Channel 2's own relay acknowledgement ends its sequence without showing anything.
  relay1.PinsAcknowledged(0x9F);
  relay2.PinsAcknowledged(0x9F);
  EXPECT_EQ(FWindow.TakePosts(), (std::vector<TMessage>{Enable(1, 0), Enable(1, 1)}));
  EXPECT_EQ(relay1.Phase(), rpIdle);
  EXPECT_EQ(relay2.Phase(), rpIdle);
}

TEST_F(RelayModesTest, AResetEndsInTheStateTheModeDescribes) {
  for (const TModeRow& mode : MODES)
    for (const TChannelRow& ch : CHANNELS)
      for (uint8_t start : {uint8_t(0x00), uint8_t(0xFF)}) {
        SCOPED_TRACE(std::string(mode.Name) + " channel " + std::to_string(ch.Channel + 1) +
                     " pins " + std::to_string(start));
        std::unique_ptr<TCustomRelay> relays[2] = {
            CreateRelay(mode.Index, &FWindow, 0, FWindow.Log()),
            CreateRelay(mode.Index, &FWindow, 1, FWindow.Log())};
        TCustomRelay& relay = *relays[ch.Channel];
        // Starting from 0x00 and from 0xFF covers a reset that begins from either relay level,
        // with the LED right or wrong.
        uint8_t pins = start;
        relay.StartReset();
        // Power modes show power off at the reset level and contact modes show a closed contact.
        const TRelayDisplay during = mode.AfterReset == rdPowerOn ? rdPowerOff : rdContactClosed;
        EXPECT_EQ(RunModule(FWindow, pins, relays[0].get(), relays[1].get()),
                  (std::vector<TMessage>{Enable(0, ch.Channel),
                                         {UM_ENABLE_COUNTDOWN, 1, ch.Channel},
                                         Show(during, ch.Channel)}));
        EXPECT_EQ(relay.Phase(), rpIdle);
        // The relay bit is clear (pin Hi) exactly when the LED bit is set (pin Lo).
        EXPECT_EQ((pins & ch.RelayMask) == 0, (pins & ch.LedMask) != 0);  // LED follows

        // FinishReset stands for the end of the reset time and starts the restoring command.
        relay.FinishReset();
        EXPECT_EQ(RunModule(FWindow, pins, relays[0].get(), relays[1].get()),
                  (std::vector<TMessage>{{UM_ENABLE_COUNTDOWN, 0, ch.Channel},
                                         Show(mode.AfterReset, ch.Channel),
                                         Enable(1, ch.Channel)}));
        EXPECT_EQ((pins & ch.RelayMask) != 0, mode.ResetLevel == 1);  // back to the other level
        // The controllers drive and show what the rule says.
        EXPECT_EQ(TPowerCycle(mode.Index).AtResetLevel(), during);
        EXPECT_EQ(TPowerCycle(mode.Index).Restored(), mode.AfterReset);
        EXPECT_EQ((pins & ch.RelayMask) == 0, (pins & ch.LedMask) != 0);
        // Neither the channel's timer nor the channel + 5 timer is left running after the restore.
        EXPECT_FALSE(FWindow.Running(ch.Channel));
        EXPECT_FALSE(FWindow.Running(ch.Channel + 5u));
        EXPECT_EQ(relays[1 - ch.Channel]->Phase(), rpIdle);
        // Clears the trace before the next row.
        FWindow.TakeTrace();
      }
}

}  // namespace
