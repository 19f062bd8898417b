/*
 * Runs discovery through a TUdpSetup worker that reports to a Qt window port. Search posts the
 * worker a start message, and the interval timer repeats it. Each UM_DEVICE_FOUND message makes
 * Collect pass the found devices to the callback.
 */
#include "mqtt/ModuleFinder.h"

#include "discovery/UdpSetup.h"
#include "mqtt/BridgeLog.h"
#include "platform/QtWindowPort.h"

TModuleFinder::TModuleFinder(int intervalSeconds, TFound found) : FFound(std::move(found)) {
  FWindow = std::make_unique<TQtWindowPort>([this](TMessage& message) {
    if (message.Msg == UM_DEVICE_FOUND) Collect();
  });
  FSetup = std::make_unique<TUdpSetup>(FWindow.get());
  FInterval.setInterval(intervalSeconds * 1000);
  QObject::connect(&FInterval, &QTimer::timeout, [this] { Search(); });
}

TModuleFinder::~TModuleFinder() {
  FInterval.stop();
  FSetup->Terminate();
  FSetup->WaitFor();
  FSetup.reset();
}

void TModuleFinder::Start() {
  Search();
  FInterval.start();
}

void TModuleFinder::Search() {
  qCDebug(lcBridge) << "searching for modules";
  FSetup->PostThreadMessage(UM_START_SEARCH, 0, 0);
}

void TModuleFinder::Collect() {
  // The loop ends at the first negative index from NextDevice.
  for (int index = FSetup->NextDevice(); index >= 0; index = FSetup->NextDevice()) {
    const auto i = static_cast<int8_t>(index);
    FFound(FSetup->MacText(i), FSetup->IpText(i), FSetup->DevicePort(i));
  }
}
