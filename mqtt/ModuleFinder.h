// Periodic discovery for the bridge: the core's discovery worker asked to search every interval,
// each module it accepts handed on with its MAC, address and port. The search broadcasts on
// every network card.
#pragma once

#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class TQtWindowPort;
class TUdpSetup;

class TModuleFinder {
 public:
  using TFound = std::function<void(const std::string& mac, const std::string& address, int port)>;

  TModuleFinder(int intervalSeconds, TFound found);
  ~TModuleFinder();
  TModuleFinder(const TModuleFinder&) = delete;
  TModuleFinder& operator=(const TModuleFinder&) = delete;

  // Searches now, then every interval.
  void Start();

 private:
  void Search();
  void Collect();

  TFound FFound;
  std::unique_ptr<TQtWindowPort> FWindow;
  std::unique_ptr<TUdpSetup> FSetup;
  QTimer FInterval;
};
