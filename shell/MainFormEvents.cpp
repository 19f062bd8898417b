// Wires every control's and the client socket's events to the window's handlers.
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>

#include "platform/MessageBox.h"
#include "platform/RadioGroup.h"
#include "platform/StringGrid.h"
#include "shell/MainForm.h"

namespace {

// Hands Return/Enter in an edit to a key handler that may swallow the key.
class TEnterKeyFilter : public QObject {
 public:
  TEnterKeyFilter(std::function<bool()> onEnter, QObject* parent)
      : QObject(parent), FOnEnter(std::move(onEnter)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) return FOnEnter();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> FOnEnter;
};

}  // namespace

void TMainForm::Handle(const std::function<void()>& body) {
  // A handler run from inside another one of the same event loop (a radio group's OnClick while
  // the list click sets its index, the socket's OnConnecting inside Open) lets its exception
  // travel to the outer handler, which stops there and reports it. A modal box starts a new
  // loop, so events arriving under it are outermost again.
  const int loopLevel = QThread::currentThread()->loopLevel();
  if (FHandlerLoopLevel == loopLevel) {
    body();
    return;
  }
  struct TRestore {
    int& Level;
    int Saved;
    ~TRestore() { Level = Saved; }
  } restore{FHandlerLoopLevel, FHandlerLoopLevel};
  FHandlerLoopLevel = loopLevel;
  Guarded(body);
}

void TMainForm::BindEvents() {
  const auto onClick = [this](QPushButton* button, void (TMainForm::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { Handle([&] { (this->*handler)(); }); });
  };
  onClick(SearchButton, &TMainForm::SearchButtonClick);
  onClick(UseThisButton, &TMainForm::UseThisButtonClick);
  onClick(ConnectDisconnectBitBtn, &TMainForm::ConnectDisconnectBitBtnClick);
  onClick(SetButton1, &TMainForm::SetButton1Click);
  onClick(ResetButton1, &TMainForm::ResetButton1Click);
  onClick(SetButton2, &TMainForm::SetButton2Click);
  onClick(ResetButton2, &TMainForm::ResetButton2Click);
  onClick(ReadButton, &TMainForm::ReadButtonClick);

  ChannelRadioGroup1->OnClick = [this] { Handle([this] { ChannelRadioGroup1Click(); }); };
  ChannelRadioGroup2->OnClick = [this] { Handle([this] { ChannelRadioGroup2Click(); }); };

  UdpSearchStringGrid->OnClick = [this] { Handle([this] { UdpSearchStringGridClick(); }); };
  UdpSearchStringGrid->OnDblClick = [this] { Handle([this] { UdpSearchStringGridDblClick(); }); };

  // An error while storing the name takes the place of the silent abort: the key is swallowed.
  NameEdit->installEventFilter(new TEnterKeyFilter(
      [this] {
        bool swallowed = true;
        Handle([&] { swallowed = NameEditKeyPress(13); });
        return swallowed;
      },
      NameEdit));

  ClientSocket.OnConnecting = [this] { Handle([this] { ClientSocketConnecting(); }); };
  ClientSocket.OnConnect = [this] { Handle([this] { ClientSocketConnect(); }); };
  ClientSocket.OnDisconnect = [this] { Handle([this] { ClientSocketDisconnect(); }); };
  ClientSocket.OnRead = [this] { Handle([this] { ClientSocketRead(); }); };
  ClientSocket.OnError = [this](TErrorEvent kind, int& code) {
    Handle([&] { ClientSocketError(kind, code); });
  };
}
