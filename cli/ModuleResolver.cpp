#include "cli/ModuleResolver.h"

#include <arpa/inet.h>

#include <QEventLoop>
#include <QTimer>
#include <mutex>
#include <optional>

#include "cli/CliOptions.h"
#include "discovery/UdpSetup.h"
#include "fleet/Resolver.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/ModuleSettings.h"
#include "platform/QtWindowPort.h"

namespace {

bool IsAddress(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

TModuleIdentity At(const std::string& address, int port, const std::string& mac) {
  return {.Mac = mac, .Address = address, .Port = port};
}

// The module that answers a search sent to `address` alone, if any.
std::optional<TModuleIdentity> SearchAt(const std::string& address, int waitMs,
                                        const TIniFile& settings) {
  const auto here = [&](const TModuleIdentity& module) { return module.Address == address; };
  for (const TModuleIdentity& module : SearchModules(address, waitMs, settings, here))
    if (here(module)) return module;
  return std::nullopt;
}

// Where `mac` answers a search to the --target (and to `alsoAt`, a stored address), and who
// answered there. Two places are refused: which module is meant can't be told.
struct TMacSearch {
  std::optional<TModuleIdentity> Module;
  std::string AtStored;  // the MAC that answers at alsoAt, when it answered
};
TMacSearch SearchMac(const std::string& mac, const TResolveSettings& search,
                     const TIniFile& settings, const std::string& alsoAt = "") {
  const auto wanted = [&](const TModuleIdentity& module) {
    return NormalizeMac(module.Mac) == mac;
  };
  std::vector<std::string> also;
  if (!alsoAt.empty()) also.push_back(alsoAt);
  TMacSearch found;
  std::vector<std::string> places;
  for (const TModuleIdentity& module :
       SearchModules(search.Target, search.WaitMs, settings, wanted, SETTLE_MS, also)) {
    if (module.Address == alsoAt && found.AtStored.empty())
      found.AtStored = NormalizeMac(module.Mac);
    if (!wanted(module)) continue;
    if (!found.Module) found.Module = module;
    places.push_back(module.Where());
  }
  if (places.size() > 1) {
    std::string all = places[0];
    for (size_t i = 1; i < places.size(); ++i)
      all += (i + 1 == places.size() ? " and " : ", ") + places[i];
    throw TModuleConflict(mac + " answers at " + all +
                          ": which module is meant can't be told; nothing was sent");
  }
  return found;
}

// The modules the settings file names, each with its section: those whose section stores a
// MAC, and those whose section is named by their address.
std::vector<TModuleIdentity> StoredModules(const TIniFile& settings,
                                           std::vector<std::string>& sections) {
  std::vector<TModuleIdentity> modules;
  for (const std::string& section : settings.ReadSections()) {
    TModuleIdentity module;
    module.Mac = NormalizeMac(settings.ReadString(section, MAC_KEY, ""));
    if (IsAddress(section)) module.Address = section;
    if (module.Mac.empty() && module.Address.empty()) continue;
    if (const int port = settings.ReadInteger(section, PORT_KEY, 0); port > 0 && port < 65536)
      module.Port = port;
    if (const std::string name = settings.ReadString(section, NAME_KEY, ""); !name.empty())
      module.Name = name;
    modules.push_back(module);
    sections.push_back(section);
  }
  return modules;
}

// ADDRESS:PORT. A section of that address that stores a MAC applies only when that MAC answers
// there; without a stored MAC nothing is searched (the fast path of scripts).
TModuleIdentity LocateAddress(const std::string& address, int port, const TIniFile& settings,
                              const TResolveSettings& search) {
  const std::string stored = NormalizeMac(settings.ReadString(address, MAC_KEY, ""));
  if (stored.empty() && !search.ForWriting) return At(address, port, "");
  const std::optional<TModuleIdentity> found = SearchAt(address, search.WaitMs, settings);
  const std::string mac = found ? NormalizeMac(found->Mac) : "";
  if (search.ForWriting && (stored.empty() || !mac.empty())) return At(address, port, mac);
  if (mac.empty())
    throw TModuleNotFound("the settings keep " + address + " for " + stored +
                          ", and no module answered a search there to show it is still that one");
  if (mac != stored)
    throw TModuleNotFound(address + " was " + stored + ", but " + mac +
                          " answers there now; nothing was sent to it");
  return At(address, port, mac);
}

// A stored name whose section also stores the module's MAC: the module with that MAC, looked for
// at the section's address and by a search to the --target at once.
TModuleIdentity LocateStoredMac(const std::string& name, const std::string& section,
                                const std::string& mac, const TIniFile& settings,
                                const TResolveSettings& search) {
  const TMacSearch found = SearchMac(mac, search, settings, IsAddress(section) ? section : "");
  if (found.Module) return At(found.Module->Address, found.Module->Port, mac);
  const std::string& other = found.AtStored;  // another MAC answers at the stored address now
  const std::string where = IsAddress(section) ? " (" + section + ")" : "";
  if (!other.empty())
    throw TModuleNotFound("module \"" + name + "\"" + where + " was " + mac + ", but " + other +
                          " answers there now, and " + mac +
                          " did not answer the search; nothing was sent");
  throw TModuleNotFound("module \"" + name + "\" (" + mac +
                        (where.empty() ? "" : ", last at " + section) +
                        ") did not answer the search");
}

// A stored name: by the MAC its section stores, else at the address that names the section.
TModuleIdentity LocateNamed(const std::string& name, const std::string& section,
                            const TModuleIdentity& stored, const TIniFile& settings,
                            const TResolveSettings& search) {
  if (!stored.Mac.empty()) return LocateStoredMac(name, section, stored.Mac, settings, search);
  if (stored.Port > 0) return At(section, stored.Port, "");
  if (const auto found = SearchAt(section, search.WaitMs, settings))
    return At(found->Address, found->Port, "");
  throw TModuleNotFound("module \"" + name + "\" (" + section + ") did not answer the search");
}

}  // namespace

std::vector<TModuleIdentity> SearchModules(
    const std::string& target, int waitMs, const TIniFile& settings,
    const std::function<bool(const TModuleIdentity&)>& enough, int settleMs,
    const std::vector<std::string>& alsoAt) {
  if (!IsAddress(target))
    throw TUsageError("--target: '" + target + "' is not a dotted IPv4 address");
  std::vector<TModuleIdentity> found;
  // The worker reports a socket it can't set up in an error box, from its own thread: taken
  // here as the search's failure rather than printed as a box.
  std::mutex lock;
  std::string failure;
  const TMessageBoxHandler previous = SetMessageBoxHandler([&](const TMessageBoxCall& call) {
    std::lock_guard<std::mutex> guard(lock);
    if (call.Type == TMsgDlgType::mtError && failure.empty()) failure = call.Text;
  });
  QEventLoop loop;
  QTimer settle;
  settle.setSingleShot(true);
  QObject::connect(&settle, &QTimer::timeout, &loop, &QEventLoop::quit);
  const auto take = [&](const TDeviceRecord& record) {
    // Anyone may send a reply that names another address: only a module's own word counts.
    if (RecordSenderText(record) != RecordIpText(record)) return;
    TModuleIdentity module = At(RecordIpText(record), RecordPort(record), RecordMacText(record));
    for (const TModuleIdentity& earlier : found)
      if (earlier.Mac == module.Mac && earlier.Where() == module.Where()) return;
    // The name follows the module: its MAC's section, wherever that is.
    const TModuleSection section = FindModuleSection(settings, module.Address, module.Mac);
    if (const std::string name =
            section.Found() ? settings.ReadString(section.Section, NAME_KEY, "") : "";
        !name.empty())
      module.Name = name;
    found.push_back(module);
    if (enough && enough(found.back()) && !settle.isActive()) settle.start(settleMs);
  };
  std::unique_ptr<TUdpSetup> worker;
  TQtWindowPort port([&](TMessage& message) {
    if (message.Msg != UM_DEVICE_FOUND || !worker) return;
    for (int turn = 0; turn <= MAX_DEVICES; ++turn) {
      const int index = worker->NextDevice();
      if (index < 0) break;
      take(worker->Record(static_cast<int8_t>(index)));
    }
    for (int turn = 0; turn <= MAX_DEVICES; ++turn) {
      const std::optional<TDeviceRecord> repeat = worker->NextRepeat();
      if (!repeat) break;
      take(*repeat);
    }
  });
  TUdpSetupOptions options;
  options.BroadcastAddress = target;
  options.AlsoSearched = alsoAt;
  options.Repeats = true;  // a MAC at two addresses is refused, so both must be seen
  worker = std::make_unique<TUdpSetup>(&port, options);
  worker->PostThreadMessage(UM_START_SEARCH, 0, 0);
  QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
  loop.exec();
  worker.reset();  // joins the thread before the port goes
  SetMessageBoxHandler(previous);
  if (!failure.empty()) throw TSearchFailed("cannot search: " + failure);
  return found;
}

std::string NameHolder(const TIniFile& settings, const std::string& name,
                       const TModuleIdentity& module) {
  // The module's own sections: the one its settings are stored in, and any with its MAC.
  const std::string mac = NormalizeMac(module.Mac);
  const std::string own =
      mac.empty() ? module.Address : FindModuleSection(settings, module.Address, mac).Section;
  std::vector<std::string> sections;
  const std::vector<TModuleIdentity> stored = StoredModules(settings, sections);
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i].Name != name || sections[i] == own || (!mac.empty() && stored[i].Mac == mac))
      continue;
    return "[" + sections[i] + "]" + (stored[i].Mac.empty() ? "" : " (" + stored[i].Mac + ")");
  }
  return "";
}

