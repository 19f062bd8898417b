// The window as a process of its own, for tests that look at it from outside: it connects to
// the module at ADDRESS:PORT (borrowing it from the service at SOCKET), switches channel 1 and
// says "switched" on stderr; with --disconnect it then disconnects and says "disconnected".
// It stays until it is killed. Its settings and log go to FOLDER. It runs on the display it is
// given (QT_QPA_PLATFORM and DISPLAY), else offscreen.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "discovery/UdpSetup.h"
#include "shell/Application.h"
#include "shell/MainForm.h"

int main(int argc, char** argv) {
  const bool disconnect = argc == 6 && std::strcmp(argv[5], "--disconnect") == 0;
  if (argc != 5 && !disconnect) {
    std::fprintf(stderr, "usage: loan_window_probe FOLDER SOCKET ADDRESS PORT [--disconnect]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetUpApplication();
  TMainFormOptions options;
  options.ExePath = std::string(argv[1]) + "/twinlink-control";
  options.ServiceSocket = argv[2];
  options.WorkerFactory = [](TWindowPort*) { return std::unique_ptr<TUdpSetup>(); };
  TMainForm window(std::move(options));
  window.show();
  window.AddressEdit->setText(argv[3]);
  window.PortEdit->setText(argv[4]);
  window.ConnectDisconnectBitBtn->click();
  // Connected, then switched: each step once the window is idle again, its exchange answered
  // (the set button comes back with the LED's acknowledgement, however long that takes).
  bool switching = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (window.StatusText() != "Set/read state succesfull" || !window.SetButton1->isEnabled() ||
        !window.ConnectDisconnectBitBtn->isEnabled())
      return;
    if (!switching) {
      window.SetButton1->click();
      switching = true;
      return;
    }
    std::fprintf(stderr, "switched\n");
    watch.stop();
    if (!disconnect) return;
    window.ConnectDisconnectBitBtn->click();
    std::fprintf(stderr, "disconnected\n");
  });
  watch.start(100);
  return QApplication::exec();
}
