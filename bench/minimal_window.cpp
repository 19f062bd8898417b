// The start-up and memory baseline for scripts/bench: a Qt Widgets program that only shows an
// empty window. Prints "shown <monotonic ns>" when the window is first shown (its show event,
// which comes inside show(), as the real program's first search comes right after its show()),
// then exits after --stay-ms (default: runs until killed).
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class TEmptyWindow : public QWidget {
 protected:
  void showEvent(QShowEvent*) override {
    if (FShown) return;
    FShown = true;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf(
        "shown %lld\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
  }

 private:
  bool FShown = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int stayMs = -1;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--stay-ms") == 0) stayMs = std::atoi(argv[i + 1]);
  TEmptyWindow window;
  window.setWindowTitle(QStringLiteral("Minimal window"));
  window.resize(470, 330);
  window.show();
  if (stayMs >= 0) QTimer::singleShot(stayMs, &app, &QCoreApplication::quit);
  return app.exec();
}
