// The fleet's searches: the core's discovery worker broadcasts (every interval, and whenever
// the fleet looks for a module by its MAC), and a socket of its own sends a search to a single
// address, which is how a configured address learns its MAC. A broadcast goes out on every
// network card. Every reply is handed on with its MAC, address and port, the address its
// datagram came from, and whether it answers a search at one address; a broadcast's repeats (a
// MAC again, from elsewhere) are handed on too.
#pragma once

#include <QTimer>
#include <QUdpSocket>
#include <memory>
#include <string>

#include "discovery/DiscoveryProtocol.h"
#include "fleet/ModuleSearch.h"

class TQtWindowPort;
class TUdpSetup;

class TModuleFinder : public TModuleSearch {
 public:
  // intervalSeconds 0: no periodic search.
  explicit TModuleFinder(int intervalSeconds);
  ~TModuleFinder() override;
  TModuleFinder(const TModuleFinder&) = delete;
  TModuleFinder& operator=(const TModuleFinder&) = delete;

  // Searches now, then every interval (if any).
  void Start();

  void SearchAll() override;
  void SearchAt(const std::string& address) override;

 private:
  void Collect();
  void ReadDirect();

  std::unique_ptr<TQtWindowPort> FWindow;
  std::unique_ptr<TUdpSetup> FSetup;  // made at the first broadcast
  QUdpSocket FDirect;
  static constexpr int REPLIES_PER_TURN = 16;
  TDeviceTable FDirectReply;  // checks one reply at a time
  QTimer FInterval;
  QTimer FMore;  // reads the replies left for the next turn
};
