// twinlinkctl: finds, reads, switches and power-cycles Twinlink relay modules from a shell.
#include <signal.h>

#include <QCoreApplication>
#include <clocale>

#include "cli/Commands.h"
#include "platform/Version.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("twinlinkctl"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TWINLINK_VERSION));
  setlocale(LC_NUMERIC, "C");
  // A reader gone (the pipe of a closed ssh session) must not end a power cycle mid-way: a
  // failed write is just lost.
  signal(SIGPIPE, SIG_IGN);
  return RunCli(QCoreApplication::arguments(),
                QCoreApplication::applicationFilePath().toStdString());
}
