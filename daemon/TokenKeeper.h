// The tokens each TCP listener asks for, kept current: the `listen` listener's (the token
// files', the control token the service made, or none with allow-anonymous), pdudaemon's (the
// token files' alone) and the one handed out over the API socket. Set at the start, read again
// on SIGHUP: a token taken out of its file is refused from the next request on, and files that
// can't be read then leave no token usable (503) until they can, never the old ones.
#pragma once

#include <QtGlobal>
#include <functional>
#include <string>

#include "daemon/Config.h"
#include "daemon/HttpTokens.h"
#include "http/Access.h"
#include "http/TokenRoute.h"

class TTokenKeeper {
 public:
  using TLog = std::function<void(QtMsgType type, const std::string& line)>;

  // config: the settings as CheckConfig left them, kept for their token files; its tokens are
  // taken (and wiped there). The made token is kept in stateFolder. Throws EConfig when it can't
  // be.
  TTokenKeeper(TDaemonConfig& config, std::string stateFolder, TLog log);
  TTokenKeeper(const TTokenKeeper&) = delete;
  TTokenKeeper& operator=(const TTokenKeeper&) = delete;

  // SIGHUP: the token files (and the made token's file) again; what happened goes to the log.
  void Reload();

  const TAccess& Listen() const { return FListen; }
  const TAccess& Pdu() const { return FPdu; }
  const TTokenRoute& Route() const { return FRoute; }

 private:
  // Why the tokens can't be used, or "".
  std::string Use(std::vector<TToken> tokens);

  const TDaemonConfig& FConfig;
  const std::string FStateFolder;
  const TLog FLog;
  const TListenGuard FGuard;
  const bool FPduTokens;  // pdudaemon's listener asks for the token files' tokens
  TAccess FListen;
  TAccess FPdu;
  TTokenRoute FRoute;
};
