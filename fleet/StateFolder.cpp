/*
 * Keeps two kinds of state across restarts in one folder: power cycles waiting to restore a
 * channel, and the level each module's channels are desired at. The constructor locks the folder
 * against a second twinlinkd, then loads both files into FCycles and FDesired. Cycle changes
 * rewrite their file at once, while desired-level changes mark the map dirty and a single-shot
 * timer batches them into one post to the background writer. Flush, also run by the destructor,
 * posts pending desired levels and flushes the writer. Rename moves a module's entries when its
 * key changes.
 */
#include "fleet/StateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstring>

#include "fleet/FleetLog.h"
#include "log/LogQuote.h"
#include "platform/AtomicFile.h"
#include "platform/TimeFormat.h"

namespace {

const char CYCLES_FILE[] = "power-cycles.json";
const char DESIRED_FILE[] = "channels.json";
const char LOCK_FILE[] = "twinlinkd.lock";

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// "1" or "2" as a channel index, or nothing.
std::optional<int> ChannelOf(const QJsonValue& value) {
  // toInt takes only a JSON number: a string, even "1", falls to 0 and is refused.
  const int channel = value.toInt(0);
  if (channel != 1 && channel != 2) return std::nullopt;
  return channel - 1;
}

std::optional<bool> LevelOf(const QJsonValue& value) {
  // Any other text, or a missing value, is no level.
  if (value.toString() == "on") return true;
  if (value.toString() == "off") return false;
  return std::nullopt;
}

QString LevelText(bool on) {
  return on ? "on" : "off";
}

}  // namespace

