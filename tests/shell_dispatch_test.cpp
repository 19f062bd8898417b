// The window's dispatcher driven through a fake window port: the test delivers the posted
// messages and the timer ticks itself, so no test waits for a real timer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "platform/Glyphs.h"
#include "platform/RadioGroup.h"
#include "support/FormHarness.h"

namespace {

// Drives the window's message handler straight through WndProc, while the fake port holds the
// window's own posts until Deliver and fires timers only on Tick.
class DispatchTest : public testing::Test {
 protected:
  TFormHarness Window{TFormHarness::TPort::Fake};

  // The handler runs at once, inside this call; posts the handler makes in turn stay queued in the
  // fake port until the test calls Window.Deliver().
  void Post(uint32_t msg, uint32_t wParam, int32_t lParam) {
    TMessage message{msg, wParam, lParam};
    Window->WndProc(message);
  }
  std::string Status() { return Window->StatusText().toStdString(); }
};

struct DisplayCase {
  uint32_t Display;
  int32_t Channel;
  const char* Status;
  const char* Caption;
  const char* Bitmap;
};

TEST_F(DispatchTest, ShowChannelStatePicksTheRowAndTheChannel) {
  const DisplayCase cases[] = {
      {rdPowerOn, 0, "(Power On)", "Turn Off", "POWER"},
      {rdPowerOff, 0, "(Power Off)", "Turn On", "NO_POWER"},
      {rdContactClosed, 1, "(Closed Contact)", "Open Contact", "SWITCH_ON"},
      {rdContactOpened, 1, "(Opened Contact)", "Close Contact", "SWITCH_OFF"},
      {rdPowerOff, 7, "(Power Off)", "Turn On", "NO_POWER"},  // any non-zero channel is channel 2
      {rdContactOpened, -1, "(Opened Contact)", "Close Contact", "SWITCH_OFF"},
  };
  // Each case clears the status first, so the success text can only come from that case's post.
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "display " << c.Display << " channel " << c.Channel);
    Window->SetStatusText("");
    Post(UM_SHOW_CHANNEL_STATE, c.Display, c.Channel);
    // Channel 0 selects row 1 and any other value, 7 and -1 included, selects row 2, as the
    // expected rows in the table show.
    QLabel* label = c.Channel == 0 ? Window->StatusLabel1 : Window->StatusLabel2;
    QPushButton* button = c.Channel == 0 ? Window->SetButton1 : Window->SetButton2;
    EXPECT_EQ(Status(), "Set/read state succesfull");
    EXPECT_EQ(label->text().toStdString(), c.Status);
    EXPECT_EQ(button->text().toStdString(), c.Caption);
    QLabel* image = c.Channel == 0 ? Window->StatusImage1 : Window->StatusImage2;
    // Pixmaps are compared as QImages, which compare their pixel data.
    EXPECT_EQ(image->pixmap().toImage(), TransparentBitmap(c.Bitmap).toImage());
  }
}

// Display 4 matches none of the four display values in the table above: the post still reports
// success, but row 1's label and button keep the texts they started with.
TEST_F(DispatchTest, DisplayOutOfRangeChangesOnlyTheStatusText) {
  Post(UM_SHOW_CHANNEL_STATE, 4, 0);
  EXPECT_EQ(Status(), "Set/read state succesfull");
  EXPECT_EQ(Window->StatusLabel1->text(), "(Power On)");
  EXPECT_EQ(Window->SetButton1->text(), "Turn Off");
}

// Channel 2 in lParam and these timer ids are expected to fall through: the status keeps "before",
// no control changes and the window posts nothing.
TEST_F(DispatchTest, UnknownChannelsAndTimerIdsChangeNothing) {
  Window->SetStatusText("before");
  Post(UM_ENABLE_COUNTDOWN, 1, 2);
  Post(UM_ENABLE_CHANNEL, 1, 2);
  for (unsigned id : {2u, 4u, 7u, 99u}) Window.Tick(id);
  EXPECT_EQ(Status(), "before");
  EXPECT_FALSE(Window->ResetTimeLabel1->isEnabled());
  EXPECT_FALSE(Window->ResetTimeLabel2->isEnabled());
  EXPECT_FALSE(Window->SetButton1->isEnabled());
  EXPECT_FALSE(Window->SetButton2->isEnabled());
  EXPECT_TRUE(Window->ConnectDisconnectBitBtn->isEnabled());
  EXPECT_TRUE(Window.Fake->Posts().empty());
}

