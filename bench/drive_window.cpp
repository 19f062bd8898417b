// Drives the real main window without a human, for scripts/bench: builds TMainForm as the program
// does (files in a folder of its own), fills the address and port, clicks the buttons, and prints
// what it saw, one flushed line per event with a clock reading. Whatever is measured from outside
// (CPU, wake-ups, memory) is read from /proc by the caller; this only makes the window work.
//
//   drive_window [--worker] [--connect ADDR:PORT] [--keep] [--cycles N] [--searches N]
//                [--watch-clock] [--close-when-done] [--folder DIR]
//
// Output lines: "<event> <nanoseconds> [details]"; monotonic clock except "search"/"rows", which
// use the real-time clock so they compare with kernel receive timestamps of another process.
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "discovery/UdpSetup.h"
#include "platform/StringGrid.h"
#include "shell/MainForm.h"

namespace {

struct TDriveOptions {
  bool Worker = false;
  std::string Address;
  std::string Port;
  bool Keep = false;
  int Cycles = 0;
  int Searches = 0;
  bool WatchClock = false;
  bool CloseWhenDone = false;
  std::string Folder;
};

long long MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long long RealTimeNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Say(const char* event, long long ns, const std::string& details = {}) {
  std::printf("%s %lld%s%s\n", event, ns, details.empty() ? "" : " ", details.c_str());
  std::fflush(stdout);
}

bool ParseArguments(int argc, char** argv, TDriveOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--worker") {
      options.Worker = true;
    } else if (arg == "--keep") {
      options.Keep = true;
    } else if (arg == "--watch-clock") {
      options.WatchClock = true;
    } else if (arg == "--close-when-done") {
      options.CloseWhenDone = true;
    } else if (arg == "--connect" && hasValue) {
      const std::string target = argv[++i];
      const size_t colon = target.rfind(':');
      if (colon == std::string::npos) return false;
      options.Address = target.substr(0, colon);
      options.Port = target.substr(colon + 1);
    } else if (arg == "--cycles" && hasValue) {
      options.Cycles = std::atoi(argv[++i]);
    } else if (arg == "--searches" && hasValue) {
      options.Searches = std::atoi(argv[++i]);
    } else if (arg == "--folder" && hasValue) {
      options.Folder = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

// Reports the connection once the channel buttons are first free, then, after a pause for the
// reads that follow the banner, clicks SetButton1 Cycles times, each time the last click's cycle
// has ended (the button went off and came back on). One click at a time: the click disables the
// button only through a posted message, so the button alone can't tell a second click to wait.
class TCycleDriver : public QObject {
 public:
  TCycleDriver(TMainForm& form, int cycles, std::function<void()> done)
      : FForm(form), FLeft(cycles), FDone(std::move(done)) {
    FForm.SetButton1->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != FForm.SetButton1 || event->type() != QEvent::EnabledChange) return false;
    if (!FForm.SetButton1->isEnabled()) {
      if (FInFlight) FWentOff = true;
      return false;
    }
    if (FInFlight && FWentOff) FInFlight = false;  // the cycle of the last click has ended
    QTimer::singleShot(0, this, [this] { Next(); });
    return false;
  }

 private:
  void Next() {
    if (!FForm.SetButton1->isEnabled() || FFinished || FInFlight) return;
    if (!FStarted) {
      // The reads that follow the banner come first; start once they are answered.
      FStarted = true;
      Say("connected", MonotonicNs());
      QTimer::singleShot(300, this, [this] {
        FPaused = false;
        Next();
      });
      return;
    }
    if (FPaused) return;
    if (FLeft-- <= 0) {
      FFinished = true;
      Say("cycles-done", MonotonicNs());
      FDone();
      return;
    }
    FInFlight = true;
    FWentOff = false;
    FForm.SetButton1->click();
  }

  TMainForm& FForm;
  int FLeft;
  std::function<void()> FDone;
  bool FStarted = false;
  bool FPaused = true;
  bool FInFlight = false;
  bool FWentOff = false;
  bool FFinished = false;
};

// Starts a search each time the last one has listed everything it is going to (no new row for
// a while), Searches times, printing the listed-row count whenever it changes.
class TSearchDriver : public QObject {
 public:
  TSearchDriver(TMainForm& form, int searches, std::function<void()> done)
      : FForm(form), FLeft(searches), FDone(std::move(done)) {
    FPoll.setTimerType(Qt::PreciseTimer);
    connect(&FPoll, &QTimer::timeout, this, [this] { Poll(); });
    FPoll.start(1);
    Say("search", RealTimeNs(), "startup");
    FLastChange = MonotonicNs();
  }

