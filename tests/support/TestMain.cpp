// Every test binary runs with a QApplication on the offscreen platform (unless the environment
// names another), and with message boxes captured instead of shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "platform/QtMessageBox.h"
#include "support/MessageBoxCapture.h"
#include "support/PrivateNetwork.h"

int main(int argc, char** argv) {
  EnterPrivateNetwork(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  testing::InitGoogleTest(&argc, argv);
  InstallQtMessageBoxes();
  TMessageBoxCapture::InstallGlobal();
  return RUN_ALL_TESTS();
}
