// The window's dispatcher: what the controllers' and the worker's posted messages and the
// window timers do to the controls and the connection.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "link/Frames.h"
#include "platform/Glyphs.h"
#include "platform/RadioGroup.h"
#include "shell/MainForm.h"

namespace {

struct TDisplayRow {
  const char* Bitmap;
  const char* Status;
  const char* Caption;
};

// Indexed by TRelayDisplay.
constexpr TDisplayRow DISPLAY_ROWS[] = {
    {"POWER", "(Power On)", "Turn Off"},
    {"NO_POWER", "(Power Off)", "Turn On"},
    {"SWITCH_ON", "(Closed Contact)", "Open Contact"},
    {"SWITCH_OFF", "(Opened Contact)", "Close Contact"},
};

}  // namespace

QString CountdownText(int seconds) {
  return QStringLiteral("Switch for %1 seconds...").arg(seconds);
}

// Errors escaping a handler are shown by the window port, which calls this for every message.
void TMainForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_TIMER:
      TimerTick(Message.WParam);
      break;
    case UM_DEVICE_FOUND:
      FoundDevices();
      break;
    case UM_SHOW_CHANNEL_STATE:
      ShowChannelState(Message.WParam, Message.LParam);
      break;
    case UM_SEND_PIN_COMMAND: {
      const TPinFrame frame = PinCommandFrame(static_cast<uint8_t>(Message.LParam & 0xFF));
      ClientSocket.SendBuf(frame.data(), static_cast<int>(frame.size()));
      break;
    }
    case UM_ENABLE_CHANNEL:
      EnableChannel(Message.WParam != 0, Message.LParam);
      break;
    case UM_ENABLE_COUNTDOWN:
      if (Message.LParam == 0) ResetTimeLabel1->setEnabled(Message.WParam != 0);
      if (Message.LParam == 1) ResetTimeLabel2->setEnabled(Message.WParam != 0);
      break;
    default:
      break;  // nothing else is ours
  }
}

void TMainForm::TimerTick(unsigned id) {
  switch (id) {
    case ACK_TIMER + 0:
    case ACK_TIMER + 1: {
      const int channel = static_cast<int>(id - ACK_TIMER);
      Relay(channel)->AckTimeout();
      SetStatusText("Setting/reading state timeout error");
      ByChannel(channel, ResetTimeLabel1, ResetTimeLabel2)
          ->setText(CountdownText(DEFAULT_RESET_SECONDS));
      break;
    }
    case CLOCK_TIMER:
      ClockTick();
      break;
    case RESET_TIMER + 0:
    case RESET_TIMER + 1: {
      const int channel = static_cast<int>(id - RESET_TIMER);
      ByChannel(channel, ResetTimeLabel1, ResetTimeLabel2)
          ->setText(CountdownText(DEFAULT_RESET_SECONDS));
      if (!ClientSocket.Active()) {
        // The restoring command would be dropped: say so rather than report a finished reset.
        Relay(channel)->AbandonReset();
        SetStatusText("Relay reset could not finish. Relay stays at its reset level");
        break;
      }
      Relay(channel)->FinishReset();
      SetStatusText("Relay reset finisched");
      break;
    }
    default:
      break;  // consumed and ignored
  }
}

void TMainForm::ClockTick() {
  ConnectTimeLabel->setText(QString::fromStdString(TimeToStr(Now() - FConnectTime)));
  ConnectTimeLabel->adjustSize();
  for (int channel = 0; channel < 2; ++channel) {
    TCustomRelay* relay = Relay(channel);
    if (relay->CountDown())
      ByChannel(channel, ResetTimeLabel1, ResetTimeLabel2)
          ->setText(CountdownText(relay->ResetSeconds()));
  }
  if (KeepConnectionCheckBox->isChecked()) {
    ++FKeepAliveTicks;
    if (FKeepAliveTicks >= KEEP_ALIVE_TICKS) {
      ClientSocket.SendBuf(KEEP_ALIVE_FRAME.data(), static_cast<int>(KEEP_ALIVE_FRAME.size()));
      FKeepAliveTicks = 0;
    }
  }
}

void TMainForm::ShowChannelState(uint32_t display, int32_t channel) {
  SetStatusText("Set/read state succesfull");
  QLabel* image = ByChannel(channel, StatusImage1, StatusImage2);
  QLabel* label = ByChannel(channel, StatusLabel1, StatusLabel2);
  QPushButton* button = ByChannel(channel, SetButton1, SetButton2);
  if (display > rdContactOpened) return;
  const TDisplayRow& row = DISPLAY_ROWS[display];
  image->setPixmap(TransparentBitmap(row.Bitmap));
  label->setText(row.Status);
  button->setText(row.Caption);
}

void TMainForm::EnableChannel(bool enable, int32_t channel) {
  // Without a connection the channel buttons stay off: a late acknowledge timeout gives the
  // channel back only in its mode selection, and the next connection enables the buttons.
  const bool connected = ClientSocket.Active();
  if (channel == 0 || channel == 1) {
    QPushButton* set = ByChannel(channel, SetButton1, SetButton2);
    QPushButton* reset = ByChannel(channel, ResetButton1, ResetButton2);
    set->setEnabled(enable && connected);
    reset->setEnabled(enable && connected);
    if (FConfigCode == 0)
      ByChannel(channel, ChannelRadioGroup1, ChannelRadioGroup2)->setEnabled(enable);
  }
  // While connected the connect and read buttons are usable only when neither channel is busy.
  // Without a connection the connection's handlers own the connect button, so that it stays
  // usable after a connection lost in the middle of a command.
  if (connected) {
    ConnectDisconnectBitBtn->setEnabled(SetButton1->isEnabled() && SetButton2->isEnabled());
    ReadButton->setEnabled(ConnectDisconnectBitBtn->isEnabled());
  } else {
    ReadButton->setEnabled(false);
  }
}
