// The window's controls: places, sizes, captions, fonts, initial states and tab order, as the
// operator's documentation draws the window. Children of a group box are placed relative to it.
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <cmath>

#include "platform/Glyphs.h"
#include "platform/RadioGroup.h"
#include "platform/StringGrid.h"
#include "platform/Version.h"
#include "shell/MainForm.h"

namespace {

constexpr int kClientWidth = 425;
constexpr int kClientHeight = 536;
constexpr int kFontPixels = 11;
constexpr QColor kScrollBarColour(0xc8, 0xc8, 0xc8);
constexpr QLatin1String kStatusPanelName("StatusPanel");

// The designed font where it exists; otherwise the closest metric match, so captions fit.
QFont WindowFont() {
  const QStringList families = QFontDatabase::families();
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  font.setFamily(QStringLiteral("sans-serif"));
  for (const char* name : {"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}) {
    if (families.contains(QLatin1String(name))) {
      font.setFamily(QLatin1String(name));
      break;
    }
  }
  font.setPixelSize(kFontPixels);
  return font;
}

// The discovery list's cells, where every MAC address must show whole in ROOM pixels: the
// window's font if it fits, else the narrow cut of its family where one is installed, else the
// window's font a pixel smaller at a time.
QFont GridCellFont(const QFont& window, int room) {
  const auto fits = [room](const QFont& font) {
    return std::ceil(QFontMetricsF(font).horizontalAdvance(WidestMac(font))) <= room;
  };
  if (fits(window)) return window;
  const QStringList families = QFontDatabase::families();
  for (const char* cut : {" Narrow", " Condensed"}) {
    QFont narrow = window;
    narrow.setFamily(window.family() + QLatin1String(cut));
    if (families.contains(narrow.family()) && fits(narrow)) return narrow;
  }
  QFont smaller = window;
  while (!fits(smaller) && smaller.pixelSize() > 1) smaller.setPixelSize(smaller.pixelSize() - 1);
  return smaller;
}

template <typename T>
T* Place(T* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QLatin1String(name));
  control->setGeometry(left, top, width, height);
  return control;
}

void MakeBold(QWidget* control, int pixelSize) {
  QFont font = control->font();
  font.setBold(true);
  font.setPixelSize(pixelSize);
  control->setFont(font);
}

QLabel* Label(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* label = Place(new QLabel(text, parent), name, geometry.x(), geometry.y(), geometry.width(),
                      geometry.height());
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// Keeps its designed size whatever the text: the run-time captions must not move the panel.
QLabel* CentredLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  QLabel* label = Label(parent, name, text, geometry);
  label->setAlignment(Qt::AlignCenter);
  label->setFixedSize(geometry.size());
  return label;
}

QLineEdit* Edit(QWidget* parent, const char* name, int left, int top, int width) {
  return Place(new QLineEdit(parent), name, left, top, width, 21);
}

void MakeReadOnlyGrey(QLineEdit* edit) {
  edit->setReadOnly(true);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, kScrollBarColour);
  edit->setPalette(palette);
}

QPushButton* Button(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
  return Place(new QPushButton(caption, parent), name, geometry.x(), geometry.y(), geometry.width(),
               geometry.height());
}

QLabel* StatusImage(QWidget* parent, const char* name, const QString& picture) {
  QLabel* image = Place(new QLabel(parent), name, 120, 20, 54, 44);
  image->setAlignment(Qt::AlignCenter);
  image->setPixmap(TransparentBitmap(picture));
  return image;
}

