// The main window's life cycle: what it creates at start, the close guard during a timed reset,
// and the order in which it frees what it owns.
#include "shell/MainForm.h"

#include <QCloseEvent>
#include <filesystem>

#include "discovery/UdpSetup.h"
#include "log/Logger.h"
#include "platform/MessageBox.h"
#include "platform/QtWindowPort.h"
#include "platform/StringGrid.h"

namespace {

const char* const kResetCloseWarning = "Application can't be terminanted. Relay in reset mode.";

// Same folder, same base name: "twinlink-control" -> "twinlink-control.ini", "a.b.exe" ->
// "a.b.ini".
std::string WithExtension(const std::string& path, const char* extension) {
  return std::filesystem::path(path).replace_extension(extension).string();
}

}  // namespace

TMainForm::TMainForm(TMainFormOptions options) : FOptions(std::move(options)) {
  // The port comes first: the controllers and the worker keep its pointer.
  if (FOptions.WindowFactory)
    FWindow = FOptions.WindowFactory(*this);
  else
    FWindow = std::make_unique<TQtWindowPort>([this](TMessage& message) { WndProc(message); });

  BuildLayout();
  FConnectTime = 0;
  FRelay1 = std::make_unique<TPowerOnRelay>(FWindow.get(), 0, RelayLog());
  FRelay2 = std::make_unique<TPowerOnRelay>(FWindow.get(), 1, RelayLog());
  if (FOptions.WorkerFactory)
    FUdpSetup = FOptions.WorkerFactory(FWindow.get());
  else
    FUdpSetup = std::make_unique<TUdpSetup>(FWindow.get());
  FIniFile = std::make_unique<TIniFile>(IniPath());
  // A log that can't be opened ends the start-up: the members unwind in reverse order, and the
  // worker's destructor stops and joins its thread.
  std::unique_ptr<TLogger> log(OpenEventLog(LogPath()));
  UdpSearchStringGrid->SetCell(0, 0, QStringLiteral("Name"));
  UdpSearchStringGrid->SetCell(1, 0, QStringLiteral("MAC Address"));
  BindEvents();
  EventLog = log.release();
}

TMainForm::~TMainForm() {
  FormDestroy();
}

std::string TMainForm::IniPath() const {
  if (!FOptions.SettingsFile.empty()) return FOptions.SettingsFile;
  return WithExtension(FOptions.ExePath, ".ini");
}

std::string TMainForm::LogPath() const {
  if (!FOptions.LogFile.empty()) return FOptions.LogFile;
  return WithExtension(FOptions.ExePath, ".log");
}

void TMainForm::Log(const std::string& text, TLogLevel level) {
  if (EventLog) EventLog->Log(text, level);
}

void TMainForm::FormCreate() {
  SearchButtonClick();
}

void TMainForm::FormCloseQuery(bool& CanClose) {
  if (!FRelay1 || !FRelay2) return;  // already destroyed
  if (FRelay1->ResetSeconds() > 0 || FRelay2->ResetSeconds() > 0) {
    MessageDlg(kResetCloseWarning, TMsgDlgType::mtWarning);
    if (EventLog) EventLog->Log(kResetCloseWarning, llWarning);
    CanClose = false;
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool CanClose = true;
  bool finished = false;
  Handle([&] {
    FormCloseQuery(CanClose);
    finished = true;
  });
  // A close query that failed keeps the window, as a refused one does.
  if (finished && CanClose)
    event->accept();
  else
    event->ignore();
}

void TMainForm::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  if (FUdpSetup) {
    FUdpSetup->Terminate();
    FUdpSetup->WaitFor();
  }
  FUdpSetup.reset();
  FLoan.reset();
  FIniFile.reset();
  FRelay1.reset();
  FRelay2.reset();
  delete EventLog;
  EventLog = nullptr;
}
