/*
 * Gives the application its version and icon and installs the modal message boxes.
 */
#include "shell/Application.h"

#include <QApplication>
#include <QIcon>

#include "platform/QtMessageBox.h"
#include "platform/Version.h"

void SetUpApplication() {
  QApplication::setApplicationVersion(QStringLiteral(TWINLINK_VERSION));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/twinlink.ico")));
  InstallQtMessageBoxes();
}
