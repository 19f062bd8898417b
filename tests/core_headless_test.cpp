// The core on its own, as the command-line tools use it: a QCoreApplication (no display, no
// widgets), a channel controller driven through the Qt window port, and errors that have no box
// to go to.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <vector>

#include "link/Frames.h"
#include "log/LogSink.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "platform/QtWindowPort.h"
#include "relay/Relay.h"

namespace {

struct TLines : TLogSink {
  void Log(const std::string& text, TLogLevel level) override {
    Lines.push_back(std::to_string(level) + " " + text);
  }
  std::vector<std::string> Lines;
};

TEST(CoreHeadless, ControllerRunsOnTheEventLoopWithoutAWindow) {
  std::vector<TMessage> delivered;
  TQtWindowPort port([&](TMessage& message) { delivered.push_back(message); });
  TLines log;
  auto relay = CreateRelay(2, &port, 1, &log);  // NO on channel 2
  relay->SetState();
  QElapsedTimer waited;
  waited.start();
  while (delivered.size() < 2 && waited.elapsed() < 2000) QCoreApplication::processEvents();
  EXPECT_EQ(delivered,
            (std::vector<TMessage>{{UM_ENABLE_CHANNEL, 0, 1}, {UM_SEND_PIN_COMMAND, 0, 0x26}}));
  EXPECT_TRUE(port.TimerRunning(ACK_TIMER + 1));
  relay->PinsAcknowledged(0x00);  // relay pin Hi: contact closed
  relay->PinsAcknowledged(0x00);  // the LED's acknowledgement
  EXPECT_FALSE(port.TimerRunning(ACK_TIMER + 1));
  EXPECT_EQ(log.Lines.front(), "0 Channel 2 set CONTACT from OPEN to CLOSE (output pin Hi, " +
                                   SentFrameText(0x26) + ")");
}

TEST(CoreHeadless, ErrorsWithoutABoxGoToStderr) {
  testing::internal::CaptureStderr();
  Guarded([] { throw EConvertError("'x' is not a valid integer value"); });
  ShowMessageBoxFromThread("UDP Setup", "Error bind socket", TMsgDlgType::mtError, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Twinlink Control 1.7: 'x' is not a valid integer value\n"
            "UDP Setup: Error bind socket\n");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
