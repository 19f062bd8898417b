#include "fleet/ModuleFinder.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>

#include "discovery/UdpSetup.h"
#include "fleet/FleetLog.h"
#include "log/LogQuote.h"
#include "platform/QtWindowPort.h"

TModuleFinder::TModuleFinder(int intervalSeconds) {
  FWindow = std::make_unique<TQtWindowPort>([this](TMessage& message) {
    if (message.Msg == UM_DEVICE_FOUND) Collect();
  });
  FInterval.setInterval(intervalSeconds * 1000);
  QObject::connect(&FInterval, &QTimer::timeout, [this] { SearchAll(); });
  // Modules are on the local network: no proxy, and no asking the system for one (Qt's libproxy
  // thread would do that).
  FDirect.setProxy(QNetworkProxy::NoProxy);
  // Any free port: a module answers to the sender's address and port.
  if (!FDirect.bind(QHostAddress::AnyIPv4, 0))
    qCWarning(lcFleet).noquote() << "no socket for searches at one address:"
                                 << FDirect.errorString();
  QObject::connect(&FDirect, &QUdpSocket::readyRead, [this] { ReadDirect(); });
  FMore.setSingleShot(true);
  FMore.setInterval(0);
  QObject::connect(&FMore, &QTimer::timeout, [this] { ReadDirect(); });
}

TModuleFinder::~TModuleFinder() {
  FInterval.stop();
  if (FSetup) {
    FSetup->Terminate();
    FSetup->WaitFor();
    FSetup.reset();
  }
}

void TModuleFinder::Start() {
  if (FInterval.interval() <= 0) return;
  SearchAll();
  FInterval.start();
}

void TModuleFinder::SearchAll() {
  qCDebug(lcFleet) << "searching for modules";
  if (!FSetup) {
    TUdpSetupOptions options;
    options.Repeats = true;  // a MAC that answers at two addresses is the fleet's concern
    FSetup = std::make_unique<TUdpSetup>(FWindow.get(), options);
  }
  FSetup->PostThreadMessage(UM_START_SEARCH, 0, 0);
}

void TModuleFinder::SearchAt(const std::string& address) {
  qCDebug(lcFleet).noquote() << "asking" << QString::fromStdString(address) << "for its MAC";
  const TSearchRequest request = SearchRequest();
  FDirect.writeDatagram(reinterpret_cast<const char*>(request.data()),
                        static_cast<qint64>(request.size()),
                        QHostAddress(QString::fromStdString(address)), DISCOVERY_PORT);
}

void TModuleFinder::Collect() {
  const auto found = [this](const TDeviceRecord& record) {
    if (OnFound)
      OnFound({RecordMacText(record), RecordIpText(record), RecordPort(record),
               RecordSenderText(record), false});
  };
  for (int index = FSetup->NextDevice(); index >= 0; index = FSetup->NextDevice())
    found(FSetup->Record(static_cast<int8_t>(index)));
  while (const std::optional<TDeviceRecord> repeat = FSetup->NextRepeat()) found(*repeat);
}

void TModuleFinder::ReadDirect() {
  // A few replies a turn: a flood of them (a fleet started at once) must not keep the API and
  // the modules' sockets waiting; the rest are read on the next turn.
  for (int read = 0; FDirect.hasPendingDatagrams(); ++read) {
    if (read == REPLIES_PER_TURN) return FMore.start();
    const QNetworkDatagram datagram = FDirect.receiveDatagram(MAX_REPLY_SIZE + 1);
    const QByteArray data = datagram.data();
    // The same checks as a broadcast's replies: size, the maker's MAC block.
    FDirectReply.Reset();
    if (!FDirectReply.Accept(reinterpret_cast<const uint8_t*>(data.constData()),
                             static_cast<size_t>(data.size())))
      continue;
    // Bound to IPv4 alone: the sender is a plain IPv4 address.
    const QString source = QHostAddress(datagram.senderAddress().toIPv4Address()).toString();
    if (OnFound)
      OnFound({FDirectReply.MacText(0), FDirectReply.IpText(0), FDirectReply.DevicePort(0),
               source.toStdString(), true});
  }
}
