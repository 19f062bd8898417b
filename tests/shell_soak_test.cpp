// Long and whole runs of the real window against the simulated module. The soak: ten thousand
// set-and-read cycles with no timeout, the log holding exactly the lines the cycles make, and
// resident memory flat between cycle 1,000 and the last; minutes long, so it runs only with
// TWINLINK_SOAK=1 (scripts/soak; TWINLINK_SOAK_CYCLES changes the count). The session: one
// short operator session from connect to close and destruction, which scripts/leakcheck runs
// under LeakSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "log/Logger.h"
#include "support/LinkHarness.h"

namespace {

// Resident memory of this process in kB, from /proc/self/status.
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return -1;
}

// Reads what the log gained since the last call and counts its lines by kind; reading only the
// new bytes keeps ten thousand cycles linear.
class TLogTail {
 public:
  explicit TLogTail(const std::string& path) : FHandle(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~TLogTail() {
    if (FHandle >= 0) close(FHandle);
  }
  TLogTail(const TLogTail&) = delete;
  TLogTail& operator=(const TLogTail&) = delete;

  // Takes the new whole lines; returns how many there were.
  size_t Poll() {
    char buffer[65536];
    ssize_t got;
    while ((got = read(FHandle, buffer, sizeof buffer)) > 0) FPartial.append(buffer, got);
    size_t lines = 0, start = 0, end;
    while ((end = FPartial.find("\r\n", start)) != std::string::npos) {
      Count(FPartial.substr(start, end - start));
      start = end + 2;
      ++lines;
    }
    FPartial.erase(0, start);
    Total += lines;
    return lines;
  }

  std::map<std::string, size_t> Kinds;
  size_t Total = 0;
  std::string LastOther;

 private:
  void Count(const std::string& line) {
    const char* kind = "other";
    if (line.rfind("(EE)", 0) == 0)
      kind = "error";
    else if (line.find(": State output pins acknowledge (received FF FA 2C 97 ") != npos)
      kind = "acknowledge";
    else if (line.find(": Read state of relay ") != npos)
      kind = "read";
    else if (line.find(" set LED to ") != npos)
      kind = "led";
    else if (line.find(" set POWER from ") != npos || line.find(" set CONTACT from ") != npos)
      kind = "relay";
    if (std::string(kind) == "other") LastOther = line;
    ++Kinds[kind];
  }
  static constexpr size_t npos = std::string::npos;

  int FHandle;
  std::string FPartial;
};

TEST(SoakTest, TenThousandSetAndReadCyclesWithoutTimeoutOrGrowth) {
  const char* enabled = std::getenv("TWINLINK_SOAK");
  if (!enabled || std::string(enabled) != "1") GTEST_SKIP() << "soak runs with TWINLINK_SOAK=1";
  const char* count = std::getenv("TWINLINK_SOAK_CYCLES");
  const int cycles = count ? std::atoi(count) : 10000;
  ASSERT_GE(cycles, 1000);

  // Pins 81: every LED already right, so a read sends nothing more.
  TLinkHarness link({"--module", "code=E0,pins=81"});
  ASSERT_TRUE(link.Sim->Ready()) << link.Sim->Error();
  ASSERT_TRUE(link.ConnectAndSettle());
  TLogTail log(link.Window->LogPath());
  // Connecting, Connected, the configuration, two reads and their two acknowledgements.
  ASSERT_TRUE(WaitUntil([&] { return log.Poll(), log.Total >= 7; }));
  log.Kinds.clear();
  log.Total = 0;

  QPushButton* const sets[2] = {link.Window->SetButton1, link.Window->SetButton2};
  long rssAt1000 = 0;
  QElapsedTimer clock;
  clock.start();
  qint64 msAt1000 = 0;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    // A set (relay, LED, two acknowledgements), then a read of both channels (two reads, two
    // acknowledgements). Each waits for all its lines, so no answer is left in flight.
    sets[cycle % 2]->click();
    const size_t afterSet = static_cast<size_t>(cycle - 1) * 8 + 4;
    ASSERT_TRUE(WaitUntil([&] { return log.Poll(), log.Total >= afterSet; }))
        << "cycle " << cycle << ": set not answered";
    ASSERT_TRUE(link.Settle()) << "cycle " << cycle;
    link.Window->ReadButton->click();
    ASSERT_TRUE(WaitUntil([&] { return log.Poll(), log.Total >= afterSet + 4; }))
        << "cycle " << cycle << ": read not answered";
    ASSERT_TRUE(link.Settle()) << "cycle " << cycle;
    ASSERT_EQ(log.Kinds["error"], 0u) << "cycle " << cycle;
    if (cycle == 1000) {
      rssAt1000 = ResidentKb();
      msAt1000 = clock.elapsed();
    }
  }
  ProcessEventsFor(200);
  log.Poll();
  const long rssAtEnd = ResidentKb();
  const qint64 ms = clock.elapsed();

