#include "cli/ModuleResolver.h"

#include <arpa/inet.h>

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <mutex>

#include "cli/CliOptions.h"
#include "discovery/UdpSetup.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/ModuleSettings.h"
#include "platform/QtWindowPort.h"

namespace {

bool IsAddress(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

std::vector<TFoundModule> SearchModules(const std::string& target, int waitMs,
                                        const TIniFile& settings) {
  if (!IsAddress(target))
    throw TUsageError("--target: '" + target + "' is not a dotted IPv4 address");
  std::vector<TFoundModule> found;
  // The worker reports a socket it can't set up in an error box, from its own thread: taken
  // here as the search's failure rather than printed as a box.
  std::mutex lock;
  std::string failure;
  const TMessageBoxHandler previous = SetMessageBoxHandler([&](const TMessageBoxCall& call) {
    std::lock_guard<std::mutex> guard(lock);
    if (call.Type == TMsgDlgType::mtError && failure.empty()) failure = call.Text;
  });
  std::unique_ptr<TUdpSetup> worker;
  TQtWindowPort port([&](TMessage& message) {
    if (message.Msg != UM_DEVICE_FOUND || !worker) return;
    for (int turn = 0; turn <= MAX_DEVICES; ++turn) {
      const int index = worker->NextDevice();
      if (index < 0) break;
      const auto at = static_cast<int8_t>(index);
      const std::string address = worker->IpText(at);
      found.push_back({worker->MacText(at), address, worker->DevicePort(at),
                       settings.ReadString(address, NAME_KEY, "")});
    }
  });
  TUdpSetupOptions options;
  options.BroadcastAddress = target;
  worker = std::make_unique<TUdpSetup>(&port, options);
  worker->PostThreadMessage(UM_START_SEARCH, 0, 0);
  QEventLoop loop;
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  loop.exec();
  worker.reset();  // joins the thread before the port goes
  SetMessageBoxHandler(previous);
  if (!failure.empty()) throw TSearchFailed("cannot search: " + failure);
  return found;
}

TModuleAddress ResolveModule(const std::string& text, const TIniFile& settings,
                             const TResolveSettings& search) {
  static const QRegularExpression ADDRESS_PORT(R"(^(\d+\.\d+\.\d+\.\d+):(\d+)$)");
  static const QRegularExpression MAC(R"(^([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}$)");
  const QString given = QString::fromStdString(text).trimmed();

  if (const auto match = ADDRESS_PORT.match(given); match.hasMatch()) {
    const std::string address = match.captured(1).toStdString();
    bool ok = false;
    const int port = match.captured(2).toInt(&ok);
    if (!IsAddress(address) || !ok || port < 1 || port > 65535)
      throw TUsageError("'" + text +
                        "' is not ADDRESS:PORT (a dotted IPv4 address, a port 1 to 65535)");
    return {address, port};
  }
  if (given.contains(QRegularExpression(R"(^\d+\.\d+\.\d+\.\d+$)")))
    throw TUsageError("'" + text + "' has no port: write ADDRESS:PORT");

  if (MAC.match(given).hasMatch()) {
    const std::string mac = given.toUpper().replace('-', ':').toStdString();
    for (const TFoundModule& module : SearchModules(search.Target, search.WaitMs, settings))
      if (module.Mac == mac) return {module.Address, module.Port};
    throw TModuleNotFound("no module with MAC " + mac + " answered the search");
  }

  for (const std::string& section : settings.ReadSections()) {
    if (settings.ReadString(section, NAME_KEY, "") != given.toStdString() || !IsAddress(section))
      continue;
    if (const int port = settings.ReadInteger(section, PORT_KEY, 0); port > 0 && port < 65536)
      return {section, port};
    for (const TFoundModule& module : SearchModules(section, search.WaitMs, settings))
      if (module.Address == section) return {module.Address, module.Port};
    throw TModuleNotFound("module \"" + text + "\" (" + section + ") did not answer the search");
  }
  throw TModuleNotFound("no module named \"" + text + "\" in " + settings.FileName());
}
