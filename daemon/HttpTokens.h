// The service's HTTP tokens: read from [http] token-file and read-token-file (or systemd's
// credentials http-token and http-read-token in their place) at the start and again on SIGHUP,
// and the control token the service makes for itself when its settings give none.
//
// The `listen` listener always asks for a token unless allow-anonymous = true: the token files'
// when there are any, else the made one, which members of group twinlink fetch over the API
// socket (twinlinkctl token). The `pdudaemon` listener asks only for the token files' (its
// client sends no header).
#pragma once

#include <string>
#include <vector>

#include "http/TokenFile.h"

struct TDaemonConfig;

// What guards the `listen` listener.
enum class TListenGuard {
  lgNone,       // there is no such listener
  lgTokens,     // the token files' (or credentials') tokens
  lgGenerated,  // the control token the service made
  lgAnonymous   // nothing: allow-anonymous = true
};
TListenGuard ListenGuardOf(const TDaemonConfig& config);

// The tokens of the token files, else of the credentials (an empty credential is none); none
// when neither is given. Throws EConfig naming the file and line. A token file that its group
// or others may read is a warning.
std::vector<TToken> ReadHttpTokens(const TDaemonConfig& config, std::vector<std::string>& warnings);

// The made control token: kept in the state folder, the service's own file (mode 0600), the same
// across restarts. Deleting it and sending SIGHUP makes a new one.
constexpr char GENERATED_TOKEN_FILE[] = "control.token";
constexpr char GENERATED_TOKEN_NAME[] = "control";
std::string GeneratedTokenPath(const std::string& stateFolder);
// The token kept in the folder, made and written first (32 random bytes from the kernel, in
// hex) when there is none. Throws EConfig.
std::string KeepGeneratedToken(const std::string& stateFolder);
// The token kept there, without making one: "" when there is none yet. Throws EConfig when the
// file is there and can't be used.
std::string PeekGeneratedToken(const std::string& stateFolder);

// "alice, ci-1 (control); grafana (read)": who holds the tokens, for the log.
std::string TokenHolders(const std::vector<TToken>& tokens);
// Overwrites each token's secret before the tokens go.
void WipeTokens(std::vector<TToken>& tokens);
