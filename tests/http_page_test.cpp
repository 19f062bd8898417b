// The page's assets from the binary's resources over a real Unix socket, asked by curl: each
// with its type and the headers that keep it from running anything but its own script.
#include <gtest/gtest.h>

#include <QProcess>

#include "http/Page.h"
#include "support/EventLoop.h"
#include "support/TempDir.h"

namespace {

// One raw HTTP reply as curl -i prints it, split at the first blank line.
struct TReply {
  int Status = 0;
  std::string Head;  // status line and headers, names in lower case
  std::string Body;
};

class PageTest : public ::testing::Test {
 protected:
  // Every request goes to FPage.Handle first. Whatever it declines gets 404 "other", so tests can
  // tell the page's answers from the rest.
  PageTest() {
    FServer = std::make_unique<THttpServer>(
        ListenLocal(FSocket, 0600),
        [this](const THttpRequest& request, const std::shared_ptr<THttpExchange>& exchange) {
          if (!FPage.Handle(request, exchange)) exchange->Respond({404, "text/plain", "other", {}});
        });
  }

  // -i puts the status line and headers before the body. HEAD uses -I rather than -X HEAD, so curl
  // expects no body and does not wait for one.
  TReply Ask(const std::string& method, const std::string& path) {
    QProcess curl;
    QStringList args{
        "-s", "-i", "--max-time", "10", "--unix-socket", QString::fromStdString(FSocket)};
    args << (method == "HEAD" ? QStringList{"-I"}
                              : QStringList{"-X", QString::fromStdString(method)});
    curl.start("curl", args << QString::fromStdString("http://localhost" + path));
    EXPECT_TRUE(WaitUntil([&] { return curl.state() == QProcess::NotRunning; }));
    const std::string out = curl.readAllStandardOutput().toStdString();
    // The head ends at the first CRLF CRLF. It is lower-cased so header checks ignore case; with
    // no blank line, the body is empty.
    const size_t split = out.find("\r\n\r\n");
    TReply reply;
    reply.Head = QString::fromStdString(out.substr(0, split)).toLower().toStdString();
    reply.Body = split == std::string::npos ? "" : out.substr(split + 4);
    // The status follows the first space of the status line: "HTTP/1.1 200 OK" gives 200.
    reply.Status = std::atoi(out.c_str() + out.find(' ') + 1);
    return reply;
  }

  TTempDir FFolder;
  std::string FSocket = FFolder.File("api.sock");
  // FServer is built in the constructor body, after FPage and FSocket exist, and is destroyed
  // before them.
  TPage FPage;
  std::unique_ptr<THttpServer> FServer;
};

TEST_F(PageTest, ServesEachAssetWithItsTypeAndAStrictPolicy) {
  struct TRow {
    const char* Path;
    const char* Type;
    const char* Contains;
  };
  const TRow rows[] = {
      {"/", "text/html; charset=utf-8", R"(<script src="/page.js")"},
      {"/page.css", "text/css; charset=utf-8", "prefers-color-scheme"},
      {"/page.js", "text/javascript; charset=utf-8", "/api/v1/"},
      {"/views.js", "text/javascript; charset=utf-8", "function paintRow"},
      {"/favicon.svg", "image/svg+xml", "<svg"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Path);
    const TReply reply = Ask("GET", row.Path);
    EXPECT_EQ(reply.Status, 200);
    // Requiring "\r\n" after the type matches the whole header value, so a type that merely starts
    // with the expected text does not pass.
    EXPECT_NE(reply.Head.find(std::string("content-type: ") + row.Type + "\r\n"), std::string::npos)
        << reply.Head;
    EXPECT_NE(reply.Body.find(row.Contains), std::string::npos);
    EXPECT_NE(reply.Head.find("cache-control: no-cache\r\n"), std::string::npos);
    EXPECT_NE(reply.Head.find("x-content-type-options: nosniff\r\n"), std::string::npos);
    EXPECT_NE(reply.Head.find("content-security-policy: default-src 'self'; script-src 'self';"),
              std::string::npos);
  }
  // The power cycle's form offers the service's own default and limits.
  const std::string html = Ask("GET", "/").Body;
  // The served HTML must carry the form's filled-in number limits and default.
  EXPECT_NE(
      html.find(R"(id="cycle-seconds" type="number" min="1" max="86400" step="1" value="30")"),
      std::string::npos)
      << html;
  // No template marker may be left unreplaced in the served page.
  EXPECT_EQ(html.find("_RESET_SECONDS@"), std::string::npos);
}

TEST_F(PageTest, HeadGivesTheLengthAloneAndOtherMethodsAndPathsAreNotThePages) {
  const TReply head = Ask("HEAD", "/");
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.Body, "");
  // HEAD's Content-Length must equal the size of the body that GET returns.
  EXPECT_NE(head.Head.find("content-length: " + std::to_string(Ask("GET", "/").Body.size())),
            std::string::npos);

  const TReply post = Ask("POST", "/");
  EXPECT_EQ(post.Status, 405);
  // A method the page does not serve gets 405, and an Allow header lists GET and HEAD.
  EXPECT_NE(post.Head.find("allow: get, head"), std::string::npos);
  // Near-miss paths are declined by the page and reach the fallback 404 handler.
  for (const char* path : {"/page.jsx", "/index.html", "/api/v1/modules"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Ask("GET", path).Body, "other");
  }
}

}  // namespace
