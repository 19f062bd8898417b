/*
 * Reads a token file's text into tokens and reports the first line that can't be used.
 * ParseTokenFile goes line by line and skips blank and '#' lines. Every other line is NAME:TOKEN,
 * or a bare token that takes bareName. Each pair is checked by LineError, then against earlier
 * lines for a repeated name or token. TokenClash runs the same repeat checks over a list of tokens
 * already gathered.
 */
#include "http/TokenFile.h"

#include <algorithm>
#include <map>

namespace {
std::string Trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  // Trims spaces, tabs and carriage returns at both ends, so CRLF lines parse like LF ones. An
  // all-blank line becomes empty.
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

bool NameCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '@';
}

// A name as it may be quoted in an error: what it is, cut short, with '?' for anything unusual.
std::string Shown(const std::string& name) {
  std::string shown;
  // Only a name that failed the check is quoted through this; a name that passed LineError is
  // quoted as it is.
  for (const char c : name.substr(0, MAX_TOKEN_NAME)) shown += c >= 0x20 && c < 0x7f ? c : '?';
  return name.size() > MAX_TOKEN_NAME ? shown + "..." : shown;
}

// Why a line's name or token can't be used, or "". The token itself is never quoted.
std::string LineError(const std::string& name, const std::string& secret) {
  if (name.empty()) return "the name before ':' is empty";
  if (name.size() > MAX_TOKEN_NAME || !std::all_of(name.begin(), name.end(), [](char c) {
        return NameCharacter(static_cast<unsigned char>(c));
      }))
    return "the name '" + Shown(name) + "' is not 1 to " + std::to_string(MAX_TOKEN_NAME) +
           " letters, digits, '.', '_', '-' or '@'";
  if (secret.empty()) return "the token of '" + name + "' is empty";
  if (secret.size() > MAX_TOKEN_LENGTH)
    return "the token of '" + name + "' is longer than " + std::to_string(MAX_TOKEN_LENGTH) +
           " characters";
  // Blanks and control characters are refused anywhere in the token, not just at its ends.
  if (!std::all_of(secret.begin(), secret.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
    return "the token of '" + name + "' holds a blank or a character that is not printable ASCII";
  return "";
}
}  // namespace

TTokenFileText ParseTokenFile(const std::string& text, const std::string& bareName, bool control) {
  TTokenFileText result;
  std::map<std::string, size_t> names, secrets;  // the line each was first on
  size_t start = 0;
  for (size_t number = 1; start < text.size(); ++number) {
    // Without a further newline, find gives npos, so the last line runs to the end of the text.
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = Trimmed(text.substr(start, end - start));
    // After the last newline, start reaches the size and the loop ends, so a trailing newline adds
    // no empty line.
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const size_t colon = line.find(':');
    TToken token;
    token.Control = control;
    // Only the first colon splits the line, so a token may hold colons: "ci: a:b" gives name "ci"
    // and token "a:b". A line without a colon, "abc", is token "abc" named bareName.
    token.Name = colon == std::string::npos ? bareName : Trimmed(line.substr(0, colon));
    token.Secret = colon == std::string::npos ? line : Trimmed(line.substr(colon + 1));
    std::string error = LineError(token.Name, token.Secret);
    // A repeated name is reported only for an otherwise valid line. A second bare token gets its
    // own hint, since both lines would carry bareName.
    if (error.empty() && names.count(token.Name))
      error = colon == std::string::npos ? "a second token without a name (both would be '" +
                                               bareName + "'): write NAME:TOKEN"
                                         : "the name '" + token.Name + "' is on line " +
                                               std::to_string(names[token.Name]) + " already";
    if (error.empty() && secrets.count(token.Secret))
      error = "the same token as on line " + std::to_string(secrets[token.Secret]);
    // The first bad line stops the parse and discards every token read so far.
    if (!error.empty()) return {{}, "line " + std::to_string(number) + ": " + error};
    names.emplace(token.Name, number);
    secrets.emplace(token.Secret, number);
    result.Tokens.push_back(std::move(token));
  }
  // A file of only blanks and comments is an error too, with no line number.
  if (result.Tokens.empty()) result.Error = "it holds no token";
  return result;
}

std::string TokenClash(const std::vector<TToken>& tokens) {
  // Each pair is compared once, with j below i. Within a pair, a shared name is reported before a
  // shared token, and only the first clash is returned.
  for (size_t i = 0; i < tokens.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      if (tokens[i].Name == tokens[j].Name)
        return "the name '" + tokens[i].Name + "' is given to two tokens";
      if (tokens[i].Secret == tokens[j].Secret)
        return "'" + tokens[j].Name + "' and '" + tokens[i].Name + "' have the same token";
    }
  return "";
}
