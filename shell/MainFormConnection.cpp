// The connection to one module: the connect button, the socket's events, and what the module
// sends (acknowledgements to both channels, the banner's output configuration).
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "link/ConfigCodes.h"
#include "link/Frames.h"
#include "log/Logger.h"
#include "platform/Glyphs.h"
#include "platform/RadioGroup.h"
#include "platform/StrToInt.h"
#include "shell/MainForm.h"

void TMainForm::EnableControls(bool ChannelButtons, bool ConnectAndModes) {
  for (QWidget* button : {static_cast<QWidget*>(SetButton1), static_cast<QWidget*>(SetButton2),
                          static_cast<QWidget*>(ResetButton1), static_cast<QWidget*>(ResetButton2),
                          static_cast<QWidget*>(ReadButton)})
    button->setEnabled(ChannelButtons);
  ConnectDisconnectBitBtn->setEnabled(ConnectAndModes);
  if (FConfigCode == 0) {
    ChannelRadioGroup1->setEnabled(ConnectAndModes);
    ChannelRadioGroup2->setEnabled(ConnectAndModes);
  }
}

void TMainForm::ConnectDisconnectBitBtnClick() {
  FConfigCode = 0;
  OutputConfigureLabel->setText(UNKNOWN_CONFIGURATION);
  RelayGroupBox1->setTitle(CHANNEL1_CAPTION);
  RelayGroupBox2->setTitle(CHANNEL2_CAPTION);
  if (ClientSocket.Active()) {
    ClientSocket.Close();
    return;
  }
  // Blanks around a typed or pasted address or port are no part of it.
  const std::string address = AddressEdit->text().trimmed().toStdString();
  const std::string port = PortEdit->text().trimmed().toStdString();
  if (address.empty() || port.empty()) return;
  EventLog->SetAddress(address);
  ClientSocket.Address = address;
  ClientSocket.Port = StrToInt(port);
  FParser.Reset();
  if (BorrowFromService()) return;  // the connection opens once the service lent the module
  ClientSocket.Open();
}

void TMainForm::ClientSocketConnecting() {
  SetStatusText("Connecting...");
  EventLog->Log("Connecting...", llInfo);
  EnableControls(false, false);
}

void TMainForm::ClientSocketConnect() {
  EventLog->Log("Connected", llInfo);
  EnableControls(true, true);
  ClientSocket.SendBuf(PROBE_FRAME.data(), static_cast<int>(PROBE_FRAME.size()));
  ConnectDisconnectBitBtn->setText("&Disconnect");
  SetStatusText("Connected");
  ConnectDisconnectBitBtn->setIcon(GlyphIcon("CLOSE"));
  FConnectTime = Now();
  ConnectTimeLabel->setText(QString::fromStdString(TimeToStr(0)));
  ConnectTimeLabel->adjustSize();
  FWindow->SetTimer(CLOCK_TIMER, CLOCK_PERIOD_MS);
  FKeepAliveTicks = 0;
}

void TMainForm::ClientSocketDisconnect() {
  FLoan.reset();  // the service takes the module back
  EnableControls(false, true);
  ConnectDisconnectBitBtn->setText("&Connect");
  SetStatusText("Not connected");
  EventLog->Log("Disconnected", llInfo);
  ConnectDisconnectBitBtn->setIcon(GlyphIcon("OPEN"));
  FWindow->KillTimer(CLOCK_TIMER);
  ConnectTimeLabel->setText("-");
  ConnectTimeLabel->adjustSize();
}

void TMainForm::ClientSocketError(TErrorEvent /*ErrorEvent*/, int& ErrorCode) {
  EventLog->Log("Socket error (" + std::to_string(ErrorCode) + ")", llError);
  ClientSocket.Close();
  FLoan.reset();
  EnableControls(false, true);
  SetStatusText("TCP socket error. Not connected");
  FWindow->KillTimer(CLOCK_TIMER);
  // The code is left as it came, so the socket shows its own report afterwards.
}

void TMainForm::ClientSocketRead() {
  uint8_t buffer[TReceiveParser::READ_SIZE];
  const int count = ClientSocket.ReceiveBuf(buffer, sizeof buffer);
  if (count < 1) return;
  FParser.Feed(buffer, static_cast<size_t>(count), *this);
}

void TMainForm::Acknowledged(uint8_t pins) {
  FRelay1->PinsAcknowledged(pins);
  FRelay2->PinsAcknowledged(pins);
  EventLog->Log(AcknowledgeLogText(pins), llInfo);
}

void TMainForm::BannerReceived(std::string_view codeDigits) {
  // The code is stored before it is applied, so the mode selectors' handlers see it and leave
  // the reading to the two reads below.
  FConfigCode = static_cast<uint8_t>(StrToInt("0x" + std::string(codeDigits)));
  ApplyConfiguration(FConfigCode);
  ChannelRadioGroup1->setEnabled(false);
  ChannelRadioGroup2->setEnabled(false);
  FRelay1->ReadState();
  FRelay2->ReadState();
}

void TMainForm::ApplyConfiguration(uint8_t code) {
  if (const auto row = FindConfiguration(code)) {
    OutputConfigureLabel->setText(row->Label);
    RelayGroupBox1->setTitle(row->Caption1);
    RelayGroupBox2->setTitle(row->Caption2);
    ChannelRadioGroup1->SetItemIndex(row->Mode1);
    ChannelRadioGroup2->SetItemIndex(row->Mode2);
  } else {
    FConfigCode = 0;
    OutputConfigureLabel->setText(UNKNOWN_CONFIGURATION);
  }
  EventLog->Log("Output configure mode: " + OutputConfigureLabel->text().toStdString(), llInfo);
}