  const size_t n = static_cast<size_t>(cycles);
  EXPECT_EQ(log.Kinds["relay"], n);
  EXPECT_EQ(log.Kinds["led"], n);
  EXPECT_EQ(log.Kinds["read"], 2 * n);
  EXPECT_EQ(log.Kinds["acknowledge"], 4 * n);
  EXPECT_EQ(log.Kinds["error"], 0u);
  EXPECT_EQ(log.Kinds["other"], 0u) << log.LastOther;
  EXPECT_EQ(log.Total, 8 * n);
  EXPECT_EQ(link.Window->StatusText(), "Set/read state succesfull");
  EXPECT_LT(rssAtEnd - rssAt1000, 1024)
      << "resident memory grew from " << rssAt1000 << " kB to " << rssAtEnd << " kB";
  std::printf(
      "[   SOAK   ] %d cycles in %.1f s (%.2f ms a cycle); %zu log lines; VmRSS %ld kB at "
      "cycle 1000, %ld kB at cycle %d (%+ld kB)\n",
      cycles, ms / 1000.0, static_cast<double>(ms) / cycles, log.Total, rssAt1000, rssAtEnd, cycles,
      rssAtEnd - rssAt1000);
  std::printf("[   SOAK   ] cycles 1000 to %d took %.1f s\n", cycles, (ms - msAt1000) / 1000.0);
}

TEST(SessionTest, ConnectSetReadResetDisconnectAndClose) {
  auto link =
      std::make_unique<TLinkHarness>(std::vector<std::string>{"--module", "code=E0,pins=81"});
  ASSERT_TRUE(link->Sim->Ready()) << link->Sim->Error();
  TMainForm& form = *link->Window;
  ASSERT_TRUE(link->ConnectAndSettle());
  form.SetButton1->click();
  ASSERT_TRUE(link->WaitForFramesIn(5));  // probe, two reads, relay, LED
  ASSERT_TRUE(link->Settle());
  form.ReadButton->click();
  ASSERT_TRUE(link->WaitForFramesIn(7));
  ASSERT_TRUE(link->Settle());

  // A reset's first half; the test plays its 30 seconds with the clock's and the reset timer's
  // ticks instead of waiting.
  form.ResetButton2->click();
  ASSERT_TRUE(link->WaitForFramesIn(9));
  ASSERT_TRUE(link->WaitForAnswers());  // relay and LED acknowledged: the wait has begun
  EXPECT_GT(form.Relay(1)->ResetSeconds(), 0);
  for (int second = 0; second < 30; ++second) {
    TMessage clockTick{WM_TIMER, CLOCK_TIMER, 0};
    form.WndProc(clockTick);
  }
  EXPECT_EQ(form.Relay(1)->ResetSeconds(), 0);
  TMessage resetEnd{WM_TIMER, RESET_TIMER + 1, 0};
  form.WndProc(resetEnd);
  ASSERT_TRUE(link->WaitForFramesIn(11));
  ASSERT_TRUE(link->Settle());

  form.ConnectDisconnectBitBtn->click();
  EXPECT_EQ(form.StatusText(), "Not connected");
  EXPECT_TRUE(form.close());
  const auto events = link->Window.LogEvents();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& line) { return line.rfind("(EE)", 0) == 0; }),
            0);
  EXPECT_EQ(events.back(), "(II) 127.0.0.1: Disconnected");
  link.reset();  // the window's destruction: worker, settings, controllers, then the log
  EXPECT_EQ(EventLog, nullptr);
}

}  // namespace
