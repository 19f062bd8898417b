// The same-work reaction baseline for scripts/bench: a Qt Widgets window with the real window's
// five channel buttons (two set, two reset, read) and a status label, connected to twinlink-sim
// over TCP as the window driver is: a non-blocking socket without TCP_NODELAY, read on the GUI
// thread through a QSocketNotifier. It plays the driver's exchange: the probe, the banner, the
// two reads and the LED corrections they call for, then per cycle the channel-1 relay command,
// its acknowledge, the LED command, its acknowledge, and a click on the first set button for the
// next cycle. For every acknowledge it disables and re-enables the five buttons and sets the
// label's text before it sends the next frame. The caller reads the reaction times from the
// simulator's transcript.
//
//   reaction_window --connect ADDR:PORT [--cycles N]   exits 0 once the cycles are done
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint8_t IAC = 0xFF, SB = 0xFA, SE = 0xF0, AYT = 0xF6, OPTION = 0x2C;
constexpr uint8_t PIN_COMMAND = 0x32, ACKNOWLEDGE = 0x97, READ = 0x30;

// Channel 1 and 2 as the real controllers drive them: relay and LED commands and pin masks.
struct TChannel {
  uint8_t RelayHi, RelayLo, RelayMask, LedHi, LedLo, LedMask;
};
constexpr TChannel CHANNELS[2] = {{0x25, 0x15, 0x20, 0x20, 0x10, 0x01},
                                  {0x26, 0x16, 0x40, 0x27, 0x17, 0x80}};

class TReactionWindow : public QWidget {
 public:
  TReactionWindow(int fd, int cycles)
      : FSocket(fd), FLeft(cycles), FNotifier(fd, QSocketNotifier::Read) {
    setWindowTitle(QStringLiteral("Reaction window"));
    resize(425, 536);
    const char* captions[5] = {"Turn Off", "Reset", "Turn On", "Reset", "Read"};
    const QRect places[5] = {{16, 250, 90, 25},
                             {16, 280, 90, 25},
                             {220, 250, 90, 25},
                             {220, 280, 90, 25},
                             {16, 330, 90, 25}};
    for (int i = 0; i < 5; ++i) {
      FButtons[i] = new QPushButton(QString::fromLatin1(captions[i]), this);
      FButtons[i]->setGeometry(places[i]);
    }
    FLabel = new QLabel(QStringLiteral("Connected"), this);
    FLabel->setGeometry(16, 380, 390, 17);
    connect(FButtons[0], &QPushButton::clicked, this, [this] { SetClick(); });
    connect(&FNotifier, &QSocketNotifier::activated, this, [this] { Readable(); });
    Send({IAC, AYT});
  }

 private:
  enum class TStep { Banner, Reads, Pause, Relay, Led, Done };

  void Send(const std::vector<uint8_t>& bytes) {
    if (send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size()))
      Finish(1);
  }

  void SendPin(uint8_t command) { Send({IAC, SB, OPTION, PIN_COMMAND, command, IAC, SE}); }

  void Readable() {
    uint8_t buffer[512];
    const ssize_t got = recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return Finish(1);
    if (got < 0) return;
    FInput.insert(FInput.end(), buffer, buffer + got);
    if (FStep == TStep::Banner) {
      // The banner ends at its '>'; what follows up to the next IAC is skipped below.
      const auto end = std::find(FInput.begin(), FInput.end(), uint8_t('>'));
      if (end == FInput.end()) return;
      FInput.erase(FInput.begin(), end + 1);
      FStep = TStep::Reads;
      FAwaited = 2;
      SendPin(READ);
      SendPin(READ);
    }
    // Whole acknowledges FF FA 2C 97 pins FF F0; other bytes are dropped one by one.
    size_t at = 0;
    while (FStep != TStep::Done && FInput.size() - at >= 7) {
      const uint8_t* frame = FInput.data() + at;
      if (frame[0] == IAC && frame[1] == SB && frame[2] == OPTION && frame[3] == ACKNOWLEDGE &&
          frame[5] == IAC && frame[6] == SE) {
        Acknowledged(frame[4]);
        at += 7;
      } else {
        ++at;
      }
    }
    FInput.erase(FInput.begin(), FInput.begin() + static_cast<long>(at));
  }

  void Acknowledged(uint8_t pins) {
    FPins = pins;
    // The visible work of every acknowledge, before the next frame goes out.
    for (QPushButton* button : FButtons) button->setEnabled(false);
    for (QPushButton* button : FButtons) button->setEnabled(true);
    FLabel->setText(QStringLiteral("Acknowledge %1, pins %2")
                        .arg(++FAcks)
                        .arg(static_cast<uint>(pins), 2, 16, QChar('0')));
    const TChannel& one = CHANNELS[0];
    switch (FStep) {
      case TStep::Reads:
        // The first read's acknowledge: each channel's LED is corrected when it is wrong.
        if (!FCorrected) {
          FCorrected = true;
          for (const TChannel& channel : CHANNELS) {
            const bool relayClear = (pins & channel.RelayMask) == 0;
            const bool ledClear = (pins & channel.LedMask) == 0;
            if (relayClear != ledClear) continue;
            SendPin(ledClear ? channel.LedLo : channel.LedHi);
            ++FAwaited;
          }
        }
        if (--FAwaited > 0) return;
        FStep = TStep::Pause;
        QTimer::singleShot(300, this, [this] { FButtons[0]->click(); });
        return;
      case TStep::Relay:
        // The LED is lit (its pin Lo) while the relay pin is Hi (its bit clear).
        FStep = TStep::Led;
        SendPin((pins & one.RelayMask) == 0 ? one.LedLo : one.LedHi);
        return;
      case TStep::Led:
        if (--FLeft <= 0) return Finish(0);
        QTimer::singleShot(0, this, [this] { FButtons[0]->click(); });
        return;
      default:
        return;
    }
  }

  void SetClick() {
    if (FStep != TStep::Pause && FStep != TStep::Led) return;
    FStep = TStep::Relay;
    // Toggles the relay pin from what the module last reported.
    const TChannel& one = CHANNELS[0];
    SendPin((FPins & one.RelayMask) == 0 ? one.RelayLo : one.RelayHi);
  }

  void Finish(int code) {
    FStep = TStep::Done;
    FNotifier.setEnabled(false);
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
  }

  int FSocket;
  int FLeft;
  QSocketNotifier FNotifier;
  std::array<QPushButton*, 5> FButtons{};
  QLabel* FLabel = nullptr;
  std::vector<uint8_t> FInput;
  TStep FStep = TStep::Banner;
  int FAwaited = 0;
  bool FCorrected = false;
  uint8_t FPins = 0;
  int FAcks = 0;
};

int Connect(const std::string& target) {
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
  if (inet_pton(AF_INET, target.substr(0, colon).c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string target;
  int cycles = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--connect") == 0) target = argv[i + 1];
    if (std::strcmp(argv[i], "--cycles") == 0) cycles = std::atoi(argv[i + 1]);
  }
  if (target.empty() || cycles < 1 || cycles > 1'000'000) {
    std::fprintf(stderr, "usage: reaction_window --connect ADDR:PORT [--cycles N]\n");
    return 2;
  }
  const int fd = Connect(target);
  if (fd < 0) {
    std::perror("reaction_window: connect");
    return 1;
  }
  TReactionWindow window(fd, cycles);
  window.show();
  // Bounded in time whatever the module does.
  QTimer::singleShot(120'000, &app, [] { QCoreApplication::exit(1); });
  const int code = app.exec();
  close(fd);
  return code;
}