// Qt has one focus chain for the whole window; the designed order (top level, then inside each
// group) flattens into this sequence.
void ChainTabOrder(const std::vector<QWidget*>& order) {
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace

void TMainForm::BuildLayout() {
  Q_INIT_RESOURCE(twinlink);  // the pictures live in this static library
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral(TWINLINK_TITLE));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(WindowFont());
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);
  setFixedSize(kClientWidth, kClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  UDPSearchGroupBox = Place(new QGroupBox(QStringLiteral(" UDP Search "), this),
                            "_UDPSearchGroupBox", 216, 8, 201, 129);
  SearchButton = Button(UDPSearchGroupBox, "SearchButton", "&Search", {8, 24, 89, 25});
  UseThisButton = Button(UDPSearchGroupBox, "UseThisButton", "&Use This", {104, 24, 89, 25});
  UdpAddressEdit = Edit(UDPSearchGroupBox, "UdpAddressEdit", 8, 64, 113);
  MakeReadOnlyGrey(UdpAddressEdit);
  DoubledotLabel1 = Label(UDPSearchGroupBox, "_DoubledotLabel1", ":", {128, 64, 7, 20});
  MakeBold(DoubledotLabel1, 16);
  UdpPortEdit = Edit(UDPSearchGroupBox, "UdpPortEdit", 144, 64, 49);
  MakeReadOnlyGrey(UdpPortEdit);
  NameEdit = Edit(UDPSearchGroupBox, "NameEdit", 8, 96, 185);

  ConnectGroupBox = Place(new QGroupBox(QStringLiteral(" Connection "), this), "_ConnectGroupBox",
                          216, 144, 201, 105);
  AddressEdit = Edit(ConnectGroupBox, "AddressEdit", 8, 24, 113);
  DoubledotLabel2 = Label(ConnectGroupBox, "_DoubledotLabel2", ":", {130, 24, 7, 20});
  MakeBold(DoubledotLabel2, 16);
  PortEdit = Edit(ConnectGroupBox, "PortEdit", 144, 24, 49);
  // Sized to its text: the clock text is wider than the initial "-".
  ConnectTimeLabel = Label(ConnectGroupBox, "ConnectTimeLabel", "-", {42, 55, 3, 13});
  ConnectTimeLabel->adjustSize();
  // The clock repaints every second: an opaque label spares the group box behind it.
  ConnectTimeLabel->setAutoFillBackground(true);
  ConnectionTimeLabel = Label(ConnectGroupBox, "_ConnectionTimeLabel", "Time:", {8, 58, 26, 13});
  KeepConnectionCheckBox = Place(new QCheckBox(QStringLiteral("Keep Con."), ConnectGroupBox),
                                 "KeepConnectionCheckBox", 8, 78, 73, 17);
  KeepConnectionCheckBox->setChecked(true);
  ConnectDisconnectBitBtn =
      Button(ConnectGroupBox, "ConnectDisconnectBitBtn", "&Connect", {96, 71, 97, 25});
  ConnectDisconnectBitBtn->setIcon(GlyphIcon(QStringLiteral("OPEN")));
  ConnectDisconnectBitBtn->setIconSize(QSize(18, 18));

  // The selections are made before any OnClick is bound, so no controller is re-created here.
  const QStringList modes = {QStringLiteral("PO"), QStringLiteral("PF"), QStringLiteral("NO"),
                             QStringLiteral("NC")};
  ChannelRadioGroup1 = Place(new TRadioGroup(QStringLiteral(" Channel 1 "), modes, 4, this),
                             "ChannelRadioGroup1", 216, 256, 201, 41);
  ChannelRadioGroup1->SetItemIndex(0);
  ChannelRadioGroup2 = Place(new TRadioGroup(QStringLiteral(" Channel 2 "), modes, 4, this),
                             "ChannelRadioGroup2", 216, 304, 201, 41);
  ChannelRadioGroup2->SetItemIndex(3);

  OutputConfigureLabel =
      CentredLabel(this, "OutputConfigureLabel", QStringLiteral("Unknown Twinlink configuration"),
                   {216, 351, 201, 13});
  MakeBold(OutputConfigureLabel, kFontPixels);

  RelayGroupBox1 =
      Place(new QGroupBox(QStringLiteral(" Channel 1 "), this), "RelayGroupBox1", 8, 376, 201, 121);
  SetButton1 = Button(RelayGroupBox1, "SetButton1", "Turn Off", {8, 24, 81, 25});
  StatusImage1 = StatusImage(RelayGroupBox1, "StatusImage1", QStringLiteral("POWER"));
  ResetButton1 = Button(RelayGroupBox1, "ResetButton1", "Reset", {8, 69, 81, 25});
  StatusLabel1 = CentredLabel(RelayGroupBox1, "StatusLabel1", "(Power On)", {104, 74, 89, 13});
  ResetTimeLabel1 = CentredLabel(RelayGroupBox1, "ResetTimeLabel1",
                                 CountdownText(DEFAULT_RESET_SECONDS), {8, 101, 185, 13});

  RelayGroupBox2 = Place(new QGroupBox(QStringLiteral(" Channel 2 "), this), "RelayGroupBox2", 216,
                         376, 201, 121);
  SetButton2 = Button(RelayGroupBox2, "SetButton2", "Turn Off", {8, 24, 81, 25});
  StatusImage2 = StatusImage(RelayGroupBox2, "StatusImage2", QStringLiteral("SWITCH_ON"));
  ResetButton2 = Button(RelayGroupBox2, "ResetButton2", "Reset", {8, 69, 81, 25});
  StatusLabel2 =
      CentredLabel(RelayGroupBox2, "StatusLabel2", "(Closed Contact)", {104, 74, 89, 13});
  ResetTimeLabel2 = CentredLabel(RelayGroupBox2, "ResetTimeLabel2",
                                 CountdownText(DEFAULT_RESET_SECONDS), {8, 101, 185, 13});

  ReadButton = Button(this, "ReadButton", "&Read", {312, 504, 99, 25});

  for (QWidget* control :
       std::initializer_list<QWidget*>{SetButton1, ResetButton1, ResetTimeLabel1, SetButton2,
                                       ResetButton2, ResetTimeLabel2, ReadButton})
    control->setEnabled(false);

  // One simple panel, placed freely rather than docked to the bottom edge.
  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  auto* panel = new QLabel(QStringLiteral("Not  connected"));
  panel->setObjectName(kStatusPanelName);
  StatusBar->addWidget(panel, 1);
  StatusBar->setMinimumHeight(0);
  Place(StatusBar, "StatusBar", 8, 510, 297, 19);

  // Created last: Qt's focus chain starts in creation order, and the list is last in the tab
  // order, so the first mode group has the focus at start.
  UdpSearchStringGrid =
      Place(new TStringGrid(2, 98, 16, this), "UdpSearchStringGrid", 8, 13, 201, 348);
  UdpSearchStringGrid->SetRowCount(2);
  UdpSearchStringGrid->SetCellFont(
      GridCellFont(UdpSearchStringGrid->font(), UdpSearchStringGrid->TextRoom(1)));

  std::vector<QWidget*> order;
  for (TRadioGroup* group : {ChannelRadioGroup1, ChannelRadioGroup2})
    for (int i = 0; i < group->Count(); ++i) order.push_back(group->Button(i));
  for (QWidget* control : std::initializer_list<QWidget*>{
           AddressEdit, PortEdit, KeepConnectionCheckBox, ConnectDisconnectBitBtn, SearchButton,
           UseThisButton, UdpAddressEdit, UdpPortEdit, NameEdit, SetButton1, ResetButton1,
           ReadButton, SetButton2, ResetButton2, UdpSearchStringGrid})
    order.push_back(control);
  ChainTabOrder(order);
}

QString TMainForm::StatusText() const {
  const auto* panel = StatusBar ? StatusBar->findChild<QLabel*>(kStatusPanelName) : nullptr;
  return panel ? panel->text() : QString();
}

void TMainForm::SetStatusText(const QString& text) {
  if (auto* panel = StatusBar ? StatusBar->findChild<QLabel*>(kStatusPanelName) : nullptr)
    panel->setText(text);
}
