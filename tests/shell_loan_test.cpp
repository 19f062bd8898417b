// The window and the fleet service: a module the service serves is borrowed before the window
// connects and given back when it disconnects; a module the service does not serve is connected
// to as always; a refused loan shows a box and connects nothing. The service here is the real API
// on a Unix socket with a fake fleet behind it; the module is twinlink-sim on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <future>

#include "client/ServiceClient.h"
#include "http/Api.h"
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
  EXPECT_TRUE(WaitUntil([&] { return !FFleet.Returns.empty(); }));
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
// window while it is connected and has it back within two seconds of the disconnect, or of the
// window's death.
class LoanFromTwinlinkd : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    FSim = std::make_unique<TSimProcess>(
        std::vector<std::string>{"--udp", "127.0.0.1", "--module", "code=E0"});
    ASSERT_TRUE(FSim->Ready()) << FSim->Error();
    FService = std::make_unique<TChildProcess>(
        std::vector<std::string>{TWINLINK_BUILD_DIR "/twinlinkd", "--socket", FSocket, "--settings",
                                 FFolder.File("settings.ini"), "--module",
                                 "127.0.0.1:" + std::to_string(FSim->Port())},
        FFolder.File("service.log"));
    ASSERT_TRUE(WaitUntil([&] { return Has(R"("online":true)"); })) << Log();
  }

  std::string Module() const {
    auto asked = std::async(std::launch::async, [&] {
      return TServiceClient(FSocket).Get("/api/v1/modules/02544c01a000", WAIT_MS);
    });
    return asked.get().Body;
  }
  bool Has(const std::string& text) const { return Module().find(text) != std::string::npos; }
  std::string Log() const { return ReadFile(FFolder.File("service.log")); }
  // The window as a process of its own on a display of its own (Xvfb), connecting to the
  // module, switching it and, when told, disconnecting.
  void StartWindow(bool disconnect) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
      GTEST_SKIP() << "needs Xvfb (scripts/deps installs it)";
    FXvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    ASSERT_TRUE(FXvfb.waitForReadyRead(WAIT_MS)) << "Xvfb did not start";
    const std::string display = ":" + FXvfb.readLine().trimmed().toStdString();
    // For the window's process only: this one has its display already.
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::vector<std::string> argv{TWINLINK_BUILD_DIR "/tests/loan_window_probe", FFolder.Path(),
                                  FSocket, "127.0.0.1", std::to_string(FSim->Port())};
    if (disconnect) argv.push_back("--disconnect");
    FWindow = std::make_unique<TChildProcess>(argv, FWindowLog);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  bool WindowSaid(const std::string& word) const {
    return WaitUntil([&] { return ReadFile(FWindowLog).find(word + "\n") != std::string::npos; },
                     2 * WAIT_MS);  // a window starting under a loaded sanitizer build
  }
  void TearDown() override {
    FWindow.reset();
    FXvfb.terminate();
    FXvfb.waitForFinished(5000);
  }
  // Milliseconds until the service serves the module again (lent no more, online), or -1 after
  // two seconds.
  int64_t BackWithin2s() const {
    QElapsedTimer back;
    back.start();
    const bool ok = WaitUntil(
        [&] {
          const std::string now = Module();
          return now.find(R"("lent":false)") != std::string::npos &&
                 now.find(R"("online":true)") != std::string::npos;
        },
        2000);
    return ok ? back.elapsed() : -1;
  }

  TTempDir FFolder;
  std::unique_ptr<TSimProcess> FSim;
  const std::string FSocket = FFolder.File("api.sock");
  std::unique_ptr<TChildProcess> FService;
  QProcess FXvfb;
  const std::string FWindowLog = FFolder.File("window.log");
  std::unique_ptr<TChildProcess> FWindow;
};

TEST_F(LoanFromTwinlinkd, TheServiceHasTheModuleBackSoonAfterTheWindowDisconnects) {
  const size_t before = FSim->Bytes("in").size();
  StartWindow(true);
  ASSERT_TRUE(WindowSaid("switched")) << ReadFile(FWindowLog) << Log();
  EXPECT_GT(FSim->Bytes("in").size(), before);
  ASSERT_TRUE(WindowSaid("disconnected")) << ReadFile(FWindowLog);
  const int64_t back = BackWithin2s();
  EXPECT_GE(back, 0) << Module();
  std::printf("[ loan     ] the service had the module back %lld ms after the disconnect\n",
              static_cast<long long>(back));
}

// The loan is held by the window's connection to the service, so a window that can't say
// goodbye gives the module back too.
TEST_F(LoanFromTwinlinkd, AKilledWindowGivesTheModuleBack) {
  StartWindow(false);
  ASSERT_TRUE(WindowSaid("switched")) << ReadFile(FWindowLog) << Log();
  EXPECT_TRUE(Has(R"("lent":true)"));

  EXPECT_EQ(FWindow->Stop(SIGKILL), 128 + SIGKILL);
  const int64_t back = BackWithin2s();
  EXPECT_GE(back, 0) << Module() << Log();
  std::printf("[ loan     ] the service had the module back %lld ms after the window's SIGKILL\n",
              static_cast<long long>(back));
}

}  // namespace
