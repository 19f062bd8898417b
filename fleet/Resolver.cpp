#include "fleet/Resolver.h"

#include <arpa/inet.h>

#include <charconv>
#include <regex>

#include "platform/ModuleSettings.h"

TModuleText ReadModuleText(const std::string& text) {
  static const std::regex ADDRESS(R"(^(\d+\.\d+\.\d+\.\d+)(:(\d+))?$)");
  TModuleText said;
  said.Mac = NormalizeMac(text);
  std::smatch match;
  if (!std::regex_match(text, match, ADDRESS)) return said;
  said.Shape = match[2].matched ? TModuleText::tsAddressPort : TModuleText::tsAddress;
  said.Address = match[1].str();
  in_addr address{};
  said.Valid = inet_pton(AF_INET, said.Address.c_str(), &address) == 1;
  if (said.Shape == TModuleText::tsAddressPort) {
    const std::string port = match[3].str();
    const auto read = std::from_chars(port.data(), port.data() + port.size(), said.Port);
    if (read.ec != std::errc() || said.Port < 1 || said.Port > 65535) said.Valid = false;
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
  for (size_t i = 0; i < modules.size(); ++i) {
    const TModuleIdentity& module = modules[i];
    if (!module.Id.empty() && text == module.Id) return named(TMatch::mId, i);
    if (!said.Mac.empty() && said.Mac == module.Mac) return named(TMatch::mMac, i);
    if (addressPort && said.Address == module.Address && said.Port == module.Port)
      return named(TMatch::mAddressPort, i);
  }
  if (rules.Unlisted && !said.Mac.empty()) return named(TMatch::mMac, std::nullopt);
  if (rules.Unlisted && addressPort) return named(TMatch::mAddressPort, std::nullopt);
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i].Name == text) return named(TMatch::mName, i);
  if (!rules.BareAddress || said.Shape != TModuleText::tsAddress || !said.Valid) return found;
  std::optional<size_t> there;
  for (size_t i = 0; i < modules.size(); ++i) {
    if (modules[i].Address != said.Address) continue;
    if (there) {
      found.Ambiguous = true;
      return found;
    }
    there = i;
  }
  return there ? named(TMatch::mAddress, there) : found;
}
