// The real window connected over loopback TCP to a simulated module: the window port, the socket
// and the timers are real; the test reads the simulator's transcript and the log file.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "link/Frames.h"
#include "support/EventLoop.h"
#include "support/FormHarness.h"
#include "support/MessageBoxCapture.h"
#include "support/SimProcess.h"

// A log line without its time, as LogEvents gives it, for the module on loopback.
inline std::string At(const std::string& message) {
  return "(II) 127.0.0.1: " + message;
}
inline std::string ErrorAt(const std::string& message) {
  return "(EE) 127.0.0.1: " + message;
}

inline size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}

class TLinkHarness {
 public:
  explicit TLinkHarness(std::vector<std::string> simArgs = {}) {
    TMessageBoxCapture::Take();
    Sim = std::make_unique<TSimProcess>(simArgs);
  }
  ~TLinkHarness() { TMessageBoxCapture::Take(); }

  // Fills the connection fields and presses the connect button.
  void PressConnect(int port, const std::string& address = "127.0.0.1") {
    Window->AddressEdit->setText(QString::fromStdString(address));
    Window->PortEdit->setText(QString::number(port));
    Window->ConnectDisconnectBitBtn->click();
  }

  // Connects to the simulator and waits until both channels have read their state after the
  // banner and every command sent so far is answered (the reads, any LED corrections).
  bool ConnectAndSettle(int timeoutMs = WAIT_MS) {
    PressConnect(Sim->Port());
    if (!WaitUntil([&] { return Window->Socket().Active() && Window->ConfigCode() != 0; },
                   timeoutMs))
      return false;
    return SettleAll(timeoutMs);
  }

  // Waits until no channel is busy: both set buttons enabled.
  bool Settle(int timeoutMs = WAIT_MS) {
    return WaitUntil([&] { return Idle(); }, timeoutMs);
  }

  // Waits until no channel is busy and every command sent so far is answered: nothing more
  // happens until the next press or timer.
  bool SettleAll(int timeoutMs = WAIT_MS) {
    return WaitUntil([&] { return Idle() && AllAnswered(); }, timeoutMs);
  }

  // Waits until the log holds an acknowledgement for every pin command it says was sent: the
  // module has taken every frame (the transcript shows it) and nothing is left in flight.
  bool WaitForAnswers(int timeoutMs = WAIT_MS) {
    return WaitUntil([&] { return AllAnswered(); }, timeoutMs);
  }

  // The frames the program sent, as upper-case hex texts ("FF FA 2C 32 25 FF F0"), in order.
  std::vector<std::string> FramesIn() const { return Frames("in"); }
  std::vector<std::string> FramesOut() const { return Frames("out"); }

  static std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
      if (!text.empty()) text += ' ';
      text += digits[b >> 4];
      text += digits[b & 15];
    }
    return text;
  }
  static std::string PinFrame(uint8_t command) {
    const TPinFrame frame = PinCommandFrame(command);
    return Hex({frame.begin(), frame.end()});
  }

  // Waits until the program has sent `count` frames in all.
  bool WaitForFramesIn(size_t count, int timeoutMs = WAIT_MS) {
    return WaitUntil([&] { return FramesIn().size() >= count; }, timeoutMs);
  }

  // Waits until the log holds `count` acknowledgements in all.
  bool WaitForAcks(size_t count, int timeoutMs = WAIT_MS) {
    return WaitUntil(
        [&] {
          return CountContaining(Window.LogEvents(), "State output pins acknowledge") >= count;
        },
        timeoutMs);
  }

  // Log lines from index `from` on, without their time of day.
  std::vector<std::string> LogSince(size_t from) const {
    auto events = Window.LogEvents();
    return std::vector<std::string>(events.begin() + std::min(from, events.size()), events.end());
  }

  std::unique_ptr<TSimProcess> Sim;
  TFormHarness Window;

 private:
  bool Idle() { return Window->SetButton1->isEnabled() && Window->SetButton2->isEnabled(); }

  bool AllAnswered() {
    const auto events = Window.LogEvents();
    return CountContaining(events, "State output pins acknowledge") >=
           CountContaining(events, "sent FF FA 2C 32 ");
  }

  // The byte stream of one direction cut into frames: IAC SB ... IAC SE, two-byte IAC
  // commands, and runs of other bytes (the banner text).
  std::vector<std::string> Frames(const char* kind) const {
    const std::vector<uint8_t> bytes = Sim->Bytes(kind);
    std::vector<std::string> frames;
    size_t i = 0;
    while (i < bytes.size()) {
      size_t end = i + 1;
      if (bytes[i] == IAC && i + 1 < bytes.size() && bytes[i + 1] == SB) {
        end = i + 2;
        while (end < bytes.size() && !(bytes[end] == SE && bytes[end - 1] == IAC)) ++end;
        end = std::min(end + 1, bytes.size());
      } else if (bytes[i] == IAC) {
        end = std::min(i + 2, bytes.size());
      } else {
        while (end < bytes.size() && bytes[end] != IAC) ++end;
      }
      frames.push_back(Hex({bytes.begin() + i, bytes.begin() + end}));
      i = end;
    }
    return frames;
  }
};
