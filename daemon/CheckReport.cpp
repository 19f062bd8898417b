/*
 * Builds the text that --check-config prints: a fixed first line, each warning CheckConfig
 * gathered, then one line for each TCP listener saying what it asks for, chosen through
 * ListenGuardOf, and a last line when neither listener is set. Only the generated control token is
 * read from disk: it is peeked at in the state folder and then zeroed.
 */
#include "daemon/CheckReport.h"

#include <algorithm>

#include "daemon/HttpTokens.h"

namespace {
std::string Where(const THostPort& listener, const char* key) {
  return std::string("http ") + key + " " + listener.Address + ":" + std::to_string(listener.Port);
}

// Where the tokens come from: the files named, else systemd's credentials.
std::string Source(const TDaemonConfig& config) {
  // Named files come first, then credentials marked "(systemd)", all joined by " and ".
  std::string files;
  for (const std::string* file : {&config.HttpTokenFile, &config.HttpReadTokenFile})
    if (!file->empty()) files += (files.empty() ? "" : " and ") + *file;
  for (const std::string* file : {&config.HttpTokenCredential, &config.HttpReadTokenCredential})
    if (!file->empty()) files += (files.empty() ? "" : " and ") + *file + " (systemd)";
  return files;
}
}  // namespace

std::string CheckReport(const TDaemonConfig& config) {
  std::string text = "twinlinkd: the settings are good\n";
  for (const std::string& warning : config.Warnings) text += "warning: " + warning + "\n";
  const std::string tokens =
      "asks for the tokens of " + Source(config) + ": " + TokenHolders(config.HttpTokens) + "\n";
  switch (ListenGuardOf(config)) {
    case TListenGuard::lgNone:
      break;
    case TListenGuard::lgTokens:
      text += Where(config.HttpListen, "listen") + ": " + tokens;
      break;
    case TListenGuard::lgAnonymous:
      text += Where(config.HttpListen, "listen") + ": asks for no token (allow-anonymous = true)\n";
      break;
    case TListenGuard::lgGenerated: {
      const std::string path = GeneratedTokenPath(config.StateFolder);
      // Throws EConfig for a kept file that can't be used; empty means none is kept yet, so the
      // line says the service will make one at its start.
      std::string kept = PeekGeneratedToken(config.StateFolder);
      text += Where(config.HttpListen, "listen") + ": asks for the control token " +
              (kept.empty() ? "that the service makes at its start in " : "kept in ") + path +
              " (twinlinkctl token prints it for members of group twinlink)\n";
      std::fill(kept.begin(), kept.end(), '\0');
      break;
    }
  }
  if (!config.PduListen.Address.empty())
    text += Where(config.PduListen, "pdudaemon") + ": " +
            (config.HttpTokens.empty()
                 ? "asks for no token: anyone who reaches it may switch, every account of this "
                   "machine included (set [http] token-file to close it)\n"
                 : tokens);
  if (config.HttpListen.Address.empty() && config.PduListen.Address.empty())
    text += "no TCP listener: the API is on its Unix socket alone\n";
  return text;
}
