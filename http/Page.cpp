#include "http/Page.h"

#include <QFile>
#include <utility>

#include "relay/PowerCycle.h"

// The resources live in the service's static library: registered by name so the linker keeps
// them. Outside any namespace, as Q_INIT_RESOURCE declares a global function.
static void InitPageResources() {
  Q_INIT_RESOURCE(page);
}

namespace {

// Scripts, styles, pictures and connections from this origin only; no inline script or style, no
// frames around the page, no forms posted anywhere.
constexpr char CONTENT_SECURITY_POLICY[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

struct TAssetFile {
  const char* Path;
  const char* Resource;
  const char* ContentType;
};

constexpr TAssetFile ASSET_FILES[] = {
    {"/", ":/page/index.html", "text/html; charset=utf-8"},
    {"/page.css", ":/page/page.css", "text/css; charset=utf-8"},
    {"/page.js", ":/page/page.js", "text/javascript; charset=utf-8"},
    {"/views.js", ":/page/views.js", "text/javascript; charset=utf-8"},
    {"/favicon.svg", ":/page/favicon.svg", "image/svg+xml"},
};

// What the assets name by a placeholder, filled in once as they are loaded: the power cycle's
// default and limits, which the page's form takes from its HTML.
const std::pair<const char*, int> FILLED[] = {
    {"@MIN_RESET_SECONDS@", MIN_RESET_SECONDS},
    {"@MAX_RESET_SECONDS@", MAX_RESET_SECONDS},
    {"@DEFAULT_RESET_SECONDS@", DEFAULT_RESET_SECONDS},
};

}  // namespace

TPage::TPage() {
  InitPageResources();
  for (const TAssetFile& file : ASSET_FILES) {
    QFile resource(file.Resource);
    if (!resource.open(QIODevice::ReadOnly)) continue;  // not built in: answered as unknown
    QByteArray body = resource.readAll();
    for (const auto& [placeholder, value] : FILLED)
      body.replace(placeholder, QByteArray::number(value));
    FAssets[file.Path] = {file.ContentType, body.toStdString()};
  }
}

bool TPage::Handle(const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
  const auto asset = FAssets.find(request.Path);
  if (asset == FAssets.end()) return false;
  if (request.Method != "GET" && request.Method != "HEAD") {
    exchange->Respond({405,
                       "application/json",
                       R"({"error":"method not allowed; use GET"})",
                       {{"Allow", "GET, HEAD"}}});
    return true;
  }
  // HEAD: the library sends the headers and the length, without the body.
  exchange->Respond({200,
                     asset->second.ContentType,
                     asset->second.Body,
                     {{"Cache-Control", "no-cache"},
                      {"Content-Security-Policy", CONTENT_SECURITY_POLICY},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}}});
  return true;
}
