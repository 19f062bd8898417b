// The window and the fleet service: a module the service serves is borrowed before the window
// connects and given back when it disconnects; a module the service does not serve is connected
// to as always; a refused loan shows a box and connects nothing. The service here is the real API
// on a Unix socket with a fake fleet behind it; the module is twinlink-sim on loopback.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "service/Api.h"
#include "support/EventLoop.h"
#include "support/FakeFleet.h"
#include "support/FormHarness.h"
#include "support/MessageBoxCapture.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace {

class LoanWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FSim.Ready()) << FSim.Error();
    TMessageBoxCapture::Take();
    // The fake fleet's router is the simulated module.
    FFleet.FModules[0].Address = "127.0.0.1";
    FFleet.FModules[0].Port = FSim.Port();
  }
  void TearDown() override { TMessageBoxCapture::Take(); }

  void PressConnect() {
    FWindow->AddressEdit->setText("127.0.0.1");
    FWindow->PortEdit->setText(QString::number(FSim.Port()));
    FWindow->ConnectDisconnectBitBtn->click();
  }
  bool Connections() const {
    for (const TTranscriptLine& line : FSim.Transcript())
      if (line.Kind == "connect") return true;
    return false;
  }

  TFakeService FService;
  TFakeFleet& FFleet = FService.Fleet;
  const std::string& FSocket = FService.Socket;
  TSimProcess FSim{{"--module", "code=E0"}};
  TFormHarness FWindow{TFormHarness::TPort::Real, false, FSocket};
};

TEST_F(LoanWindowTest, ABorrowedModuleGoesBackWhenTheWindowDisconnects) {
  PressConnect();
  EXPECT_FALSE(FWindow->ConnectDisconnectBitBtn->isEnabled());  // while the service is asked
  ASSERT_TRUE(WaitUntil([&] { return FWindow->StatusText() == "Set/read state succesfull"; }))
      << FWindow->StatusText().toStdString();
  EXPECT_EQ(FFleet.Lends, std::vector<std::string>{"02544C01A00A"});
  EXPECT_TRUE(FFleet.Returns.empty());

  FWindow->ConnectDisconnectBitBtn->click();
  EXPECT_TRUE(WaitUntil([&] { return !FFleet.Returns.empty(); }, 2000));
  EXPECT_EQ(FWindow->StatusText(), "Not connected");
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}

TEST_F(LoanWindowTest, AModuleTheServiceDoesNotServeIsConnectedToDirectly) {
  FFleet.FModules[0].Port = FSim.Port() + 1;  // the service serves another module
  PressConnect();
  ASSERT_TRUE(WaitUntil([&] { return FWindow->StatusText() == "Set/read state succesfull"; }));
  EXPECT_TRUE(FFleet.Lends.empty());
  FWindow->ConnectDisconnectBitBtn->click();
}

TEST_F(LoanWindowTest, ARefusedLoanShowsWhyAndConnectsNothing) {
  FFleet.LendResult = TCommandResult::crCycling;
  PressConnect();
  ASSERT_TRUE(WaitUntil([&] { return !TMessageBoxCapture::Peek().empty(); }));
  const std::vector<TMessageBoxCall> boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text,
            "twinlinkd serves this module and did not lend it: a power cycle runs on this module");
  EXPECT_TRUE(FWindow->ConnectDisconnectBitBtn->isEnabled());
  ProcessEventsFor(200);
  EXPECT_FALSE(Connections());
  EXPECT_FALSE(FWindow->Socket().Active());
}

}  // namespace
