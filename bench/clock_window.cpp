// The same-work idle baseline for scripts/bench: a Qt Widgets window whose one label shows the
// time elapsed since start, set by a 1000 ms timer as the real window sets its connection clock
// (precise timer, opaque label, text then adjustSize). Nothing else runs; measured from /proc by
// the caller. Runs until killed, or exits after --stay-ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int stayMs = -1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--stay-ms") == 0) stayMs = std::atoi(argv[i + 1]);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Clock window"));
  window.resize(425, 536);
  QLabel clock(QStringLiteral("00:00:00"), &window);
  clock.move(50, 55);
  clock.setAutoFillBackground(true);
  clock.adjustSize();
  window.show();

  QElapsedTimer elapsed;
  elapsed.start();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const int seconds = static_cast<int>(elapsed.elapsed() / 1000);
    clock.setText(QTime(0, 0).addSecs(seconds).toString(QStringLiteral("hh:mm:ss")));
    clock.adjustSize();
  });
  tick.start(1000);
  if (stayMs >= 0) QTimer::singleShot(stayMs, &app, &QCoreApplication::quit);
  return app.exec();
}
