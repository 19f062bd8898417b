/*
 * Reads what a module text says on its own, then resolves it against a list in a fixed order: ID,
 * MAC and ADDRESS:PORT per entry, then unlisted texts, then names, then a bare address. The
 * several lambda collects matches while folding entries that share a MAC, and fills the one
 * TResolution being built.
 */
#include "fleet/Resolver.h"

#include <arpa/inet.h>

#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "platform/ModuleSettings.h"

TModuleText ReadModuleText(const std::string& text) {
  static const QRegularExpression ADDRESS(R"(^([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+)(:([0-9]+))?$)");
  TModuleText said;
  // The MAC is read whatever the shape, so a text may be a MAC, an address, or neither.
  said.Mac = NormalizeMac(text);
  const QRegularExpressionMatch match = ADDRESS.match(QString::fromStdString(text));
  if (!match.hasMatch()) return said;
  said.Shape = match.hasCaptured(2) ? TModuleText::tsAddressPort : TModuleText::tsAddress;
  said.Address = match.captured(1).toStdString();
  in_addr address{};
  said.Valid = inet_pton(AF_INET, said.Address.c_str(), &address) == 1;
  if (said.Shape == TModuleText::tsAddressPort) {
    bool ok = false;
    said.Port = match.captured(3).toInt(&ok);
    if (!ok || said.Port < 1 || said.Port > 65535) said.Valid = false;
  }
  return said;
}

TResolution ResolveModule(const std::vector<TModuleIdentity>& modules, const std::string& text,
                          const TResolveRules& rules) {
  TResolution found;
  found.Text = ReadModuleText(text);
  const TModuleText& said = found.Text;
  const bool addressPort = said.Shape == TModuleText::tsAddressPort && said.Valid;
  const auto named = [&found](TMatch how, std::optional<size_t> index) {
    found.How = how;
    found.Index = index;
    return found;
  };
  // One pass checks all three ways per entry, so the first listed entry matching any of them wins,
  // even when a later entry matches by ID.
  for (size_t i = 0; i < modules.size(); ++i) {
    const TModuleIdentity& module = modules[i];
    if (!module.Id.empty() && text == module.Id) return named(TMatch::mId, i);
    if (!said.Mac.empty() && said.Mac == module.Mac) return named(TMatch::mMac, i);
    if (addressPort && said.Address == module.Address && said.Port == module.Port)
      return named(TMatch::mAddressPort, i);
  }
  // Reached only when no listed entry matched; the result has no Index.
  if (rules.Unlisted && !said.Mac.empty()) return named(TMatch::mMac, std::nullopt);
  if (rules.Unlisted && addressPort) return named(TMatch::mAddressPort, std::nullopt);
  const auto several = [&](const std::function<bool(const TModuleIdentity&)>& matches,
                           TMatch how) -> std::optional<TResolution> {
    for (size_t i = 0; i < modules.size(); ++i) {
      if (!matches(modules[i])) continue;
      // A match sharing a non-empty MAC with one already collected is skipped; entries without a
      // MAC are never folded together.
      const bool seen = std::any_of(found.Matches.begin(), found.Matches.end(), [&](size_t j) {
        return !modules[i].Mac.empty() && modules[j].Mac == modules[i].Mac;
      });
      if (!seen) found.Matches.push_back(i);
    }
    if (found.Matches.empty()) return std::nullopt;
    // One match is named and Matches is cleared, so Matches holds only two or more.
    if (found.Matches.size() == 1) {
      const size_t only = found.Matches.front();
      found.Matches.clear();
      return named(how, only);
    }
    // An ambiguous result keeps How at mNone and has no Index.
    found.Ambiguous = true;
    return found;
  };
  // Name is optional, so a module without a name never equals the text.
  if (auto byName =
          several([&](const TModuleIdentity& m) { return m.Name == text; }, TMatch::mName))
    return *byName;
  // The name pass found nothing here, so Matches is still empty for the address pass.
  if (!rules.BareAddress || said.Shape != TModuleText::tsAddress || !said.Valid) return found;
  return several([&](const TModuleIdentity& m) { return m.Address == said.Address; },
                 TMatch::mAddress)
      .value_or(found);
}
