// Switching, reading and time-resetting channels end to end: the real window, socket and timers
// against the simulated module, checked on the wire (the simulator's transcript), on screen and
// in the log file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "platform/Glyphs.h"
#include "platform/RadioGroup.h"
#include "support/LinkHarness.h"

namespace {

// The module's pin byte after a pin command: bit n set means pin n is Lo.
uint8_t Apply(uint8_t pins, uint8_t command) {
  const uint8_t bit = static_cast<uint8_t>(1u << (command & 7));
  if ((command & 0xF0) == 0x10) return pins | bit;
  if ((command & 0xF0) == 0x20) return static_cast<uint8_t>(pins & ~bit);
  return pins;
}

std::string AckLine(uint8_t pins) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", pins);
  return At(std::string("State output pins acknowledge (received FF FA 2C 97 ") + hex + " FF F0)");
}

struct TShown {
  const char* Bitmap;
  const char* Status;
  const char* Caption;
};

struct TModeCase {
  const char* Code;  // the module's configuration code
  int Channel;       // 0 or 1
  const char* LoText;
  const char* HiText;
  TShown AfterLo;  // the first set drives the relay Lo (it starts Hi)
  TShown AfterHi;
};

const TModeCase MODE_CASES[] = {
    {"E0",
     0,
     "set POWER from OFF to ON",
     "set POWER from ON to OFF",  // PO
     {"POWER", "(Power On)", "Turn Off"},
     {"NO_POWER", "(Power Off)", "Turn On"}},
    {"E0",
     1,
     "set CONTACT from CLOSE to OPEN",
     "set CONTACT from OPEN to CLOSE",  // NO
     {"SWITCH_OFF", "(Opened Contact)", "Close Contact"},
     {"SWITCH_ON", "(Closed Contact)", "Open Contact"}},
    {"E5",
     0,
     "set CONTACT from OPEN to CLOSE",
     "set CONTACT from CLOSE to OPEN",  // NC
     {"SWITCH_ON", "(Closed Contact)", "Open Contact"},
     {"SWITCH_OFF", "(Opened Contact)", "Close Contact"}},
    {"E5",
     1,
     "set POWER from ON to OFF",
     "set POWER from OFF to ON",  // PF
     {"NO_POWER", "(Power Off)", "Turn On"},
     {"POWER", "(Power On)", "Turn Off"}},
};

class ChannelModeTest : public testing::TestWithParam<TModeCase> {};

