// The window as a process of its own, for a test that kills it: it connects to the module at
// ADDRESS:PORT (borrowing it from the service at SOCKET), says "connected" on stderr and stays
// connected until it is killed. Its settings and log go to FOLDER.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "discovery/UdpSetup.h"
#include "shell/Application.h"
#include "shell/MainForm.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: loan_window_probe FOLDER SOCKET ADDRESS PORT\n");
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
  window.AddressEdit->setText(argv[3]);
  window.PortEdit->setText(argv[4]);
  window.ConnectDisconnectBitBtn->click();
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (window.StatusText() != "Set/read state succesfull") return;
    std::fprintf(stderr, "connected\n");
    watch.stop();
  });
  watch.start(20);
  return QApplication::exec();
}
