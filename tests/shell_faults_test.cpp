// The real window against a misbehaving module: late and dropped acknowledgements, connections
// reset or closed in the middle of a command, a byte at a time, a megabyte of garbage, a banner
// a hundred times. Whatever the module does, the program must not crash or freeze, must leave
// the connect button usable, and must keep every log line well formed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "support/LinkHarness.h"

namespace {

// A timer of our own on the GUI thread: the event loop is alive when it fires on time.
class TLoopWatch {
 public:
  TLoopWatch() {
    FTimer.setInterval(INTERVAL_MS);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      FLongestGap = std::max(FLongestGap, FSince.restart());
      ++FTicks;
    });
    FSince.start();
    FTimer.start();
  }
  // The longest time between two ticks so far, the last one up to now included.
  qint64 LongestGap() const { return std::max(FLongestGap, FSince.elapsed()); }
  int Ticks() const { return FTicks; }

  static constexpr int INTERVAL_MS = 20;

 private:
  QTimer FTimer;
  QElapsedTimer FSince;
  qint64 FLongestGap = 0;
  int FTicks = 0;
};

// Far above a 20 ms tick and any sanitizer's slowness, far below a frozen window.
constexpr qint64 MAX_LOOP_GAP_MS = 750;

size_t CountEqual(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Every line "(II|WW|EE) <time> <address>: <text>" ending in CR LF, no CR or LF inside.
void ExpectWellFormedLog(const std::string& text) {
  static const QRegularExpression line(
      QStringLiteral("^\\((II|WW|EE)\\) [0-9]{1,2}:[0-9]{2}:[0-9]{2}( ?[AaPp][Mm])? "
                     "[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}: [^\\r\\n]*$"));
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
      << "the log does not end in CR LF";
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string one = text.substr(start, end - start);
    EXPECT_EQ(one.find_first_of("\r\n"), std::string::npos) << "stray CR or LF in: " << one;
    EXPECT_TRUE(
        line.match(QString::fromLatin1(one.data(), static_cast<int>(one.size()))).hasMatch())
        << "malformed log line: " << one;
    start = end + 2;
  }
}

// One run against a simulated module with faults, and the checks that hold for every fault.
class TFaultRun {
 public:
  explicit TFaultRun(std::vector<std::string> simArgs) : Link(std::move(simArgs)) {
    Warnings().clear();
    FPreviousHandler =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
          if (type != QtDebugMsg && type != QtInfoMsg) Warnings().push_back(text.toStdString());
        });
  }

  ~TFaultRun() {
    EXPECT_LT(Watch.LongestGap(), MAX_LOOP_GAP_MS) << "the event loop stood still";
    EXPECT_GT(Watch.Ticks(), 0);
    EXPECT_TRUE(Link.Window->ConnectDisconnectBitBtn->isEnabled());
    ExpectWellFormedLog(ReadFile(Link.Window->LogPath()));
    // Qt's own complaints (a notifier on a closed socket, a timer without a thread) are faults.
    qInstallMessageHandler(FPreviousHandler);
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
    if (testing::Test::HasFailure())
      for (const std::string& line : Link.Window.LogLines())
        std::printf("  log: %s\n", line.c_str());
  }

  bool Connect(int port = 0) {
    Link.PressConnect(port ? port : Link.Sim->Port());
    return WaitUntil([&] { return Link.Window->Socket().Active(); });
  }
  std::vector<std::string> Events() const { return Link.Window.LogEvents(); }
  TMainForm& Form() { return *Link.Window; }

  TLinkHarness Link;
  TLoopWatch Watch;

 private:
  static std::vector<std::string>& Warnings() {
    static std::vector<std::string> warnings;
    return warnings;
  }
  QtMessageHandler FPreviousHandler = nullptr;
};