TEST_P(ChannelModeTest, SetTwiceDrivesRelayThenLedAndShowsTheState) {
  const TModeCase& c = GetParam();
  TLinkHarness link({"--module", std::string("code=") + c.Code + ",pins=00"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  ASSERT_TRUE(link.ConnectAndSettle());
  ASSERT_TRUE(link.WaitForAcks(4));  // the two reads and the two LED corrections
  // The banner's reads found every pin Hi: both LEDs were wrong and got one correction each, and
  // each channel shows what a relay pin at Hi means in its mode.
  const std::string read = TLinkHarness::PinFrame(0x30);
  EXPECT_EQ(link.FramesIn(),
            (std::vector<std::string>{"FF F6", read, read, TLinkHarness::PinFrame(0x10),
                                      TLinkHarness::PinFrame(0x17)}));
  EXPECT_EQ((c.Channel == 0 ? link.Window->StatusLabel1 : link.Window->StatusLabel2)->text(),
            c.AfterHi.Status);
  uint8_t pins = Apply(Apply(0x00, 0x10), 0x17);

  const int n = c.Channel + 1;
  const uint8_t relayLo = c.Channel == 0 ? 0x15 : 0x16, relayHi = c.Channel == 0 ? 0x25 : 0x26;
  const uint8_t ledLo = c.Channel == 0 ? 0x10 : 0x17, ledHi = c.Channel == 0 ? 0x20 : 0x27;
  QPushButton* set = c.Channel == 0 ? link.Window->SetButton1 : link.Window->SetButton2;
  QLabel* image = c.Channel == 0 ? link.Window->StatusImage1 : link.Window->StatusImage2;
  QLabel* status = c.Channel == 0 ? link.Window->StatusLabel1 : link.Window->StatusLabel2;

  struct TStep {
    uint8_t Relay, Led;
    const char* Text;
    const char* Level;
    const char* LedText;
    TShown Shown;
  };
  const TStep steps[] = {
      {relayLo, ledHi, c.LoText, "Lo", "set LED to OFF (output pin Hi", c.AfterLo},
      {relayHi, ledLo, c.HiText, "Hi", "set LED to ON (output pin Lo", c.AfterHi},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Text);
    const size_t framesBefore = link.FramesIn().size();
    const size_t logBefore = link.Window.LogEvents().size();
    set->click();
    EXPECT_EQ(link.Window->StatusText(), "Set state");
    QCoreApplication::sendPostedEvents();  // the controller's posts, not yet the module's answer
    EXPECT_FALSE(set->isEnabled());
    EXPECT_FALSE(link.Window->ConnectDisconnectBitBtn->isEnabled());
    EXPECT_FALSE(link.Window->ReadButton->isEnabled());
    ASSERT_TRUE(link.WaitForFramesIn(framesBefore + 2));
    ASSERT_TRUE(link.Settle());
    ASSERT_TRUE(WaitUntil([&] { return link.Window.LogEvents().size() >= logBefore + 4; }));

    const auto frames = link.FramesIn();
    EXPECT_EQ(std::vector<std::string>(frames.begin() + framesBefore, frames.end()),
              (std::vector<std::string>{TLinkHarness::PinFrame(step.Relay),
                                        TLinkHarness::PinFrame(step.Led)}));
    EXPECT_EQ(image->pixmap().toImage(), TransparentBitmap(step.Shown.Bitmap).toImage());
    EXPECT_EQ(status->text(), step.Shown.Status);
    EXPECT_EQ(set->text(), step.Shown.Caption);
    EXPECT_EQ(link.Window->StatusText(), "Set/read state succesfull");

    char relayHex[3], ledHex[3];
    std::snprintf(relayHex, sizeof relayHex, "%02X", step.Relay);
    std::snprintf(ledHex, sizeof ledHex, "%02X", step.Led);
    const uint8_t afterRelay = Apply(pins, step.Relay);
    pins = Apply(afterRelay, step.Led);
    const std::string channel = "Channel " + std::to_string(n) + " ";
    EXPECT_EQ(link.LogSince(logBefore),
              (std::vector<std::string>{
                  At(channel + step.Text + " (output pin " + step.Level + ", sent FF FA 2C 32 " +
                     relayHex + " FF F0)"),
                  At(channel + step.LedText + ", sent FF FA 2C 32 " + ledHex + " FF F0)"),
                  AckLine(afterRelay),
                  AckLine(pins),
              }));
  }
  EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
  EXPECT_TRUE(link.Window->ReadButton->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(AllModes, ChannelModeTest, testing::ValuesIn(MODE_CASES),
                         [](const testing::TestParamInfo<TModeCase>& param) {
                           return std::string(param.param.Code) + "_channel" +
                                  std::to_string(param.param.Channel + 1);
                         });

TEST(ChannelTest, ReadCorrectsOnlyAWrongLed) {
  // No banner: the operator reads. Channel 1's LED is right (relay Hi, LED Lo: bit 0 set),
  // channel 2's is wrong (relay Hi, LED Hi): exactly one correction goes out, for channel 2.
  TLinkHarness link({"--module", "code=E0,pins=01", "--no-banner"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.PressConnect(link.Sim->Port());
  ASSERT_TRUE(WaitUntil([&] { return link.Window->Socket().Active(); }));
  link.Window->ReadButton->click();
  EXPECT_EQ(link.Window->StatusText(), "Read state");
  ASSERT_TRUE(link.WaitForFramesIn(4));
  ASSERT_TRUE(link.SettleAll());  // every command answered: no further correction can follow
  const std::string read = TLinkHarness::PinFrame(0x30);
  EXPECT_EQ(link.FramesIn(),
            (std::vector<std::string>{"FF F6", read, read, TLinkHarness::PinFrame(0x17)}));
}

TEST(ChannelTest, DroppedAcknowledgeTimesOutAndGivesTheChannelBack) {
  TLinkHarness link({"--module", "code=E0", "--no-banner", "--drop-acks", "1"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.PressConnect(link.Sim->Port());
  ASSERT_TRUE(WaitUntil([&] { return link.Window->Socket().Active(); }));
  link.Window->SetButton1->click();
  ASSERT_TRUE(WaitUntil(
      [&] { return link.Window->StatusText() == "Setting/reading state timeout error"; }));
  ASSERT_TRUE(link.Settle());
  EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
  const auto events = link.Window.LogEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "(EE) 127.0.0.1: Channel 1 state acknowledge error");
}

TEST(ChannelTest, TimedResetRunsItsThirtySecondsAndBlocksClosingMeanwhile) {
  TLinkHarness link({"--module", "code=E0,pins=00"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  ASSERT_TRUE(link.ConnectAndSettle());
  ASSERT_TRUE(link.WaitForAcks(4));  // the two reads and the two LED corrections
  // No keep-alive among the frames compared below, however slow the run.
  link.Window->KeepConnectionCheckBox->setChecked(false);
  const size_t framesBefore = link.FramesIn().size();
  const size_t logBefore = link.Window.LogEvents().size();

  link.Window->ResetButton1->click();
  EXPECT_EQ(link.Window->StatusText(), "Relay reset");
  ASSERT_TRUE(link.WaitForFramesIn(framesBefore + 2));
  ASSERT_TRUE(WaitUntil([&] { return link.Window->StatusLabel1->text() == "(Power Off)"; }));
  EXPECT_TRUE(link.Window->ResetTimeLabel1->isEnabled());
  EXPECT_FALSE(link.Window->SetButton1->isEnabled());
  ASSERT_TRUE(WaitUntil(
      [&] { return link.Window->ResetTimeLabel1->text() == "Switch for 28 seconds..."; }));

  link.Window->close();  // refused: the close request goes through FormCloseQuery
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Application can't be terminanted. Relay in reset mode.");

  // The reset timer ends it: relay back, LED follows, channel enabled again.
  ASSERT_TRUE(link.Settle(30000 + WAIT_MS));
  EXPECT_EQ(link.Window->ResetTimeLabel1->text(), "Switch for 30 seconds...");
  EXPECT_FALSE(link.Window->ResetTimeLabel1->isEnabled());
  EXPECT_EQ(link.Window->StatusLabel1->text(), "(Power On)");
  EXPECT_EQ(link.Window->Relay(0)->ResetSeconds(), 0);
  const auto frames = link.FramesIn();
  EXPECT_EQ(std::vector<std::string>(frames.begin() + framesBefore, frames.end()),
            (std::vector<std::string>{TLinkHarness::PinFrame(0x25), TLinkHarness::PinFrame(0x10),
                                      TLinkHarness::PinFrame(0x15), TLinkHarness::PinFrame(0x20)}));
  const auto log = link.LogSince(logBefore);
  ASSERT_GE(log.size(), 10u);
  EXPECT_EQ(log[0], At("Relay 1 reset started"));
  EXPECT_EQ(log[1],
            At("Channel 1 set POWER from ON to OFF (output pin Hi, sent FF FA 2C 32 25 FF F0)"));
  EXPECT_EQ(log[2], At("Channel 1 set LED to ON (output pin Lo, sent FF FA 2C 32 10 FF F0)"));
  EXPECT_EQ(log[5], "(WW) 127.0.0.1: Application can't be terminanted. Relay in reset mode.");
  EXPECT_EQ(log[6], At("Relay 1 reset finished"));
  EXPECT_EQ(log[7],
            At("Channel 1 set POWER from OFF to ON (output pin Lo, sent FF FA 2C 32 15 FF F0)"));
  EXPECT_EQ(link.Window->StatusText(), "Set/read state succesfull");

  bool canClose = true;
  link.Window->FormCloseQuery(canClose);
  EXPECT_TRUE(canClose);
}

TEST(ChannelTest, ModuleClosingDuringAResetLeavesTheProgramUsable) {
  // The module answers the reset's relay and LED commands, then closes the connection.
  TLinkHarness link({"--module", "code=E0", "--no-banner", "--close-after", "2"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  link.PressConnect(link.Sim->Port());
  ASSERT_TRUE(WaitUntil([&] { return link.Window->Socket().Active(); }));
  link.Window->ResetButton1->click();
  ASSERT_TRUE(WaitUntil([&] { return link.Window->StatusText() == "Not connected"; }));
  EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
  EXPECT_GT(link.Window->Relay(0)->ResetSeconds(), 0);

  // The reset's end comes without a connection (the test delivers the reset timer's tick
  // instead of waiting 30 seconds): the restoring command can't go out, so the reset is reported
  // as unfinished, not as finished; the channel buttons stay off, the connect button usable.
  const size_t logBefore = link.Window.LogEvents().size();
  TMessage resetEnd{WM_TIMER, RESET_TIMER + 0, 0};
  link.Window->WndProc(resetEnd);
  QCoreApplication::sendPostedEvents();  // the controller's posts
  EXPECT_EQ(link.Window->StatusText(),
            "Relay reset could not finish. Relay stays at its reset level");
  EXPECT_EQ(link.LogSince(logBefore),
            (std::vector<std::string>{"(EE) 127.0.0.1: Relay 1 reset could not finish: not "
                                      "connected, the relay stays at its reset level"}));
  EXPECT_FALSE(link.Window->ResetTimeLabel1->isEnabled());
  EXPECT_EQ(link.Window->Relay(0)->ResetSeconds(), 0);
  EXPECT_FALSE(link.Window->SetButton1->isEnabled());
  EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
  bool canClose = true;
  link.Window->FormCloseQuery(canClose);
  EXPECT_TRUE(canClose);

  // A new connection works.
  link.Window->ConnectDisconnectBitBtn->click();
  ASSERT_TRUE(WaitUntil([&] { return link.Window->Socket().Active(); }));
  EXPECT_EQ(link.Window->StatusText(), "Connected");
  EXPECT_TRUE(link.Window->SetButton1->isEnabled());
  EXPECT_TRUE(link.Window->ConnectDisconnectBitBtn->isEnabled());
}

}  // namespace
