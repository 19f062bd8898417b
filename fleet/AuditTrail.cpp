/*
 * Keeps the audit ring. Entries arrive from the hub, are logged and appended, and a single-shot
 * timer coalesces saves so that at most one write is queued per BATCH_MS. Load runs in the
 * constructor before the subscription exists, so entries read from disk come first and none arrive
 * during the load.
 */
#include "fleet/AuditTrail.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdio>

#include "fleet/FleetLog.h"
#include "fleet/ModuleJson.h"
#include "platform/AtomicFile.h"

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}
}  // namespace

TAuditTrail::TAuditTrail(TEventHub& events, TStateFolder* state) : FState(state) {
  Load();
  FBatch.setSingleShot(true);
  QObject::connect(&FBatch, &QTimer::timeout, [this] { Keep(); });
  FSubscription = events.Subscribe([this](const TFleetEvent& event) {
    if (event.Kind == TFleetEventKind::fkAudit) Add(event.Audit);
  });
}

TAuditTrail::~TAuditTrail() {
  // The subscription ends before the final Keep, so no event can add an entry after the last save
  // has been handed over.
  FSubscription.Reset();
  FBatch.stop();
  Keep();
}

void TAuditTrail::Add(const TAuditEntry& entry) {
  qCInfo(lcFleet).noquote() << Q("audit: " + entry.Module + " " + AuditText(entry));
  FEntries.push_back(entry);
  while (FEntries.size() > CAPACITY) FEntries.pop_front();
  FDirty = true;
  // The timer is started only when idle, so a burst of entries within BATCH_MS leads to one Keep
  // rather than one per entry. Without a state folder nothing is saved.
  if (FState && !FBatch.isActive()) FBatch.start(BATCH_MS);
}

std::vector<TAuditEntry> TAuditTrail::Entries(const std::string& module, int64_t since) const {
  std::vector<TAuditEntry> entries;
  for (const TAuditEntry& entry : FEntries)
    if ((module.empty() || entry.Module == module) && entry.Time >= since) entries.push_back(entry);
  return entries;
}

void TAuditTrail::Load() {
  if (!FState) return;
  const std::string path = FState->Folder() + "/" + FILE_NAME;
  const auto text = ReadWholeFile(path);
  if (!text) return;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
  if (!document.isObject()) {
    const std::string aside = path + ".bad";
    // The unreadable file is renamed rather than left in place, so the next save does not
    // overwrite its content.
    std::rename(path.c_str(), aside.c_str());
    qCWarning(lcFleet).noquote() << Q(path + ": not a JSON object; kept as " + aside +
                                      ", the audit starts empty");
    return;
  }
  for (const QJsonValue item : document.object().value("entries").toArray())
    if (const auto entry = AuditOfJson(item.toObject())) FEntries.push_back(*entry);
  while (FEntries.size() > CAPACITY) FEntries.pop_front();
}

void TAuditTrail::Keep() {
  if (!FState || !FDirty) return;
  // Cleared before the hand-over, so entries added later set it again and are saved by the next
  // batch.
  FDirty = false;
  // Made on the writer's thread, from a copy.
  FState->WriteSoon(FILE_NAME, [entries = FEntries] {
    QJsonArray list;
    for (const TAuditEntry& entry : entries) list.append(AuditJson(entry));
    return JsonText(QJsonObject{{"version", 1}, {"entries", list}}, QJsonDocument::Indented);
  });
}