// A loopback relay between the window and the simulated module that first sends the window
// `garbage` bytes of printable junk (never IAC, never "<"), then passes everything both ways, in
// order. The simulator's own --garbage-bytes stops at 64 KiB. Every wait is bounded.
class TGarbageProxy {
 public:
  TGarbageProxy(int upstreamPort, size_t garbage) : FUpstreamPort(upstreamPort) {
    for (size_t i = 0; i < garbage; ++i)
      FToClient.push_back(static_cast<uint8_t>(0x21 + (i * 37) % 0x1B));
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(FListener, 1) == 0 &&
        getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TGarbageProxy() {
    FStop = true;
    FThread.join();
    close(FListener);
  }
  TGarbageProxy(const TGarbageProxy&) = delete;
  TGarbageProxy& operator=(const TGarbageProxy&) = delete;

  int Port() const { return FPort; }
  size_t SentToClient() const { return FSentToClient; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto going = [&] { return !FStop && std::chrono::steady_clock::now() < deadline; };
    pollfd waiting{FListener, POLLIN, 0};
    while (going() && poll(&waiting, 1, 50) <= 0) {
    }
    if (!going()) return;
    const int client = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in module = Loopback(FUpstreamPort);
    if (client >= 0 && upstream >= 0 &&
        connect(upstream, reinterpret_cast<const sockaddr*>(&module), sizeof module) == 0) {
      fcntl(upstream, F_SETFL, O_NONBLOCK);
      Relay(client, upstream, going);
    }
    if (client >= 0) close(client);
    if (upstream >= 0) close(upstream);
  }

  template <typename F>
  void Relay(int client, int upstream, const F& going) {
    std::vector<uint8_t> toUpstream;
    uint8_t buffer[4096];
    while (going()) {
      const bool forClient = FSentToClient < FToClient.size();
      pollfd fds[2] = {{client, short(POLLIN | (forClient ? POLLOUT : 0)), 0},
                       {upstream, short(POLLIN | (toUpstream.empty() ? 0 : POLLOUT)), 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        toUpstream.insert(toUpstream.end(), buffer, buffer + got);
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = recv(upstream, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        FToClient.insert(FToClient.end(), buffer, buffer + got);
      }
      if (FSentToClient < FToClient.size()) {
        const ssize_t sent = send(client, FToClient.data() + FSentToClient,
                                  FToClient.size() - FSentToClient, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) FSentToClient += static_cast<size_t>(sent);
      }
      if (!toUpstream.empty()) {
        const ssize_t sent =
            send(upstream, toUpstream.data(), toUpstream.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) toUpstream.erase(toUpstream.begin(), toUpstream.begin() + sent);
      }
    }
  }

  int FUpstreamPort;
  int FListener = -1;
  int FPort = 0;
  std::vector<uint8_t> FToClient;  // the thread's alone once it runs
  std::atomic<size_t> FSentToClient{0};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

#define ASSERT_SIM_READY(run) ASSERT_TRUE((run).Link.Sim->Ready()) << (run).Link.Sim->Error()

// The relay and LED acknowledgements each come `delay` late; the window is 2000 ms for both.
// Both together take 1400 ms, which leaves a loaded machine 600 ms of its own.
TEST(FaultTest, AcknowledgesJustInsideTheWindowSucceed) {
  TFaultRun run({"--module", "code=E0,pins=01", "--no-banner", "--ack-delay-ms", "700"});
  ASSERT_SIM_READY(run);
  ASSERT_TRUE(run.Connect());
  QElapsedTimer took;
  took.start();
  run.Form().SetButton1->click();
  ASSERT_TRUE(run.Link.WaitForFramesIn(3));
  ASSERT_TRUE(run.Link.SettleAll());
  EXPECT_GE(took.elapsed(), 1400);
  // On past the end of the acknowledge window: no timeout follows.
  ProcessEventsFor(static_cast<int>(std::max<qint64>(0, ACK_PERIOD_MS + 300 - took.elapsed())));
  const auto events = run.Events();
  EXPECT_EQ(CountContaining(events, "(EE)"), 0u);
  EXPECT_EQ(CountContaining(events, "State output pins acknowledge"), 2u);
  EXPECT_EQ(run.Form().StatusText(), "Set/read state succesfull");
  EXPECT_EQ(run.Form().StatusLabel1->text(), "(Power Off)");
  EXPECT_EQ(run.Link.FramesIn(), (std::vector<std::string>{"FF F6", TLinkHarness::PinFrame(0x25),
                                                           TLinkHarness::PinFrame(0x10)}));
}

TEST(FaultTest, AcknowledgesJustOutsideTheWindowTimeOutAndLateOnesOnlyRefreshTheFlags) {
  TFaultRun run({"--module", "code=E0,pins=01", "--no-banner", "--ack-delay-ms", "1100"});
  ASSERT_SIM_READY(run);
  ASSERT_TRUE(run.Connect());
  run.Form().SetButton1->click();
  ASSERT_TRUE(
      WaitUntil([&] { return run.Form().StatusText() == "Setting/reading state timeout error"; }));
  EXPECT_EQ(run.Events().back(), ErrorAt("Channel 1 state acknowledge error"));
  EXPECT_TRUE(WaitUntil([&] { return run.Form().SetButton1->isEnabled(); }));
  // The relay's acknowledgement came in time (1100 ms) and showed the state; the LED's comes
  // at about 2200 ms, after the timeout.
  ASSERT_TRUE(WaitUntil(
      [&] { return CountContaining(run.Events(), "State output pins acknowledge") == 2; }));
  ProcessEventsFor(200);  // and nothing after it
  const auto events = run.Events();
  EXPECT_EQ(events.back(), At("State output pins acknowledge (received FF FA 2C 97 01 FF F0)"));
  EXPECT_EQ(CountEqual(events, ErrorAt("Channel 1 state acknowledge error")), 1u);
  EXPECT_EQ(run.Form().StatusText(), "Setting/reading state timeout error");
  EXPECT_EQ(run.Link.FramesIn().size(), 3u);  // nothing resent, nothing sent for the late one
  EXPECT_TRUE(run.Form().SetButton1->isEnabled());

  // The next press works from the refreshed flags: the relay pin was reported Hi.
  run.Form().SetButton1->click();
  ASSERT_TRUE(run.Link.WaitForFramesIn(4));
  EXPECT_EQ(run.Link.FramesIn()[3], TLinkHarness::PinFrame(0x15));
  ASSERT_TRUE(run.Link.Settle());
}

TEST(FaultTest, ConnectionResetInTheMiddleOfACommandLeavesTheProgramUsable) {
  // The module acknowledges the relay command, then resets the connection: the LED command
  // that follows meets a dead connection.
  TFaultRun run({"--module", "code=E0,pins=01", "--no-banner", "--reset-after", "1"});
  ASSERT_SIM_READY(run);
  ASSERT_TRUE(run.Connect());
  run.Form().SetButton1->click();
  ASSERT_TRUE(
      WaitUntil([&] { return run.Form().StatusText() == "TCP socket error. Not connected"; }));
  ASSERT_TRUE(WaitUntil([] { return !TMessageBoxCapture::Peek().empty(); }));
  auto events = run.Events();
  const auto error = std::find_if(events.begin(), events.end(), [](const std::string& line) {
    return line.find("(EE) 127.0.0.1: Socket error (") == 0;
  });
  ASSERT_NE(error, events.end());
  EXPECT_TRUE(*error == ErrorAt("Socket error (104)") || *error == ErrorAt("Socket error (32)"))
      << *error;
  EXPECT_EQ(std::count(error, events.end(), At("Disconnected")), 1);
  EXPECT_EQ(CountEqual(events, At("Disconnected")), 1u);
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].Text.find("Socket error"), std::string::npos) << boxes[0].Text;
  EXPECT_TRUE(run.Form().ConnectDisconnectBitBtn->isEnabled());
  EXPECT_EQ(run.Form().ConnectDisconnectBitBtn->text(), "&Connect");
  EXPECT_EQ(run.Form().ConnectTimeLabel->text(), "-");

  // The channel's acknowledge timer still runs; its timeout must not give back buttons that
  // have no connection behind them.
  ASSERT_TRUE(WaitUntil(
      [&] { return CountContaining(run.Events(), "Channel 1 state acknowledge error") == 1; }));
  QCoreApplication::sendPostedEvents();  // the controller's posts
  EXPECT_FALSE(run.Form().SetButton1->isEnabled());
  EXPECT_FALSE(run.Form().ReadButton->isEnabled());
  EXPECT_TRUE(run.Form().ConnectDisconnectBitBtn->isEnabled());

  // A new connection works, and its first command is answered (the module then resets this
  // connection too).
  const size_t logBefore = run.Events().size();
  run.Form().ConnectDisconnectBitBtn->click();
  ASSERT_TRUE(WaitUntil([&] { return run.Form().Socket().Active(); }));
  EXPECT_EQ(run.Form().StatusText(), "Connected");
  EXPECT_TRUE(run.Form().SetButton1->isEnabled());
  run.Form().SetButton1->click();
  ASSERT_TRUE(WaitUntil([&] {
    return CountContaining(run.Link.LogSince(logBefore), "State output pins acknowledge") == 1;
  }));
  ASSERT_TRUE(
      WaitUntil([&] { return run.Form().StatusText() == "TCP socket error. Not connected"; }));
  TMessageBoxCapture::Take();
}

TEST(FaultTest, ConnectionClosedInTheMiddleOfAResetEndsTheReset) {
  // The module acknowledges the reset's relay command and closes before the LED command.
  TFaultRun run({"--module", "code=E0,pins=01", "--no-banner", "--close-after", "1"});
  ASSERT_SIM_READY(run);
  ASSERT_TRUE(run.Connect());
  run.Form().ResetButton1->click();
  ASSERT_TRUE(WaitUntil([&] {
    const QString status = run.Form().StatusText();
    return status == "Not connected" || status == "TCP socket error. Not connected";
  }));
  EXPECT_GT(run.Form().Relay(0)->ResetSeconds(), 0);
  EXPECT_TRUE(run.Form().ConnectDisconnectBitBtn->isEnabled());

  // The LED's acknowledgement never comes: the timeout ends the reset, so closing is allowed.
  ASSERT_TRUE(WaitUntil(
      [&] { return CountContaining(run.Events(), "Channel 1 state acknowledge error") == 1; }));
  QCoreApplication::sendPostedEvents();  // the controller's posts
  EXPECT_EQ(run.Form().Relay(0)->ResetSeconds(), 0);
  EXPECT_FALSE(run.Form().ResetTimeLabel1->isEnabled());
  EXPECT_FALSE(run.Form().SetButton1->isEnabled());
  bool canClose = true;
  run.Form().FormCloseQuery(canClose);
  EXPECT_TRUE(canClose);
  const auto events = run.Events();
  EXPECT_EQ(CountEqual(events, At("Disconnected")), 1u);
  EXPECT_EQ(CountEqual(events, At("Relay 1 reset finished")), 0u);

  run.Form().ConnectDisconnectBitBtn->click();
  ASSERT_TRUE(WaitUntil([&] { return run.Form().Socket().Active(); }));
  EXPECT_EQ(run.Form().StatusText(), "Connected");
  EXPECT_TRUE(run.Form().ResetButton1->isEnabled());
  TMessageBoxCapture::Take();
}

TEST(FaultTest, OneByteAtATimeLosesOnlyWhatTheProtocolLoses) {
  TFaultRun run({"--module", "code=E0,pins=00", "--byte-delay-ms", "10"});
  ASSERT_SIM_READY(run);
  ASSERT_TRUE(run.Connect());
  // The banner's 37 bytes take about 370 ms.
  ASSERT_TRUE(run.Link.Sim->WaitForTranscript([](const std::vector<TTranscriptLine>& lines) {
    size_t out = 0;
    for (const auto& line : lines)
      if (line.Kind == "out") out += line.Bytes.size();
    return out >= 37;
  }));
  ProcessEventsFor(200);  // the window reads what its socket holds
  // A banner counts only when it starts a read whole; cut into bytes it is dropped. Should the
  // loop have been slow enough to get it in one read, it is applied: either way, consistently.
  const bool applied = run.Form().ConfigCode() != 0;
  if (!applied) {
    EXPECT_EQ(run.Form().OutputConfigureLabel->text(), "Unknown Twinlink configuration");
    EXPECT_EQ(run.Link.FramesIn(), std::vector<std::string>{"FF F6"});
  } else {
    EXPECT_EQ(run.Form().ConfigCode(), 0xE0);
    ASSERT_TRUE(run.Link.SettleAll());
  }

  // Acknowledgements cut into single bytes are put back together: each command is answered
  // once, in time. Every pin started Hi, so the first reads also correct both LEDs.
  const size_t logBefore = run.Events().size();
  const size_t framesBefore = run.Link.FramesIn().size();
  const size_t commands = applied ? 2 : 4;
  run.Form().ReadButton->click();
  ASSERT_TRUE(run.Link.WaitForFramesIn(framesBefore + commands));
  ASSERT_TRUE(run.Link.SettleAll());
  ProcessEventsFor(200);  // and nothing after it
  const auto since = run.Link.LogSince(logBefore);
  EXPECT_EQ(run.Link.FramesIn().size() - framesBefore, commands);
  EXPECT_EQ(CountContaining(since, "State output pins acknowledge"), commands);
  EXPECT_EQ(CountContaining(since, "(EE)"), 0u);
  EXPECT_TRUE(run.Link.Settle(100));
  EXPECT_EQ(run.Form().StatusText(), "Set/read state succesfull");
}

TEST(FaultTest, AMegabyteOfGarbageLeavesTheWindowResponsive) {
  TFaultRun run({"--module", "code=E0,pins=81"});
  ASSERT_SIM_READY(run);
  constexpr size_t GARBAGE = 1048576;
  TGarbageProxy proxy(run.Link.Sim->Port(), GARBAGE);
  ASSERT_NE(proxy.Port(), 0);
  ASSERT_TRUE(run.Connect(proxy.Port()));
  // The connection clock keeps ticking while the garbage pours in.
  std::set<QString> clock;
  QElapsedTimer watching;
  watching.start();
  ASSERT_TRUE(WaitUntil([&] {
    clock.insert(run.Form().ConnectTimeLabel->text());
    return clock.size() >= 3;
  }));
  EXPECT_LT(watching.elapsed(), 4000);
  ASSERT_TRUE(WaitUntil([&] { return proxy.SentToClient() > GARBAGE; }, 2 * WAIT_MS));

  // The banner came after the garbage: it is applied when it started a read of its own and
  // dropped when it shared one; either way a command afterwards works.
  ASSERT_TRUE(run.Link.Settle());
  const size_t logBefore = run.Events().size();
  run.Form().ReadButton->click();
  ASSERT_TRUE(
      WaitUntil([&] { return CountContaining(run.Link.LogSince(logBefore), "acknowledge") >= 2; }));
  ASSERT_TRUE(run.Link.Settle());
  const auto events = run.Events();
  EXPECT_EQ(CountContaining(events, "(EE)"), 0u);
  EXPECT_EQ(run.Form().StatusText(), "Set/read state succesfull");
  EXPECT_EQ(run.Form().StatusLabel1->text(), "(Power Off)");  // relay pin Hi
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}

TEST(FaultTest, BannerAHundredTimesIsReadTwiceForEachOneAppliedAndSettles) {
  // Pins 81: both LEDs already right for E0's modes, so each banner costs exactly two reads.
  TFaultRun run({"--module", "code=E0,pins=81", "--banner-repeat", "100"});
  ASSERT_SIM_READY(run);
  ASSERT_TRUE(run.Connect());
  // 100 banners, 20 ms apart. A banner counts when it starts a read of its own: on a loaded
  // machine two can share a read, and the second goes with the first. All but a few apply.
  // The module answers only after its last banner, so a logged acknowledgement means the window
  // has read every banner; then the module has taken and answered every read the log names.
  const auto countOf = [](const std::vector<std::string>& frames, const std::string& frame) {
    return static_cast<size_t>(std::count(frames.begin(), frames.end(), frame));
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto events = run.Events();
        const size_t reads = 2 * CountContaining(events, "Output configure mode");
        return CountContaining(events, "State output pins acknowledge") >= 1 &&
               CountContaining(events, "Read state of relay") == reads &&
               countOf(run.Link.FramesIn(), TLinkHarness::PinFrame(0x30)) == reads &&
               countOf(run.Link.FramesOut(), "FF FA 2C 97 81 FF F0") == reads &&
               run.Form().SetButton1->isEnabled() && run.Form().SetButton2->isEnabled();
      },
      2 * WAIT_MS));
  ProcessEventsFor(300);  // and nothing after it
  const auto events = run.Events();
  const size_t applied = CountEqual(events, At("Output configure mode: Twinlink / B13"));
  EXPECT_GE(applied, 90u);
  EXPECT_LE(applied, 100u);
  EXPECT_EQ(CountContaining(events, "Output configure mode"), applied);
  // Each applied banner is read after twice, no more.
  EXPECT_EQ(CountEqual(events, At("Read state of relay 1 (sent FF FA 2C 32 30 FF FO)")), applied);
  EXPECT_EQ(CountEqual(events, At("Read state of relay 2 (sent FF FA 2C 32 30 FF FO)")), applied);
  const auto frames = run.Link.FramesIn();
  EXPECT_EQ(frames.size(), 2 * applied + 1);
  EXPECT_EQ(
      static_cast<size_t>(std::count(frames.begin(), frames.end(), TLinkHarness::PinFrame(0x30))),
      2 * applied);
  // The module answers every read, but only after its last banner, so the first answers share
  // a read with that banner and are dropped with it, as the protocol says; the rest arrive.
  const size_t acks =
      CountEqual(events, At("State output pins acknowledge (received FF FA 2C 97 81 FF F0)"));
  EXPECT_GE(acks, 1u);
  EXPECT_LE(acks, 2 * applied);
  EXPECT_EQ(CountContaining(events, "State output pins acknowledge"), acks);
  const auto out = run.Link.FramesOut();
  EXPECT_EQ(static_cast<size_t>(std::count(out.begin(), out.end(), "FF FA 2C 97 81 FF F0")),
            2 * applied);
  EXPECT_EQ(CountContaining(events, "(EE)"), 0u);
  EXPECT_EQ(run.Form().ConfigCode(), 0xE0);
  EXPECT_EQ(run.Form().StatusLabel1->text(), "(Power Off)");  // relay pins Hi
  EXPECT_EQ(run.Form().StatusLabel2->text(), "(Closed Contact)");
  EXPECT_TRUE(run.Form().ReadButton->isEnabled());
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}

}  // namespace
