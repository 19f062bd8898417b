/*
 * Reads the HTTP API's tokens and keeps the generated control token. ReadHttpTokens gathers
 * control tokens, then read tokens, each from a token file or else a systemd credential, through
 * ReadTokens and ReadSecretText, and refuses read tokens without a control token and tokens that
 * clash. With no tokens and no allow-anonymous, ListenGuardOf picks the generated token, which
 * KeepGeneratedToken makes once in the state folder and PeekGeneratedToken reads back. Secret text
 * is zeroed with explicit_bzero once parsed.
 */
#include "daemon/HttpTokens.h"

#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/Config.h"

namespace {
constexpr size_t MAX_FILE = 64 * 1024;

void Wipe(std::string& secret) {
  // explicit_bzero is not removed by the optimiser as a plain memset before clear could be.
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

std::string Reason() {
  return std::strerror(errno);
}

// A file's whole text, at most 64 KiB; none (and no error) when missing is allowed and it is
// not there. warnings: where a file that group or others may read is told of; null: not told.
std::string ReadSecretText(const std::string& path, const std::string& what,
                           std::vector<std::string>* warnings, bool missingAllowed = false) {
  const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file, and only when allowed, gives empty text; any other open failure throws.
  if (handle < 0 && missingAllowed && errno == ENOENT) return "";
  if (handle < 0) throw EConfig("cannot read the " + what + " " + path + ": " + Reason());
  struct stat info {};
  if (warnings && fstat(handle, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)))
    warnings->push_back("the " + what + " " + path +
                        " may be read by its group or others: chmod 600 it, or hand it over "
                        "with systemd's LoadCredential=");
  // One byte past the limit: reading until the buffer is full or the file ends, a size above 64
  // KiB shows the file is too large without reading all of it.
  std::string text(MAX_FILE + 1, '\0');
  size_t size = 0;
  ssize_t count = 0;
  while (size < text.size() && (count = read(handle, text.data() + size, text.size() - size)) > 0)
    size += static_cast<size_t>(count);
  // errno is saved before close can change it; count < 0 means the last read failed.
  const int error = errno;
  close(handle);
  if (count < 0 || size > MAX_FILE) {
    Wipe(text);
    throw EConfig("cannot read the " + what + " " + path + ": " +
                  (count < 0 ? std::strerror(error) : "it is larger than 64 KiB"));
  }
  text.resize(size);
  return text;
}

// The tokens of one file or credential. A credential's empty text is none.
void ReadTokens(const std::string& path, bool credential, bool control, std::vector<TToken>& tokens,
                std::vector<std::string>& warnings) {
  const std::string what = credential ? "credential" : "token file";
  std::string text = ReadSecretText(path, what, credential ? nullptr : &warnings);
  // Blanks and line ends alone count as empty too.
  if (credential && text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  TTokenFileText read = ParseTokenFile(text, control ? "control" : "read", control);
  Wipe(text);
  if (!read.Error.empty()) throw EConfig("the " + what + " " + path + ": " + read.Error);
  for (TToken& token : read.Tokens) tokens.push_back(std::move(token));
}
}  // namespace

TListenGuard ListenGuardOf(const TDaemonConfig& config) {
  // Checked in this order: no listen address, given tokens, allow-anonymous; only when all fall
  // through is the generated token used.
  if (config.HttpListen.Address.empty()) return TListenGuard::lgNone;
  if (!config.HttpTokens.empty()) return TListenGuard::lgTokens;
  return config.AllowAnonymous ? TListenGuard::lgAnonymous : TListenGuard::lgGenerated;
}

std::vector<TToken> ReadHttpTokens(const TDaemonConfig& config,
                                   std::vector<std::string>& warnings) {
  if (!config.HttpReadTokenFile.empty() && config.HttpTokenFile.empty() &&
      config.HttpTokenCredential.empty())
    throw EConfig("http read-token-file needs a token-file (the control token) as well");
  std::vector<TToken> tokens;
  // A file named in the settings wins over the credential of the same kind.
  if (!config.HttpTokenFile.empty())
    ReadTokens(config.HttpTokenFile, false, true, tokens, warnings);
  else if (!config.HttpTokenCredential.empty())
    ReadTokens(config.HttpTokenCredential, true, true, tokens, warnings);
  // Taken before read tokens are added; e.g. only a read credential leaves it false and ends in
  // the error below.
  const bool control = !tokens.empty();
  if (!config.HttpReadTokenFile.empty())
    ReadTokens(config.HttpReadTokenFile, false, false, tokens, warnings);
  else if (!config.HttpReadTokenCredential.empty())
    ReadTokens(config.HttpReadTokenCredential, true, false, tokens, warnings);
  if (!tokens.empty() && !control) {
    WipeTokens(tokens);
    // The message names the credential only when no read-token file was given.
    throw EConfig(config.HttpReadTokenFile.empty()
                      ? std::string("the credential ") + HTTP_READ_TOKEN_CREDENTIAL +
                            " needs a control token as well: [http] token-file or the "
                            "credential " +
                            HTTP_TOKEN_CREDENTIAL
                      : "http read-token-file needs a token-file (the control token) as well");
  }
  if (const std::string clash = TokenClash(tokens); !clash.empty()) {
    WipeTokens(tokens);
    throw EConfig("the token files: " + clash);
  }
  return tokens;
}

std::string GeneratedTokenPath(const std::string& stateFolder) {
  return stateFolder + "/" + GENERATED_TOKEN_FILE;
}

std::string PeekGeneratedToken(const std::string& stateFolder) {
  const std::string path = GeneratedTokenPath(stateFolder);
  // A missing file gives "", meaning none is kept; no permission warning is given.
  std::string text = ReadSecretText(path, "control token file", nullptr, true);
  if (text.empty()) return "";
  TTokenFileText read = ParseTokenFile(text, GENERATED_TOKEN_NAME, true);
  Wipe(text);
  // Exactly one token is required; a parse error or an extra token says to delete the file.
  if (read.Error.empty() && read.Tokens.size() != 1) read.Error = "it holds more than one token";
  if (!read.Error.empty()) {
    WipeTokens(read.Tokens);
    throw EConfig("the control token file " + path + ": " + read.Error +
                  "; delete it for a new one");
  }
  return std::move(read.Tokens.front().Secret);
}

std::string KeepGeneratedToken(const std::string& stateFolder) {
  std::string token = PeekGeneratedToken(stateFolder);
  // A kept token is used again across starts; a bad one has already thrown.
  if (!token.empty()) return token;
  const std::string path = GeneratedTokenPath(stateFolder);
  const auto failed = [&](const std::string& why) {
    return EConfig("cannot keep a control token in " + path + ": " + why +
                   "; name one with [http] token-file, or allow-anonymous = true");
  };
  unsigned char random[32];
  // 32 random bytes, or a throw on a short or failed read; each byte gives two hex digits, so the
  // token is 64 lowercase hex characters.
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    throw failed(Reason());
  static const char HEX[] = "0123456789abcdef";
  for (const unsigned char byte : random) {
    token += HEX[byte >> 4];
    token += HEX[byte & 15];
  }
  explicit_bzero(random, sizeof random);
  // Written aside and renamed: a crash leaves the old state or the whole new token.
  const std::string part = path + ".new";
  const int handle =
      open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (handle < 0) throw failed(Reason());
  std::string line = token + "\n";
  const bool written =
      fchmod(handle, 0600) == 0 &&
      write(handle, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
      fsync(handle) == 0;
  const std::string why = Reason();
  close(handle);
  Wipe(line);
  // On a failed write or rename the temporary is removed; the token file itself is only replaced
  // by rename.
  if (!written || rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    throw failed(written ? Reason() : why);
  }
  // fsync on the folder makes the rename itself durable; if the folder can't be opened this step
  // is skipped.
  if (const int folder = open(stateFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return token;
}

std::string TokenHolders(const std::vector<TToken>& tokens) {
  std::string text;
  // Control holders first, then read ones; e.g. admin (control) and ci (read) give "admin
  // (control); ci (read)", and no tokens give "none".
  for (const bool control : {true, false}) {
    std::string names;
    for (const TToken& token : tokens)
      if (token.Control == control) names += (names.empty() ? "" : ", ") + token.Name;
    if (names.empty()) continue;
    text += (text.empty() ? "" : "; ") + names + (control ? " (control)" : " (read)");
  }
  return text.empty() ? "none" : text;
}

void WipeTokens(std::vector<TToken>& tokens) {
  for (TToken& token : tokens) Wipe(token.Secret);
  tokens.clear();
}
