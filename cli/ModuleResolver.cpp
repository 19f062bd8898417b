#include "cli/ModuleResolver.h"

#include <arpa/inet.h>

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <mutex>
#include <optional>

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

// The module that answers a search sent to `address` alone, if any.
std::optional<TFoundModule> SearchAt(const std::string& address, int waitMs,
                                     const TIniFile& settings) {
  const auto here = [&](const TFoundModule& module) { return module.Address == address; };
  for (const TFoundModule& module : SearchModules(address, waitMs, settings, here))
    if (here(module)) return module;
  return std::nullopt;
}

// The module with `mac`, by one search to the --target.
std::optional<TFoundModule> SearchMac(const std::string& mac, const TResolveSettings& search,
                                      const TIniFile& settings) {
  const auto wanted = [&](const TFoundModule& module) { return NormalizeMac(module.Mac) == mac; };
  for (const TFoundModule& module : SearchModules(search.Target, search.WaitMs, settings, wanted))
    if (wanted(module)) return module;
  return std::nullopt;
}

// ADDRESS:PORT. A section of that address that stores a MAC applies only when that MAC answers
// there; without a stored MAC nothing is searched (the fast path of scripts).
TResolvedModule ResolveAddress(const std::string& address, int port, const TIniFile& settings,
                               const TResolveSettings& search) {
  const std::string stored = NormalizeMac(settings.ReadString(address, MAC_KEY, ""));
  if (stored.empty() && !search.ForWriting) return {{address, port}, "", address};
  const std::optional<TFoundModule> found = SearchAt(address, search.WaitMs, settings);
  const std::string mac = found ? NormalizeMac(found->Mac) : "";
  if (search.ForWriting && (stored.empty() || !mac.empty()))
    return {{address, port}, mac, FindModuleSection(settings, address, mac).Section};
  if (mac.empty())
    throw TModuleNotFound("the settings keep " + address + " for " + stored +
                          ", and no module answered a search there to show it is still that one");
  if (mac != stored)
    throw TModuleNotFound(address + " was " + stored + ", but " + mac +
                          " answers there now; nothing was sent to it");
  return {{address, port}, mac, address};
}

// A stored name whose section also stores the module's MAC: the module with that MAC, first
// looked for at the section's address, then by a search to the --target.
TResolvedModule ResolveStoredMac(const std::string& name, const std::string& section,
                                 const std::string& mac, const TIniFile& settings,
                                 const TResolveSettings& search) {
  std::string other;  // the MAC that answers at the stored address now
  if (IsAddress(section)) {
    if (const auto there = SearchAt(section, search.WaitMs, settings)) {
      if (NormalizeMac(there->Mac) == mac) return {{there->Address, there->Port}, mac, section};
      other = NormalizeMac(there->Mac);
    }
  }
  if (const auto found = SearchMac(mac, search, settings))
    return {{found->Address, found->Port}, mac, section};
  const std::string where = IsAddress(section) ? " (" + section + ")" : "";
  if (!other.empty())
    throw TModuleNotFound("module \"" + name + "\"" + where + " was " + mac + ", but " + other +
                          " answers there now, and " + mac +
                          " did not answer the search; nothing was sent");
  throw TModuleNotFound("module \"" + name + "\" (" + mac +
                        (where.empty() ? "" : ", last at " + section) +
                        ") did not answer the search");
}

}  // namespace

std::vector<TFoundModule> SearchModules(const std::string& target, int waitMs,
                                        const TIniFile& settings,
                                        const std::function<bool(const TFoundModule&)>& enough) {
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
  QEventLoop loop;
  std::unique_ptr<TUdpSetup> worker;
  TQtWindowPort port([&](TMessage& message) {
    if (message.Msg != UM_DEVICE_FOUND || !worker) return;
    for (int turn = 0; turn <= MAX_DEVICES; ++turn) {
      const int index = worker->NextDevice();
      if (index < 0) break;
      const auto at = static_cast<int8_t>(index);
      TFoundModule module{worker->MacText(at), worker->IpText(at), worker->DevicePort(at), ""};
      // The name follows the module: its MAC's section, wherever that is.
      const TModuleSection section = FindModuleSection(settings, module.Address, module.Mac);
      if (section.Found()) module.Name = settings.ReadString(section.Section, NAME_KEY, "");
      found.push_back(module);
      if (enough && enough(found.back())) loop.quit();
    }
  });
  TUdpSetupOptions options;
  options.BroadcastAddress = target;
  worker = std::make_unique<TUdpSetup>(&port, options);
  worker->PostThreadMessage(UM_START_SEARCH, 0, 0);
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  loop.exec();
  worker.reset();  // joins the thread before the port goes
  SetMessageBoxHandler(previous);
  if (!failure.empty()) throw TSearchFailed("cannot search: " + failure);
  return found;
}

TResolvedModule ResolveModule(const std::string& text, const TIniFile& settings,
                              const TResolveSettings& search) {
  static const QRegularExpression ADDRESS_PORT(R"(^(\d+\.\d+\.\d+\.\d+):(\d+)$)");
  const QString given = QString::fromStdString(text).trimmed();

  if (const auto match = ADDRESS_PORT.match(given); match.hasMatch()) {
    const std::string address = match.captured(1).toStdString();
    bool ok = false;
    const int port = match.captured(2).toInt(&ok);
    if (!IsAddress(address) || !ok || port < 1 || port > 65535)
      throw TUsageError("'" + text +
                        "' is not ADDRESS:PORT (a dotted IPv4 address, a port 1 to 65535)");
    return ResolveAddress(address, port, settings, search);
  }
  if (given.contains(QRegularExpression(R"(^\d+\.\d+\.\d+\.\d+$)")))
    throw TUsageError("'" + text + "' has no port: write ADDRESS:PORT");

  if (const std::string mac = NormalizeMac(given.toStdString()); !mac.empty()) {
    const auto found = SearchMac(mac, search, settings);
    if (!found) throw TModuleNotFound("no module with MAC " + mac + " answered the search");
    return {{found->Address, found->Port},
            mac,
            FindModuleSection(settings, found->Address, mac).Section};
  }

  for (const std::string& section : settings.ReadSections()) {
    if (settings.ReadString(section, NAME_KEY, "") != given.toStdString()) continue;
    const std::string mac = NormalizeMac(settings.ReadString(section, MAC_KEY, ""));
    if (!mac.empty()) return ResolveStoredMac(text, section, mac, settings, search);
    if (!IsAddress(section)) continue;
    if (const int port = settings.ReadInteger(section, PORT_KEY, 0); port > 0 && port < 65536)
      return {{section, port}, "", section};
    if (const auto found = SearchAt(section, search.WaitMs, settings))
      return {{found->Address, found->Port}, "", section};
    throw TModuleNotFound("module \"" + text + "\" (" + section + ") did not answer the search");
  }
  throw TModuleNotFound("no module named \"" + text + "\" in " + settings.FileName());
}
