// The log lines written while it lives (from the least severity given), for tests that check
// what a part logged.
#pragma once

#include <QtGlobal>
#include <algorithm>
#include <string>
#include <vector>

class TLogCapture {
 public:
  explicit TLogCapture(QtMsgType least = QtDebugMsg) : FOld(qInstallMessageHandler(Handler)) {
    Least() = least;
    Lines().clear();
  }
  ~TLogCapture() { qInstallMessageHandler(FOld); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;

  size_t Count(const std::string& part) const {
    return static_cast<size_t>(std::count_if(Lines().begin(), Lines().end(), [&](const auto& line) {
      return line.find(part) != std::string::npos;
    }));
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static QtMsgType& Least() {
    static QtMsgType least = QtDebugMsg;
    return least;
  }
  // Qt's types are not in order of severity: QtInfoMsg comes after QtFatalMsg.
  static int Severity(QtMsgType type) {
    switch (type) {
      case QtDebugMsg:
        return 0;
      case QtInfoMsg:
        return 1;
      case QtWarningMsg:
        return 2;
      case QtCriticalMsg:
        return 3;
      case QtFatalMsg:
        return 4;
    }
    return 0;
  }
  static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (Severity(type) >= Severity(Least())) Lines().push_back(text.toStdString());
  }
  QtMessageHandler FOld;
};