 private:
  void Poll() {
    const int listed = FForm.UdpSearchStringGrid->RowCount() - 2;
    const long long now = MonotonicNs();
    if (listed != FListed) {
      FListed = listed;
      FLastChange = now;
      Say("rows", RealTimeNs(), std::to_string(listed));
    }
    // Quiet for 400 ms: this search is over.
    if (now - FLastChange < 400'000'000LL) return;
    if (--FLeft <= 0) {
      FPoll.stop();
      Say("searches-done", MonotonicNs());
      FDone();
      return;
    }
    Say("search", RealTimeNs(), "button");
    FForm.SearchButton->click();
    FLastChange = MonotonicNs();
  }

  TMainForm& FForm;
  int FLeft;
  std::function<void()> FDone;
  QTimer FPoll;
  int FListed = -1;
  long long FLastChange = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Q_INIT_RESOURCE(twinlink);
  TDriveOptions options;
  if (!ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: drive_window [--worker] [--connect ADDR:PORT] [--keep] "
                 "[--cycles N] [--searches N] [--watch-clock] [--close-when-done] "
                 "[--folder DIR]\n");
    return 2;
  }
  QTemporaryDir temporary;
  const std::string folder =
      options.Folder.empty() ? temporary.path().toStdString() : options.Folder;

  TMainFormOptions formOptions;
  formOptions.ExePath = folder + "/twinlink-control";
  // The worker broadcasts: only asked for inside a private network namespace.
  if (!options.Worker)
    formOptions.WorkerFactory = [](TWindowPort*) { return std::unique_ptr<TUdpSetup>(); };
  auto form = std::make_unique<TMainForm>(std::move(formOptions));
  form->setWindowTitle(QStringLiteral("Twinlink Control 1.7"));
  form->show();
  form->FormCreate();
  Say("shown", MonotonicNs());

  // Work still to finish before the window may close: searches, then the cycles.
  int pending = (options.Searches > 0 ? 1 : 0) + (options.Address.empty() ? 0 : 1);
  auto finished = [&] {
    if (--pending > 0 || !options.CloseWhenDone) return;
    QTimer::singleShot(0, form.get(), [&] {
      form->close();
      QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
  };

  std::unique_ptr<TSearchDriver> searches;
  if (options.Searches > 0)
    searches = std::make_unique<TSearchDriver>(*form, options.Searches, finished);

  std::unique_ptr<TCycleDriver> cycles;
  if (!options.Address.empty()) {
    cycles = std::make_unique<TCycleDriver>(*form, options.Cycles, finished);
    form->AddressEdit->setText(QString::fromStdString(options.Address));
    form->PortEdit->setText(QString::fromStdString(options.Port));
    form->KeepConnectionCheckBox->setChecked(options.Keep);
    form->ConnectDisconnectBitBtn->click();
  }

  QTimer clockWatch;
  QString lastClock;
  if (options.WatchClock) {
    QObject::connect(&clockWatch, &QTimer::timeout, [&] {
      const QString text = form->ConnectTimeLabel->text();
      if (text == lastClock) return;
      lastClock = text;
      Say("clock", MonotonicNs(), text.toStdString());
    });
    clockWatch.start(20);
  }

  app.exec();
  Say("closed", MonotonicNs());
  return 0;
}
