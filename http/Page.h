// The page for people with a browser: its HTML, style and script, built into the binary (Qt
// resources under :/page/) and served at / and beside it. The page holds no logic of the
// service's: its script is one more client of /api/v1/, with the same answers and the same
// checks as any other. The power cycle's default and limits are filled into its HTML as it is
// loaded, so that its form offers the service's own. Every asset goes out with a strict content
// security policy (no inline script, nothing from another origin) and is asked for again on
// every load (no-cache).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "http/HttpServer.h"

class TPage {
 public:
  TPage();

  // False when the path is none of the page's: the request is left to another handler.
  bool Handle(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange);

 private:
  struct TAsset {
    std::string ContentType;
    std::string Body;
  };
  std::map<std::string, TAsset> FAssets;  // by path
};
