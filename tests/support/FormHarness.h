// A main window built for a test: files in a fresh folder, no discovery worker unless asked, and
// either the real window port or a fake one that records posts and timers. Header-only, since
// only the window's tests (which link everything) use it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "discovery/UdpSetup.h"
#include "shell/MainForm.h"
#include "support/FakeWindow.h"
#include "support/TempDir.h"

class TFormHarness {
 public:
  enum class TPort { Real, Fake };

  // serviceSocket: the fleet service's socket; by default one where no service runs, wherever
  // the tests run.
  explicit TFormHarness(TPort port = TPort::Real, bool withWorker = false,
                        const std::string& serviceSocket = "") {
    TMainFormOptions options;
    options.ExePath = Dir.File("twinlink-control");
    options.ServiceSocket = serviceSocket.empty() ? Dir.File("no-service.sock") : serviceSocket;
    if (port == TPort::Fake)
      options.WindowFactory = [this](TMainForm&) {
        auto fake = std::make_unique<TFakeWindow>();
        Fake = fake.get();
        return std::unique_ptr<TWindowPort>(std::move(fake));
      };
    if (!withWorker)
      options.WorkerFactory = [](TWindowPort*) { return std::unique_ptr<TUdpSetup>(); };
    Form = std::make_unique<TMainForm>(std::move(options));
  }

  TMainForm& operator*() { return *Form; }
  TMainForm* operator->() { return Form.get(); }

  // Hands the fake port's queued posts to the window's dispatcher.
  int Deliver() {
    return Fake->Deliver([this](TMessage& message) { Form->WndProc(message); });
  }
  void Tick(unsigned id) {
    TMessage tick{WM_TIMER, id, 0};
    Form->WndProc(tick);
  }

  std::vector<std::string> LogLines() const { return SplitCrLf(ReadFile(Form->LogPath())); }

  // Log lines without their time of day: "(II) 127.0.0.1: Connected".
  std::vector<std::string> LogEvents() const {
    std::vector<std::string> events;
    for (const std::string& line : LogLines()) {
      const size_t first = line.find(' ');
      const size_t address = line.find(' ', first + 1);
      events.push_back(first == std::string::npos || address == std::string::npos
                           ? line
                           : line.substr(0, first) + line.substr(address));
    }
    return events;
  }

  TTempDir Dir;
  TFakeWindow* Fake = nullptr;
  std::unique_ptr<TMainForm> Form;
};
