// The token files' parser on any text: besides crashes it checks that what it accepts is what
// http/TokenFile.h promises (names and tokens of their characters and lengths, none twice) and
// that a refusal gives no token.
#include <cstdlib>
#include <set>
#include <string>

#include "http/TokenFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TTokenFileText read = ParseTokenFile(text, "control", true);
  if (!read.Error.empty()) {
    if (!read.Tokens.empty()) std::abort();
    return 0;
  }
  if (read.Tokens.empty()) std::abort();
  std::set<std::string> names, secrets;
  for (const TToken& token : read.Tokens) {
    if (token.Name.empty() || token.Name.size() > MAX_TOKEN_NAME) std::abort();
    for (const char c : token.Name)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-' || c == '@'))
        std::abort();
    if (token.Secret.empty() || token.Secret.size() > MAX_TOKEN_LENGTH) std::abort();
    for (const char c : token.Secret)
      if (c <= 0x20 || c >= 0x7f) std::abort();
    if (!token.Control || !names.insert(token.Name).second || !secrets.insert(token.Secret).second)
      std::abort();
    // Each token is on a line of the text.
    if (text.find(token.Secret) == std::string::npos) std::abort();
  }
  if (!TokenClash(read.Tokens).empty()) std::abort();
  return 0;
}
