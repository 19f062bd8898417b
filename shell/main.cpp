// Twinlink Control: finds Twinlink relay modules on the LAN and switches their two channels.
#include <QApplication>
#include <memory>

#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "shell/Application.h"
#include "shell/MainForm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpApplication();

  std::unique_ptr<TMainForm> form;
  try {
    TMainFormOptions options;
    options.ExePath = QCoreApplication::applicationFilePath().toStdString();
    form = std::make_unique<TMainForm>(std::move(options));
  } catch (const std::exception& error) {
    // The window is never shown: a log that can't be opened ends the start-up here.
    ShowException(error);
    return 0;
  } catch (...) {
    ShowException(Exception(""));
    return 0;
  }

  // The creation event runs once the form is fully built, before the window is shown and the
  // loop starts: the start-up search is on its way while the window draws itself.
  Guarded([&] { form->FormCreate(); });
  form->show();
  app.exec();
  return 0;
}
