/*
 * Builds audit events and delivers fleet events to subscribers. Unsubscribing only clears an
 * entry's Active flag. Sweep erases cleared entries only while FDelivering shows that no Publish
 * is running, nested ones included, so a delivery loop never sees the list shrink.
 */
#include "fleet/EventHub.h"

#include <algorithm>

TFleetEvent AuditEvent(const TFleetModule* module, const std::string& id, int channel, int64_t time,
                       bool ok, const std::string& error, const TOrigin& origin) {
  TFleetEvent event;
  event.Kind = TFleetEventKind::fkAudit;
  event.Module = module;
  event.Id = id;
  event.Channel = channel;
  TAuditEntry& entry = event.Audit;
  entry.Time = time;
  entry.Module = id;
  entry.Channel = channel;
  entry.Ok = ok;
  // A failure with no reason gets "refused"; a success keeps Error empty.
  if (!ok) entry.Error = error.empty() ? "refused" : error;
  entry.Origin = origin;
  return event;
}

TEventHub::TSubscription TEventHub::Subscribe(THandler handler) {
  // A subscription made during a delivery skips the sweep, because erasing would shift the entries
  // that the running loop reads by index.
  if (FDelivering == 0) Sweep();
  auto entry = std::make_shared<TSubscription::TEntry>();
  entry->Handler = std::move(handler);
  FEntries.push_back(entry);
  return TSubscription(entry);
}

void TEventHub::Publish(const TFleetEvent& event) {
  ++FDelivering;
  // By index: a handler may subscribe someone (added at the end, not told this event).
  const size_t count = FEntries.size();
  for (size_t i = 0; i < count; ++i) {
    TSubscription::TEntry* entry = FEntries[i].get();  // kept alive: swept only after delivery
    // An entry unsubscribed earlier in this same delivery is skipped.
    if (entry->Active) entry->Handler(event);
  }
  if (--FDelivering == 0) Sweep();
}

void TEventHub::Sweep() {
  // Only while no delivery walks the list.
  std::erase_if(FEntries, [](const auto& item) { return !item->Active; });
}

size_t TEventHub::Subscribers() const {
  return static_cast<size_t>(std::count_if(FEntries.begin(), FEntries.end(),
                                           [](const auto& item) { return item->Active; }));
}
