// The main window: owns the channel controllers, the discovery worker, the settings file, the
// client socket and the event log, and dispatches the messages and timer ticks that the
// controllers and the worker send it. Its handlers live in one file per concern:
// MainForm.cpp (life cycle), MainFormLayout.cpp (controls), MainFormDispatch.cpp (WndProc),
// MainFormConnection.cpp (socket and banner), MainFormChannels.cpp (channel buttons and modes),
// MainFormDiscovery.cpp (list and per-module settings).
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/ServiceLoan.h"
#include "link/ReceiveParser.h"
#include "log/LogSink.h"
#include "platform/ClientSocket.h"
#include "platform/IniFile.h"
#include "platform/TimeFormat.h"
#include "platform/WindowPort.h"
#include "relay/Relay.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class TRadioGroup;
class TStringGrid;
class TUdpSetup;

// What the window is built with. Tests replace the window port (to record posts and deliver
// ticks themselves) and the worker (to keep the search off the network).
struct TMainFormOptions {
  // The settings (.ini) and log (.log) files are this path with its extension replaced, unless
  // named below.
  std::string ExePath;
  // When not empty: the settings file and the event log, whatever ExePath says (start-up fills
  // them from LocateAppFiles and the --settings and --log options).
  std::string SettingsFile;
  std::string LogFile;
  // nullptr: the real port, dispatching to WndProc on the GUI thread.
  std::function<std::unique_ptr<TWindowPort>(class TMainForm&)> WindowFactory;
  // nullptr: the real worker. A factory may return nullptr for no discovery at all.
  std::function<std::unique_ptr<TUdpSetup>(TWindowPort*)> WorkerFactory;
  // The fleet service's API socket (--socket); "" looks in the usual places. When the service
  // serves the module the operator connects to, the window borrows it from the service first.
  std::string ServiceSocket;
};

// The keep-alive leaves after this many ticks of the one-second clock with "Keep Con." on.
constexpr int8_t KEEP_ALIVE_TICKS = 40;

// Channel index 0 picks the first, any other index the second: the window's paired controls.
template <typename T>
T& ByChannel(int channel, T& first, T& second) {
  return channel == 0 ? first : second;
}

// A reset's countdown label, "Switch for N seconds...": the default's while none runs (the
// window's reset always lasts the default), the seconds left while one does.
QString CountdownText(int seconds);

class TMainForm : public QWidget, private TReceiveSink, private TLogSink {
  Q_OBJECT
 public:
  explicit TMainForm(TMainFormOptions options);
  ~TMainForm() override;

  // Life cycle.
  void FormCreate();
  void FormCloseQuery(bool& CanClose);
  void FormDestroy();

  // The dispatcher of posted messages and timer ticks.
  void WndProc(TMessage& Message);

  void EnableControls(bool ChannelButtons, bool ConnectAndModes);

  // Connection.
  void ConnectDisconnectBitBtnClick();
  void ClientSocketConnecting();
  void ClientSocketConnect();
  void ClientSocketDisconnect();
  void ClientSocketError(TErrorEvent ErrorEvent, int& ErrorCode);
  void ClientSocketRead();
  void ApplyConfiguration(uint8_t code);

  // Channels.
  void SetButton1Click();
  void SetButton2Click();
  void ReadButtonClick();
  void ResetButton1Click();
  void ResetButton2Click();
  void ChannelRadioGroup1Click();
  void ChannelRadioGroup2Click();

  // Discovery list and per-module settings.
  void SearchButtonClick();
  void FoundDevices();
  void UdpSearchStringGridClick();
  void UdpSearchStringGridDblClick();
  void UseThisButtonClick();
  // Returns true when the key was swallowed.
  bool NameEditKeyPress(char Key);

  // Read access for tests and tools.
  TCustomRelay* Relay(int channel) const { return ByChannel(channel, FRelay1, FRelay2).get(); }
  uint8_t ConfigCode() const { return FConfigCode; }
  int8_t KeepAliveTicks() const { return FKeepAliveTicks; }
  TWindowPort* Window() const { return FWindow.get(); }
  TClientSocket& Socket() { return ClientSocket; }
  TUdpSetup* Worker() const { return FUdpSetup.get(); }
  std::string IniPath() const;
  std::string LogPath() const;

