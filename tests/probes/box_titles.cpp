// Shows each kind of box the window shows, under the window's own application set-up, and
// prints for each the title that the X server holds (_NET_WM_NAME, as xprop reads it): the
// close refusal, a discovery worker's box from its thread, and the exception display.
#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "shell/Application.h"

namespace {

// Reads the title of the box that is up, prints it and dismisses the box.
void ReportBoxes() {
  QWidget* box = QApplication::activeModalWidget();
  if (!box || box->property("reported").toBool() || !box->isVisible()) return;
  box->setProperty("reported", true);
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(box->winId()), "-notype", "_NET_WM_NAME"});
  xprop.waitForFinished(5000);
  std::printf("%s\n", xprop.readAllStandardOutput().trimmed().constData());
  std::fflush(stdout);
  box->close();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpApplication();
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, ReportBoxes);
  watcher.start(50);

  MessageDlg("Application can't be terminanted. Relay in reset mode.", TMsgDlgType::mtWarning);

  std::atomic<bool> done{false};
  std::thread worker([&] {
    ShowMessageBoxFromThread("UDP Setup", "Error bind socket", TMsgDlgType::mtError, nullptr);
    done = true;
  });
  for (int turn = 0; turn < 400 && !done; ++turn) {
    QApplication::processEvents(QEventLoop::AllEvents, 25);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!done) {
    std::printf("no box for the worker\n");
    std::_Exit(1);  // the worker still waits; don't unwind under it
  }
  worker.join();

  Guarded([] { throw EConvertError("'abc' is not a valid integer value"); });
  return 0;
}