TEST_F(DispatchTest, ResetCountsDownOnTheClockAndEndsOnTheResetTimer) {
  Window->ResetButton1Click();
  EXPECT_EQ(Status(), "Relay reset");
  // The reset timer's 30000 ms period matches the 30-second countdown that the clock ticks run
  // down.
  EXPECT_EQ(Window.Fake->Period(RESET_TIMER + 0), 30000u);
  // The label is enabled by a message the click posts, so it stays off until the posts are
  // delivered.
  Window.Deliver();
  EXPECT_TRUE(Window->ResetTimeLabel1->isEnabled());
  EXPECT_EQ(Window->Relay(0)->ResetSeconds(), 30);

  // Each clock tick takes one second off: 30 becomes 29 after the first tick, and 29 more ticks
  // bring it to 0.
  Window.Tick(CLOCK_TIMER);
  EXPECT_EQ(Window->ResetTimeLabel1->text(), "Switch for 29 seconds...");
  for (int tick = 2; tick <= 30; ++tick) Window.Tick(CLOCK_TIMER);
  EXPECT_EQ(Window->ResetTimeLabel1->text(), "Switch for 0 seconds...");
  EXPECT_EQ(Window->Relay(0)->ResetSeconds(), 0);
  Window.Tick(CLOCK_TIMER);  // a counter at 0 stays there
  EXPECT_EQ(Window->Relay(0)->ResetSeconds(), 0);
  // Row 2 was never reset, so its label still shows the full 30 seconds.
  EXPECT_EQ(Window->ResetTimeLabel2->text(), "Switch for 30 seconds...");

  // No connection here, so the restoring command could not go out: the reset does not finish.
  Window.Tick(RESET_TIMER + 0);
  // Ending the reset puts the label back to its 30-second text and leaves the relay idle.
  EXPECT_EQ(Window->ResetTimeLabel1->text(), "Switch for 30 seconds...");
  EXPECT_EQ(Status(), "Relay reset could not finish. Relay stays at its reset level");
  EXPECT_EQ(Window->Relay(0)->Phase(), rpIdle);
  EXPECT_FALSE(Window.Fake->Running(ACK_TIMER + 0));
  EXPECT_FALSE(Window.Fake->Running(RESET_TIMER + 0));
  // The label is disabled by a posted message, which the timer handler leaves queued until
  // delivered.
  Window.Deliver();
  EXPECT_FALSE(Window->ResetTimeLabel1->isEnabled());
}

TEST_F(DispatchTest, AckTimeoutWithoutConnectionGivesBackOnlyTheModeSelector) {
  Window->ResetButton2Click();
  Window.Deliver();
  EXPECT_FALSE(Window->ChannelRadioGroup2->isEnabled());
  Window.Tick(CLOCK_TIMER);
  EXPECT_EQ(Window->ResetTimeLabel2->text(), "Switch for 29 seconds...");

  // ACK_TIMER + 1 is the acknowledge timer of the second channel, the one ResetButton2 started.
  Window.Tick(ACK_TIMER + 1);
  EXPECT_EQ(Status(), "Setting/reading state timeout error");
  EXPECT_EQ(Window->ResetTimeLabel2->text(), "Switch for 30 seconds...");
  // The acknowledge timeout zeroes the countdown and puts the label text back, just as the end of
  // a reset does.
  EXPECT_EQ(Window->Relay(1)->ResetSeconds(), 0);
  Window.Deliver();
  EXPECT_TRUE(Window->ChannelRadioGroup2->isEnabled());
  EXPECT_FALSE(Window->ResetTimeLabel2->isEnabled());
  // No connection: the late enable leaves the channel buttons off and the connect button usable.
  EXPECT_FALSE(Window->SetButton2->isEnabled());
  EXPECT_FALSE(Window->ResetButton2->isEnabled());
  EXPECT_FALSE(Window->ReadButton->isEnabled());
  EXPECT_TRUE(Window->ConnectDisconnectBitBtn->isEnabled());
  const auto events = Window.LogEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "(EE) 0.0.0.0: Channel 2 state acknowledge error");
}

// The keep-alive counter runs only on ticks while the box is checked: 30 ticks before it is
// cleared plus 10 after it is checked again make 40 counted ticks, so the counter first reaches 0
// on tick 110.
TEST_F(DispatchTest, KeepAliveCountPausesWhileTheBoxIsOff) {
  int sentOnTick = 0;
  for (int tick = 1; tick <= 200 && sentOnTick == 0; ++tick) {
    Window->KeepConnectionCheckBox->setChecked(tick <= 30 || tick > 100);
    // Read before the tick, so that a frozen counter shows up as an unchanged value.
    const int8_t before = Window->KeepAliveTicks();
    Window.Tick(CLOCK_TIMER);
    if (tick > 30 && tick <= 100) {
      EXPECT_EQ(Window->KeepAliveTicks(), before);
    }
    if (Window->KeepAliveTicks() == 0) sentOnTick = tick;
  }
  EXPECT_EQ(sentOnTick, 110);
}

}  // namespace