TStateFolder::TStateFolder(std::string folder) : FFolder(std::move(folder)) {
  // An empty folder means the working directory.
  if (FFolder.empty()) FFolder = ".";
  if (!QDir().mkpath(Q(FFolder)))
    throw EStateFolder("state folder " + FFolder + ": can't be created");
  // LOCK_NB makes a second instance fail at once instead of waiting; the lock holds while FLock
  // stays open, and O_CLOEXEC keeps it out of child processes.
  FLock = open(PathOf(LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (FLock < 0) throw EStateFolder("state folder " + FFolder + ": " + std::strerror(errno));
  if (flock(FLock, LOCK_EX | LOCK_NB) != 0) {
    close(FLock);
    throw EStateFolder("state folder " + FFolder + " is in use by another twinlinkd");
  }
  // Both files are loaded before the writer exists.
  LoadCycles();
  LoadDesired();
  FWriter = std::make_unique<TBackgroundWriter>([](const std::string& path) {
    qCWarning(lcFleet).noquote() << Q("can't write " + path + ": not kept across a restart");
  });
  FBatch.setSingleShot(true);
  QObject::connect(&FBatch, &QTimer::timeout, [this] { ScheduleDesired(); });
}

TStateFolder::~TStateFolder() {
  // Pending desired levels go to the writer before it is destroyed, and the lock is released only
  // after that.
  Flush();
  FWriter.reset();
  close(FLock);
}

std::string TStateFolder::PathOf(const char* name) const {
  return FFolder + "/" + name;
}

void TStateFolder::SetAside(const std::string& path, const std::string& why) {
  const std::string aside = path + ".bad";
  // Renaming the unreadable file to ".bad" keeps it from the next rewrite of the path.
  std::rename(path.c_str(), aside.c_str());
  qCWarning(lcFleet).noquote() << Q(path + ": " + why + "; kept as " + aside +
                                    ", going on without it");
}

void TStateFolder::LoadCycles() {
  const std::string path = PathOf(CYCLES_FILE);
  const auto text = ReadWholeFile(path);
  // No file means no recorded cycles.
  if (!text) return;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*text), &error);
  // Only the document's shape decides; the parse error's details are not used.
  if (!document.isObject()) return SetAside(path, "not a JSON object");
  for (const QJsonValue item : document.object().value("cycles").toArray()) {
    const QJsonObject object = item.toObject();
    const std::string module = object.value("module").toString().toStdString();
    const auto channel = ChannelOf(object.value("channel"));
    const auto restore = LevelOf(object.value("restore"));
    const auto due = UtcMs(object.value("due").toString().toStdString());
    // An entry lacking a module, a channel of 1 or 2, an "on"/"off" restore or a readable due time
    // is logged and dropped; a missing "seconds" reads as 0.
    if (module.empty() || !channel || !restore || !due) {
      qCWarning(lcFleet).noquote()
          << Q(path + ": an entry that can't be read is left out: " +
               QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
      continue;
    }
    FCycles[module].push_back({*channel, *restore, object.value("seconds").toInt(0), *due});
  }
}

void TStateFolder::LoadDesired() {
  const std::string path = PathOf(DESIRED_FILE);
  const auto text = ReadWholeFile(path);
  if (!text) return;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
  // A module with neither level readable is left out, as SetDesired never keeps an all-empty
  // entry.
  if (!document.isObject()) return SetAside(path, "not a JSON object");
  const QJsonObject modules = document.object().value("modules").toObject();
  for (auto it = modules.begin(); it != modules.end(); ++it) {
    TChannels channels;
    const QJsonObject object = it.value().toObject();
    channels[0] = LevelOf(object.value("1"));
    channels[1] = LevelOf(object.value("2"));
    if (channels[0] || channels[1]) FDesired[it.key().toStdString()] = channels;
  }
}

bool TStateFolder::WriteCycles() {
  // Each write rebuilds the whole file from FCycles, every module's cycles included.
  QJsonArray cycles;
  for (const auto& [module, list] : FCycles)
    for (const TRecordedCycle& cycle : list)
      cycles.append(QJsonObject{{"module", Q(module)},
                                {"channel", cycle.Channel + 1},
                                {"restore", LevelText(cycle.RestoreOn)},
                                {"seconds", cycle.Seconds},
                                {"due", Q(UtcText(cycle.DueUtcMs))}});
  const QJsonDocument document(QJsonObject{{"version", 1}, {"cycles", cycles}});
  const std::string path = PathOf(CYCLES_FILE);
  if (ReplaceFile(path, document.toJson(QJsonDocument::Indented).toStdString())) return true;
  // errno is read right after ReplaceFile fails.
  qCWarning(lcFleet).noquote() << Q("can't write " + path + ": " + std::strerror(errno));
  return false;
}

bool TStateFolder::SaveCycle(const std::string& module, const TRecordedCycle& cycle) {
  auto& list = FCycles[module];
  // One cycle per channel of a module: a new one replaces that channel's previous one, and the
  // file is written before returning.
  std::erase_if(list, [&](const TRecordedCycle& each) { return each.Channel == cycle.Channel; });
  list.push_back(cycle);
  return WriteCycles();
}

bool TStateFolder::ForgetCycle(const std::string& module, int channel) {
  const auto found = FCycles.find(module);
  // Nothing to forget counts as success without a write; a module's key goes when its last cycle
  // does.
  if (found == FCycles.end()) return true;
  const size_t erased = std::erase_if(
      found->second, [&](const TRecordedCycle& each) { return each.Channel == channel; });
  if (found->second.empty()) FCycles.erase(found);
  return erased == 0 || WriteCycles();
}

std::vector<TRecordedCycle> TStateFolder::Cycles(const std::string& module) const {
  const auto found = FCycles.find(module);
  // The caller gets a copy.
  return found == FCycles.end() ? std::vector<TRecordedCycle>{} : found->second;
}

void TStateFolder::SetDesired(const std::string& module, int channel, std::optional<bool> on) {
  // Channels are 0-based here; nullopt clears a level.
  if (channel < 0 || channel > 1) return;
  const auto found = FDesired.find(module);
  // Clearing a level of a module with no entry would create an empty one.
  if (found == FDesired.end() && !on) return;
  TChannels& channels = FDesired[module];
  // An unchanged level marks nothing dirty and writes nothing.
  if (channels[static_cast<size_t>(channel)] == on) return;
  channels[static_cast<size_t>(channel)] = on;
  // A module with both levels cleared is removed, so the file never lists an empty module.
  if (!channels[0] && !channels[1]) FDesired.erase(module);
  FDesiredDirty = true;
  // Started only when idle, so a burst of changes within BATCH_MS of the first gives one write.
  if (!FBatch.isActive()) FBatch.start(BATCH_MS);
}

std::optional<bool> TStateFolder::Desired(const std::string& module, int channel) const {
  const auto found = FDesired.find(module);
  if (found == FDesired.end() || channel < 0 || channel > 1) return std::nullopt;
  return found->second[static_cast<size_t>(channel)];
}

void TStateFolder::Rename(const std::string& from, const std::string& to) {
  if (from == to) return;
  if (const auto found = FDesired.find(from); found != FDesired.end()) {
    // A desired entry already under `to` wins over the one moved from `from`.
    if (!FDesired.contains(to)) FDesired[to] = found->second;
    FDesired.erase(from);
    FDesiredDirty = true;
    if (!FBatch.isActive()) FBatch.start(BATCH_MS);
  }
  if (const auto found = FCycles.find(from); found != FCycles.end()) {
    auto& list = FCycles[to];
    // Per channel, a cycle already under `to` wins; desired levels are batched while cycles are
    // written now.
    for (const TRecordedCycle& cycle : found->second)
      if (std::none_of(list.begin(), list.end(),
                       [&](const TRecordedCycle& each) { return each.Channel == cycle.Channel; }))
        list.push_back(cycle);
    FCycles.erase(from);
    WriteCycles();
  }
}

// Takes its own map so it can run on the writer's thread without touching FDesired.
std::string TStateFolder::DesiredText(const std::map<std::string, TChannels>& desired) {
  QJsonObject modules;
  for (const auto& [module, channels] : desired) {
    QJsonObject object;
    for (size_t channel = 0; channel < 2; ++channel)
      if (channels[channel])
        object.insert(QString::number(channel + 1), LevelText(*channels[channel]));
    modules.insert(Q(module), object);
  }
  return QJsonDocument(QJsonObject{{"version", 1}, {"modules", modules}})
      .toJson(QJsonDocument::Indented)
      .toStdString();
}

void TStateFolder::ScheduleDesired() {
  if (!FDesiredDirty) return;
  // Cleared before posting, so a later change marks it again and restarts the timer.
  FDesiredDirty = false;
  // Made on the writer's thread, from a copy: for thousands of modules that takes milliseconds.
  FWriter->Post(PathOf(DESIRED_FILE), [desired = FDesired] { return DesiredText(desired); });
}

void TStateFolder::Flush() {
  // Stopping the timer first keeps a later timeout from posting again.
  FBatch.stop();
  ScheduleDesired();
  FWriter->Flush();
}

void TStateFolder::WriteSoon(const std::string& name, std::function<std::string()> make) {
  // The file is named within the folder and made by `make` through the same writer as the desired
  // levels.
  FWriter->Post(FFolder + "/" + name, std::move(make));
}
