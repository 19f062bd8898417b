// The start of a Qt Core program and nothing else: the floor under every exec of twinlinkctl,
// which a C program with blocking sockets does not pay.
#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return 0;
}
