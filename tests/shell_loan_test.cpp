// The window and the fleet service: a module the service serves is borrowed before the window
// connects and given back when it disconnects; a module the service does not serve is connected
// to as always; a refused loan shows a box and connects nothing. The service here is the real API
// on a Unix socket with a fake fleet behind it; the module is twinlink-sim on loopback.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <future>

#include "client/ServiceClient.h"
#include "service/Api.h"
#include "support/EventLoop.h"
#include "support/FakeFleet.h"
#include "support/FormHarness.h"
#include "support/MessageBoxCapture.h"
#include "support/MqttBroker.h"
#include "support/PrivateNetwork.h"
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

namespace {

// The window against the real service: twinlinkd serves the simulated module, lends it to the
// window while it is connected and has it back within two seconds of the disconnect.
TEST(LoanFromTwinlinkd, TheServiceHasTheModuleBackSoonAfterTheWindowDisconnects) {
  REQUIRE_PRIVATE_NETWORK();
  TTempDir folder;
  TSimProcess sim({"--udp", "127.0.0.1", "--module", "code=E0"});
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const std::string socket = folder.File("api.sock");
  TChildProcess service(
      {TWINLINK_BUILD_DIR "/twinlinkd", "--socket", socket, "--settings",
       folder.File("settings.ini"), "--module", "127.0.0.1:" + std::to_string(sim.Port())},
      folder.File("service.log"));
  const auto module = [&] {
    TServiceAnswer answer;
    auto asked = std::async(std::launch::async, [&] {
      return TServiceClient(socket).Get("/api/v1/modules/02544c01a000", 2000);
    });
    answer = asked.get();
    return answer.Body;
  };
  ASSERT_TRUE(
      WaitUntil([&] { return module().find(R"("online":true)") != std::string::npos; }, 8000))
      << ReadFile(folder.File("service.log"));

  TFormHarness window(TFormHarness::TPort::Real, false, socket);
  window->AddressEdit->setText("127.0.0.1");
  window->PortEdit->setText(QString::number(sim.Port()));
  window->ConnectDisconnectBitBtn->click();
  ASSERT_TRUE(WaitUntil([&] { return window->StatusText() == "Set/read state succesfull"; }))
      << window->StatusText().toStdString() << ReadFile(folder.File("service.log"));
  EXPECT_NE(module().find(R"("lent":true)"), std::string::npos);
  const size_t before = sim.Bytes("in").size();
  window->SetButton1->click();
  ASSERT_TRUE(WaitUntil([&] { return sim.Bytes("in").size() > before; }));

  window->ConnectDisconnectBitBtn->click();
  QElapsedTimer back;
  back.start();
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string now = module();
        return now.find(R"("lent":false)") != std::string::npos &&
               now.find(R"("online":true)") != std::string::npos;
      },
      2000))
      << module();
  std::printf("[ loan     ] the service had the module back %lld ms after the disconnect\n",
              static_cast<long long>(back.elapsed()));
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}

}  // namespace
