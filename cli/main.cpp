// twinlinkctl: finds, reads, switches and power-cycles Twinlink relay modules from a shell.
#include <QCoreApplication>
#include <clocale>

#include "cli/Commands.h"
#include "platform/Version.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("twinlinkctl"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TWINLINK_VERSION));
  setlocale(LC_NUMERIC, "C");
  return RunCli(QCoreApplication::arguments(),
                QCoreApplication::applicationFilePath().toStdString());
}