  // The controls, named as the operator's documentation names them.
  TStringGrid* UdpSearchStringGrid = nullptr;
  QGroupBox* UDPSearchGroupBox = nullptr;
  QPushButton* SearchButton = nullptr;
  QPushButton* UseThisButton = nullptr;
  QLineEdit* UdpAddressEdit = nullptr;
  QLabel* DoubledotLabel1 = nullptr;
  QLineEdit* UdpPortEdit = nullptr;
  QLineEdit* NameEdit = nullptr;
  QGroupBox* ConnectGroupBox = nullptr;
  QLineEdit* AddressEdit = nullptr;
  QLabel* DoubledotLabel2 = nullptr;
  QLineEdit* PortEdit = nullptr;
  QLabel* ConnectTimeLabel = nullptr;
  QLabel* ConnectionTimeLabel = nullptr;
  QCheckBox* KeepConnectionCheckBox = nullptr;
  QPushButton* ConnectDisconnectBitBtn = nullptr;
  TRadioGroup* ChannelRadioGroup1 = nullptr;
  TRadioGroup* ChannelRadioGroup2 = nullptr;
  QLabel* OutputConfigureLabel = nullptr;
  QGroupBox* RelayGroupBox1 = nullptr;
  QPushButton* SetButton1 = nullptr;
  QLabel* StatusImage1 = nullptr;
  QPushButton* ResetButton1 = nullptr;
  QLabel* StatusLabel1 = nullptr;
  QLabel* ResetTimeLabel1 = nullptr;
  QGroupBox* RelayGroupBox2 = nullptr;
  QPushButton* SetButton2 = nullptr;
  QLabel* StatusImage2 = nullptr;
  QPushButton* ResetButton2 = nullptr;
  QLabel* StatusLabel2 = nullptr;
  QLabel* ResetTimeLabel2 = nullptr;
  QPushButton* ReadButton = nullptr;
  QStatusBar* StatusBar = nullptr;
  TClientSocket ClientSocket;

  QString StatusText() const;
  void SetStatusText(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();  // MainFormLayout.cpp
  void BindEvents();
  void ChannelModeClick(int channel);
  void ShowChannelState(uint32_t display, int32_t channel);
  void EnableChannel(bool enable, int32_t channel);
  void TimerTick(unsigned id);
  void ClockTick();
  // MainFormLoan.cpp: true when the connection waits for the service's loan (or was refused).
  bool BorrowFromService();
  void LoanAnswered(TLoanState state, const std::string& reason);
  // MainFormDiscovery.cpp: the MAC of the module chosen in the list, and the settings section
  // that stores what the operator sets for it.
  QString SelectedMac() const;
  std::string SelectedModuleSection();

  // TReceiveSink
  void Acknowledged(uint8_t pins) override;
  void BannerReceived(std::string_view codeDigits) override;

  // TLogSink: the controllers' lines go to the event log, once it is open.
  void Log(const std::string& text, TLogLevel level) override;
  TLogSink* RelayLog() { return this; }

  TMainFormOptions FOptions;
  std::unique_ptr<TWindowPort> FWindow;
  std::unique_ptr<TUdpSetup> FUdpSetup;
  std::unique_ptr<TServiceLoan> FLoan;  // held while connected to a module the service lent
  std::unique_ptr<TIniFile> FIniFile;
  std::unique_ptr<TCustomRelay> FRelay1;
  std::unique_ptr<TCustomRelay> FRelay2;
  TDateTime FConnectTime = 0;
  int8_t FKeepAliveTicks = 0;
  uint8_t FConfigCode = 0;
  TReceiveParser FParser;
  bool FDestroyed = false;

  // Event wiring (MainFormEvents.cpp): runs a handler body and shows what escapes it, unless an
  // outer handler of the same event loop is running, which then gets the exception instead.
  void Handle(const std::function<void()>& body);
  int FHandlerLoopLevel = -1;  // loop level of the outermost running handler, -1 when none
};