TModuleIdentity LocateModule(const std::string& text, const TIniFile& settings,
                             const TResolveSettings& search) {
  // A shell's stray blanks are no part of the name.
  const std::string given = QString::fromStdString(text).trimmed().toStdString();
  std::vector<std::string> sections;
  const std::vector<TModuleIdentity> stored = StoredModules(settings, sections);
  const TResolution found = ResolveModule(stored, given, {.Unlisted = true});
  if (found.Text.Shape == TModuleText::tsAddressPort && !found.Text.Valid)
    throw TUsageError("'" + text +
                      "' is not ADDRESS:PORT (a dotted IPv4 address, a port 1 to 65535)");
  if (found.Text.Shape == TModuleText::tsAddress)
    throw TUsageError("'" + text + "' has no port: write ADDRESS:PORT");
  if (found.Ambiguous) {
    std::string each;
    for (const size_t index : found.Matches)
      each += (each.empty() ? "[" : ", [") + sections[index] + "]" +
              (stored[index].Mac.empty() ? "" : " (" + stored[index].Mac + ")");
    throw TModuleNotFound("more than one module is named \"" + text + "\" in " +
                          settings.FileName() + ": " + each +
                          "; nothing was sent (name them apart with twinlinkctl name)");
  }
  switch (found.How) {
    case TMatch::mAddressPort:
      return LocateAddress(found.Text.Address, found.Text.Port, settings, search);
    case TMatch::mMac: {
      const auto module = SearchMac(found.Text.Mac, search, settings).Module;
      if (!module)
        throw TModuleNotFound("no module with MAC " + found.Text.Mac + " answered the search");
      return At(module->Address, module->Port, found.Text.Mac);
    }
    case TMatch::mName:
      return LocateNamed(text, sections[*found.Index], stored[*found.Index], settings, search);
    default:
      throw TModuleNotFound("no module named \"" + text + "\" in " + settings.FileName());
  }
}
