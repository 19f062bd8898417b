/*
 * Runs curl with -D - so the headers come before the body on stdout, and -w appends the status
 * after a final newline; the parser works inward from both ends. FreeLoopbackPort binds to port 0
 * and reads back the port the kernel picked.
 */
#include "support/HttpCall.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>

THttpCall HttpCall(const std::string& url, const std::vector<std::string>& args) {
  // The 12 s --max-time stays under the 15 s wait, so curl usually gives up first.
  QStringList argv{"-s", "--max-time", "12", "-D", "-", "-w", "\n%{http_code}"};
  for (const std::string& arg : args) argv << QString::fromStdString(arg);
  argv << QString::fromStdString(url);
  QProcess curl;
  curl.start("curl", argv);
  THttpCall call;
  if (!curl.waitForFinished(15000)) {
    curl.kill();
    curl.waitForFinished(1000);
    // A hung curl is killed and the call returns with Status 0.
    return call;
  }
  const std::string out = curl.readAllStandardOutput().toStdString();
  // The last newline comes from -w, so for "...body\n200" the status is 200 even when the body
  // holds newlines.
  const size_t split = out.rfind('\n');
  if (split == std::string::npos) return call;
  call.Status = std::atoi(out.c_str() + split + 1);
  const size_t headersEnd = out.find("\r\n\r\n");
  // The body lies between the first blank line and the newline before the status.
  if (headersEnd == std::string::npos || headersEnd > split) return call;
  call.Body = out.substr(headersEnd + 4, split - headersEnd - 4);
  // Skips the status line; each remaining line up to the blank one is a header.
  size_t start = out.find("\r\n") + 2;
  while (start < headersEnd) {
    const size_t end = out.find("\r\n", start);
    const std::string line = out.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      // Names are lower-cased and the value starts at the first non-space after the colon; a
      // repeated header keeps its last value.
      call.Headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    start = end + 2;
  }
  return call;
}

int FreeLoopbackPort() {
  // If socket or bind fails, the port stays 0. The socket is closed before returning, so the port
  // is free but not reserved.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}
