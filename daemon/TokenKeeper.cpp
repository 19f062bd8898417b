/*
 * Keeps the access rules of the two TCP listeners and the token route in step with the token
 * sources. The constructor and Reload both pass a token list through Use, which decides by the
 * fixed guard what `listen`, pdudaemon and the route get, then wipes the secrets. Reload reads the
 * token files again. When they can't be read, the listeners that take their tokens are set to
 * refuse everything rather than keep the old tokens.
 */
#include "daemon/TokenKeeper.h"

#include <algorithm>

TTokenKeeper::TTokenKeeper(TDaemonConfig& config, std::string stateFolder, TLog log)
    : FConfig(config),
      FStateFolder(std::move(stateFolder)),
      FLog(std::move(log)),
      FGuard(ListenGuardOf(config)),
      FPduTokens(!config.HttpTokens.empty()),
      FListen({{}, false, config.HttpHostnames}),
      FPdu({{}, false, config.HttpHostnames}) {
  const std::string error = Use(config.HttpTokens);
  // Use took its own copy by value, so the secrets in the settings are wiped at once and live on
  // only in the access objects.
  WipeTokens(config.HttpTokens);
  if (!error.empty()) throw EConfig(error);
  if (FGuard == TListenGuard::lgGenerated)
    FLog(QtInfoMsg, "http listen asks for the control token in " +
                        GeneratedTokenPath(FStateFolder) + " (twinlinkctl token prints it)");
}

std::string TTokenKeeper::Use(std::vector<TToken> tokens) {
  std::string made;
  try {
    if (FGuard == TListenGuard::lgGenerated) made = KeepGeneratedToken(FStateFolder);
  } catch (const EConfig& error) {
    // The made token can't be had: `listen` is set to refuse every token instead of keeping the
    // previous one, and the message goes back to the constructor (thrown) or Reload (logged).
    FListen.SetTokens({}, true);
    WipeTokens(tokens);
    return error.what();
  }
  switch (FGuard) {
    case TListenGuard::lgGenerated:
      FRoute.Set(GENERATED_TOKEN_NAME, made, "");
      FListen.SetTokens({{GENERATED_TOKEN_NAME, made, true}});
      break;
    case TListenGuard::lgTokens:
      FRoute.Set("", "",
                 "this service asks for the tokens its administrator gives out ([http] "
                 "token-file, or systemd's credentials): ask for one of your own");
      FListen.SetTokens(tokens, tokens.empty());
      break;
    case TListenGuard::lgAnonymous:
      FRoute.Set("", "", "this service asks for no token ([http] allow-anonymous = true)");
      break;
    case TListenGuard::lgNone:
      FRoute.Set("", "",
                 "this service has no TCP listener ([http] listen): nothing asks for a token");
      break;
  }
  if (FPduTokens) FPdu.SetTokens(tokens, tokens.empty());
  WipeTokens(tokens);
  // made is a local copy of the control secret and is zeroed like the token list.
  std::fill(made.begin(), made.end(), '\0');
  return "";
}

void TTokenKeeper::Reload() {
  std::vector<std::string> warnings;
  std::vector<TToken> tokens;
  try {
    tokens = ReadHttpTokens(FConfig, warnings);
  } catch (const EConfig& error) {
    FLog(QtCriticalMsg,
         std::string("SIGHUP: the token files could not be read again, and no token is "
                     "accepted until they can: ") +
             error.what());
    // A `listen` guarded by the made token does not depend on the token files, so only the
    // lgTokens case is emptied here.
    if (FGuard == TListenGuard::lgTokens) FListen.SetTokens({}, true);
    if (FPduTokens) FPdu.SetTokens({}, true);
    return;
  }
  for (const std::string& warning : warnings) FLog(QtWarningMsg, warning);
  // Taken before the move, because Use wipes the tokens it is given.
  const std::string holders = TokenHolders(tokens);
  if (const std::string error = Use(std::move(tokens)); !error.empty())
    return FLog(QtCriticalMsg, "SIGHUP: " + error);
  if (FGuard == TListenGuard::lgTokens || FPduTokens)
    FLog(QtInfoMsg, "SIGHUP: the tokens read again: " + holders);
  else if (FGuard == TListenGuard::lgGenerated)
    FLog(QtInfoMsg,
         "SIGHUP: the control token read again from " + GeneratedTokenPath(FStateFolder));
  else
    FLog(QtInfoMsg, "SIGHUP: no token to read again");
  if (FConfig.HttpTokenFile.empty() && !FConfig.HttpTokenCredential.empty())
    FLog(QtInfoMsg,
         "SIGHUP: systemd hands its credentials over at the start only: a token taken back "
         "from one needs systemctl restart twinlinkd");
}
