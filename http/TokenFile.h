// The text of a token file: one token a line, "NAME:TOKEN" or a bare TOKEN that takes the file's
// own name ("control" or "read"), so that a lab gives each person and each CI runner a token of
// their own and takes one back by deleting its line. Blanks around a line, its name and its
// token are dropped; empty lines and lines that start with '#' are skipped.
//
// A name is 1 to 64 letters, digits, '.', '_', '-' or '@'; a token is printable ASCII without
// blanks (it travels in a header), at most 1,024 characters. Within a file no name and no token
// may come twice, and a file without a token is an error: each error names its line.
#pragma once

#include <string>
#include <vector>

struct TToken {
  std::string Name;     // who holds it, for the log and the audit
  std::string Secret;   // what the client sends after "Bearer "
  bool Control = true;  // false: it reads only (GET of the API, /metrics)
  friend bool operator==(const TToken&, const TToken&) = default;
};

struct TTokenFileText {
  std::vector<TToken> Tokens;
  std::string Error;  // "line 3: ..." when the text can't be used; Tokens is then empty
};

constexpr size_t MAX_TOKEN_NAME = 64;
constexpr size_t MAX_TOKEN_LENGTH = 1024;

// bareName: the name of a line without one; control: what the file's tokens may do.
TTokenFileText ParseTokenFile(const std::string& text, const std::string& bareName, bool control);

// Why a set of tokens from several files can't be used together (a name or a token in two of
// them), or "".
std::string TokenClash(const std::vector<TToken>& tokens);
