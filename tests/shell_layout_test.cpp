// The main window as built: every control's place, caption and state, the tab order, the start-up
// objects, the close guard during a timed reset and the order of teardown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <cmath>
#include <filesystem>
#include <set>

#include "discovery/UdpSetup.h"
#include "log/Logger.h"
#include "platform/Exceptions.h"
#include "platform/Glyphs.h"
#include "platform/RadioGroup.h"
#include "platform/StringGrid.h"
#include "shell/MainForm.h"
#include "support/FormHarness.h"
#include "support/MessageBoxCapture.h"
#include "support/PrivateNetwork.h"

namespace {

using TPort = TFormHarness::TPort;

// The exact text the close guard is expected to put in its warning box and to append to the log;
// the close test compares it character for character in both places.
const std::string kResetWarning = "Application can't be terminanted. Relay in reset mode.";

// One expected control: how to reach it on the form, the object name of its parent widget, its
// geometry relative to that parent, its caption as TextOf reads it, and whether it is enabled at
// start.
struct TControlRow {
  const char* Name;
  // A captureless lambda turned into a plain function pointer, so the whole table can stay a
  // constant array.
  QWidget* (*Get)(TMainForm&);
  const char* Parent;
  QRect Geometry;
  const char* Text;
  bool Enabled;
};

// Expands to the first two fields of a row, the member's name as a string and a lambda returning
// that member, so the expected name and the member looked up always come from one token.
#define CONTROL(name) #name, [](TMainForm & f) -> QWidget* { return f.name; }
// Layout-only controls keep the layout's object names, which begin with an underscore.
#define LAYOUT_CONTROL(name) "_" #name, [](TMainForm& f) -> QWidget* { return f.name; }

// Position relative to the parent, size, caption and enabled state at start.
const TControlRow kControls[] = {
    {CONTROL(UdpSearchStringGrid), "MainForm", {8, 13, 201, 348}, "", true},
    {LAYOUT_CONTROL(UDPSearchGroupBox), "MainForm", {216, 8, 201, 129}, " UDP Search ", true},
    {CONTROL(SearchButton), "_UDPSearchGroupBox", {8, 24, 89, 25}, "&Search", true},
    {CONTROL(UseThisButton), "_UDPSearchGroupBox", {104, 24, 89, 25}, "&Use This", true},
    {CONTROL(UdpAddressEdit), "_UDPSearchGroupBox", {8, 64, 113, 21}, "", true},
    {LAYOUT_CONTROL(DoubledotLabel1), "_UDPSearchGroupBox", {128, 64, 7, 20}, ":", true},
    {CONTROL(UdpPortEdit), "_UDPSearchGroupBox", {144, 64, 49, 21}, "", true},
    {CONTROL(NameEdit), "_UDPSearchGroupBox", {8, 96, 185, 21}, "", true},
    {LAYOUT_CONTROL(ConnectGroupBox), "MainForm", {216, 144, 201, 105}, " Connection ", true},
    {CONTROL(AddressEdit), "_ConnectGroupBox", {8, 24, 113, 21}, "", true},
    {LAYOUT_CONTROL(DoubledotLabel2), "_ConnectGroupBox", {130, 24, 7, 20}, ":", true},
    {CONTROL(PortEdit), "_ConnectGroupBox", {144, 24, 49, 21}, "", true},
    {LAYOUT_CONTROL(ConnectionTimeLabel), "_ConnectGroupBox", {8, 58, 26, 13}, "Time:", true},
    {CONTROL(KeepConnectionCheckBox), "_ConnectGroupBox", {8, 78, 73, 17}, "Keep Con.", true},
    {CONTROL(ConnectDisconnectBitBtn), "_ConnectGroupBox", {96, 71, 97, 25}, "&Connect", true},
    {CONTROL(ChannelRadioGroup1), "MainForm", {216, 256, 201, 41}, " Channel 1 ", true},
    {CONTROL(ChannelRadioGroup2), "MainForm", {216, 304, 201, 41}, " Channel 2 ", true},
    {CONTROL(OutputConfigureLabel),
     "MainForm",
     {216, 351, 201, 13},
     "Unknown Twinlink configuration",
     true},
    {CONTROL(RelayGroupBox1), "MainForm", {8, 376, 201, 121}, " Channel 1 ", true},
    {CONTROL(SetButton1), "RelayGroupBox1", {8, 24, 81, 25}, "Turn Off", false},
    {CONTROL(StatusImage1), "RelayGroupBox1", {120, 20, 54, 44}, "", true},
    {CONTROL(ResetButton1), "RelayGroupBox1", {8, 69, 81, 25}, "Reset", false},
    {CONTROL(StatusLabel1), "RelayGroupBox1", {104, 74, 89, 13}, "(Power On)", true},
    {CONTROL(ResetTimeLabel1),
     "RelayGroupBox1",
     {8, 101, 185, 13},
     "Switch for 30 seconds...",
     false},
    {CONTROL(RelayGroupBox2), "MainForm", {216, 376, 201, 121}, " Channel 2 ", true},
    {CONTROL(SetButton2), "RelayGroupBox2", {8, 24, 81, 25}, "Turn Off", false},
    {CONTROL(StatusImage2), "RelayGroupBox2", {120, 20, 54, 44}, "", true},
    {CONTROL(ResetButton2), "RelayGroupBox2", {8, 69, 81, 25}, "Reset", false},
    {CONTROL(StatusLabel2), "RelayGroupBox2", {104, 74, 89, 13}, "(Closed Contact)", true},
    {CONTROL(ResetTimeLabel2),
     "RelayGroupBox2",
     {8, 101, 185, 13},
     "Switch for 30 seconds...",
     false},
    {CONTROL(ReadButton), "MainForm", {312, 504, 99, 25}, "&Read", false},
    {CONTROL(StatusBar), "MainForm", {8, 510, 297, 19}, "", true},
};

// The caption a control shows, whatever its type: button text, label text, edit contents or group
// title; any other widget, such as the grid or the status bar, gives an empty string, which is
// what the table's empty captions expect.
QString TextOf(const QWidget* control) {
  if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
  if (auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
  return {};
}

// Converts to one fixed pixel format so that two pictures compare equal by their pixel values and
// not by the format each pixmap happens to be stored in.
QImage Pixels(const QPixmap& pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// The file's lines split at CR LF, the line end the log tests below expect the logger to write.
std::vector<std::string> Lines(const std::string& path) {
  return SplitCrLf(ReadFile(path));
}

// The size check comes first so that the offset text.size() - tail.size() can never wrap below
// zero.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts the entries under /proc/self/task, one per thread of this process on Linux; the
// life-cycle tests compare counts before and after to see that a worker thread is gone.
int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// The font a cell of the list is drawn with: the item's own font over the list's, as the item
// delegate takes it.
QFont DrawnFont(const TStringGrid& grid, int row, int column) {
  // An invalid QVariant when the item sets no font of its own.
  const QVariant own = grid.model()->index(row, column).data(Qt::FontRole);
  // resolve fills every property the item's font leaves unset from the list's font, which is how
  // the drawn font is put together.
  return own.isValid() ? own.value<QFont>().resolve(grid.font()) : grid.font();
}

// The list's cell as painted, cut to WIDTH pixels from its left edge.
QImage CellPixels(TStringGrid& grid, int row, int column, int width) {
  // The cell's rectangle in viewport coordinates, where the cells are painted.
  const QRect cell = grid.visualRect(grid.model()->index(row, column));
  // Grabs from the viewport only the cell's leftmost WIDTH pixels at the cell's full height.
  return Pixels(grid.viewport()->grab(QRect(cell.topLeft(), QSize(width, cell.height()))));
}

// Each test gets a fresh form on the fake window port; Form is built before SetUp runs, so Take
// also throws away any box raised while the form was being built.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { TMessageBoxCapture::Take(); }
  TFormHarness Form{TPort::Fake};
};

TEST_F(LayoutTest, EveryControlAtItsPlaceWithItsCaptionAndState) {
  std::set<QString> names;
  // For each row: the member exists, carries the expected object name, is the first child
  // findChild returns for that name, sits in the named parent and has the expected geometry,
  // caption and enabled state.
  for (const TControlRow& row : kControls) {
    SCOPED_TRACE(row.Name);
    QWidget* control = row.Get(*Form);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->objectName(), row.Name);
    EXPECT_EQ(Form->findChild<QWidget*>(row.Name), control);
    ASSERT_NE(control->parentWidget(), nullptr);
    EXPECT_EQ(control->parentWidget()->objectName(), row.Parent);
    EXPECT_EQ(control->geometry(), row.Geometry);
    EXPECT_EQ(TextOf(control), row.Text);
    EXPECT_EQ(control->isEnabled(), row.Enabled);
    names.insert(row.Name);
  }
  // The set only keeps distinct names, so its size equals the row count only when no name appears
  // twice in the table.
  EXPECT_EQ(names.size(), std::size(kControls));
}

// This label is kept out of the table because its size follows its text: it starts as "-" at its
// size hint, at most 10 pixels wide, and after a longer text and adjustSize it grows while its
// position stays at 42, 55.
TEST_F(LayoutTest, ConnectTimeLabelIsSizedToItsText) {
  QLabel* label = Form->ConnectTimeLabel;
  EXPECT_EQ(label->objectName(), "ConnectTimeLabel");
  EXPECT_EQ(label->parentWidget(), Form->ConnectGroupBox);
  EXPECT_EQ(label->pos(), QPoint(42, 55));
  EXPECT_EQ(label->text(), "-");
  EXPECT_EQ(label->size(), label->sizeHint());
  EXPECT_LE(label->width(), 10);
  label->setText("12:34:56");
  label->adjustSize();
  EXPECT_EQ(label->pos(), QPoint(42, 55));
  EXPECT_GT(label->width(), 30);
}

TEST_F(LayoutTest, WindowIsFixedCentredAndTitled) {
  EXPECT_EQ(Form->objectName(), "MainForm");
  EXPECT_EQ(Form->windowTitle(), "Twinlink Control 1.7");
  EXPECT_EQ(Form->size(), QSize(425, 536));
  EXPECT_EQ(Form->minimumSize(), QSize(425, 536));
  EXPECT_EQ(Form->maximumSize(), QSize(425, 536));
  const Qt::WindowFlags flags = Form->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // The window's background colour must be the same as the button colour of its own palette.
  EXPECT_EQ(Form->palette().color(QPalette::Window), Form->palette().color(QPalette::Button));
  EXPECT_TRUE(Form->autoFillBackground());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Allows up to 2 pixels of Manhattan distance between the window's centre and the screen's
  // available area, room for rounding when a centre falls between pixels.
  EXPECT_LE((Form->geometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(LayoutTest, FontsAreTheWindowsExceptTheBoldOnes) {
  const QFont font = Form->font();
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_FALSE(font.bold());
  // The only controls expected to be bold, each with its pixel size; every other control in the
  // table must be regular at 11 pixels, and all of them in the window's font family.
  const std::map<QString, int> bold = {
      {"_DoubledotLabel1", 16}, {"_DoubledotLabel2", 16}, {"OutputConfigureLabel", 11}};
  for (const TControlRow& row : kControls) {
    SCOPED_TRACE(row.Name);
    const QFont own = row.Get(*Form)->font();
    EXPECT_EQ(own.family(), font.family());
    const auto it = bold.find(row.Name);
    EXPECT_EQ(own.bold(), it != bold.end());
    EXPECT_EQ(own.pixelSize(), it != bold.end() ? it->second : 11);
  }
}

TEST_F(LayoutTest, AddressAndPortOfTheSearchAreReadOnlyAndGrey) {
  for (QLineEdit* edit : {Form->UdpAddressEdit, Form->UdpPortEdit}) {
    EXPECT_TRUE(edit->isReadOnly());
    // The read-only search fields have a base colour of 0xc8 grey; the editable fields below must
    // show something else.
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(0xc8, 0xc8, 0xc8));
  }
  for (QLineEdit* edit : {Form->NameEdit, Form->AddressEdit, Form->PortEdit}) {
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_NE(edit->palette().color(QPalette::Base), QColor(0xc8, 0xc8, 0xc8));
  }
}

TEST_F(LayoutTest, CentredLabelsKeepTheirDesignedSize) {
  // Each centred label has equal minimum and maximum sizes, so a much longer text must leave its
  // size exactly as designed.
  for (QLabel* label : {Form->OutputConfigureLabel, Form->StatusLabel1, Form->ResetTimeLabel1,
                        Form->StatusLabel2, Form->ResetTimeLabel2}) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    EXPECT_EQ(label->minimumSize(), label->maximumSize());
    const QSize designed = label->size();
    label->setText("Switch for 29 seconds and a much longer text than before...");
    EXPECT_EQ(label->size(), designed);
  }
}

TEST_F(LayoutTest, MnemonicsAndCheckBox) {
  const std::pair<QAbstractButton*, Qt::Key> mnemonics[] = {
      {Form->SearchButton, Qt::Key_S},
      {Form->UseThisButton, Qt::Key_U},
      {Form->ConnectDisconnectBitBtn, Qt::Key_C},
      {Form->ReadButton, Qt::Key_R},
  };
  // Each button's shortcut is Alt plus the letter marked with & in its caption.
  for (const auto& [button, key] : mnemonics)
    EXPECT_EQ(button->shortcut(), QKeySequence(Qt::ALT | key)) << button->text().toStdString();
  EXPECT_TRUE(Form->KeepConnectionCheckBox->isChecked());
}

TEST_F(LayoutTest, TabOrderFollowsTheDesign) {
  std::vector<QWidget*> expected;
  // The two channel groups' radio buttons come first in the expected order, all of group 1 and
  // then all of group 2.
  for (TRadioGroup* group : {Form->ChannelRadioGroup1, Form->ChannelRadioGroup2})
    for (int i = 0; i < group->Count(); ++i) expected.push_back(group->Button(i));
  for (QWidget* control : std::initializer_list<QWidget*>{
           Form->AddressEdit, Form->PortEdit, Form->KeepConnectionCheckBox,
           Form->ConnectDisconnectBitBtn, Form->SearchButton, Form->UseThisButton,
           Form->UdpAddressEdit, Form->UdpPortEdit, Form->NameEdit, Form->SetButton1,
           Form->ResetButton1, Form->ReadButton, Form->SetButton2, Form->ResetButton2,
           Form->UdpSearchStringGrid})
    expected.push_back(control);

  // One lap of the window's focus chain, from the window itself.
  std::vector<QWidget*> chain;
  // The walk starts at the widget after the form, so the form itself is not collected.
  QWidget* next = Form->nextInFocusChain();
  // The cap of 500 steps ends the loop even if the chain never leads back to the form; only
  // widgets that take focus by Tab are kept, so labels and frames in the chain are skipped.
  for (int step = 0; step < 500 && next != Form.Form.get(); ++step) {
    if (next->focusPolicy() & Qt::TabFocus) chain.push_back(next);
    next = next->nextInFocusChain();
  }
  // A hard assertion, so the loop below never indexes past the end of either vector.
  ASSERT_EQ(chain.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(chain[i], expected[i]) << i << ": " << chain[i]->objectName().toStdString() << " "
                                     << TextOf(chain[i]).toStdString();
}

// Cells takes the column first: row 0 is the header and row 1 the single empty data row, which is
// also the current row.
TEST_F(LayoutTest, DiscoveryListHasItsHeaderAndOneEmptyRow) {
  TStringGrid* grid = Form->UdpSearchStringGrid;
  EXPECT_EQ(grid->columnCount(), 2);
  EXPECT_EQ(grid->RowCount(), 2);
  EXPECT_EQ(grid->columnWidth(0), 98);
  EXPECT_EQ(grid->columnWidth(1), 98);
  EXPECT_EQ(grid->rowHeight(0), 16);
  EXPECT_EQ(grid->rowHeight(1), 16);
  EXPECT_EQ(grid->Cells(0, 0), "Name");
  EXPECT_EQ(grid->Cells(1, 0), "MAC Address");
  EXPECT_EQ(grid->Cells(0, 1), "");
  EXPECT_EQ(grid->Cells(1, 1), "");
  EXPECT_EQ(grid->Row(), 1);
}

// Row 2 gets an address shaped like the simulated modules', row 1 the text WidestMac gives for the
// font row 2 is drawn with; both must fit the column untouched.
TEST_F(LayoutTest, DiscoveryListShowsWholeMacAddresses) {
  TStringGrid& grid = *Form->UdpSearchStringGrid;
  grid.SetRowCount(3);
  grid.SetCell(1, 2, "02:54:4C:01:A0:00");  // the simulated modules'
  grid.SetCell(1, 1, WidestMac(DrawnFont(grid, 2, 1)));
  EXPECT_EQ(DrawnFont(grid, 0, 1), Form->font());  // the header keeps the window's font
  const int width = grid.columnWidth(1);
  // The item view keeps the focus frame's margin and one pixel clear on each side of the text.
  const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
  std::vector<QImage> shown;
  for (int row = 0; row < 3; ++row) {
    const QString text = grid.Cells(1, row);
    SCOPED_TRACE(text.toStdString());
    const QFontMetricsF metrics(DrawnFont(grid, row, 1));
    EXPECT_LE(std::ceil(metrics.horizontalAdvance(text)) + 2 * margin, width);
    // width - 1 leaves out the last pixel column, which is the grid line between columns.
    shown.push_back(CellPixels(grid, row, 1, width - 1));  // up to the line between columns
  }

  // The same cells with room to spare: what the text looks like when nothing cuts it.
  grid.resize(grid.width() + 400, grid.height());
  grid.setColumnWidth(1, width + 300);
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(grid.Cells(1, row).toStdString());
    const QImage whole = CellPixels(grid, row, 1, width + 300 - 1);
    // If the narrow capture equals the left part of the wide one, the narrow cell neither clipped
    // the text nor replaced it with an ellipsis.
    EXPECT_TRUE(whole.copy(0, 0, width - 1, whole.height()) == shown[row]) << "cut or elided";
    // Nothing of the text beyond the narrow cell's text area: every line is one colour there.
    bool clear = true;
    // From the narrow cell's text-area edge to the right edge, each pixel line must match its own
    // rightmost pixel, meaning only background is drawn there.
    for (int y = 0; y < whole.height(); ++y)
      for (int x = width - margin; x < whole.width(); ++x)
        clear = clear && whole.pixel(x, y) == whole.pixel(whole.width() - 1, y);
    EXPECT_TRUE(clear);
  }
}

TEST_F(LayoutTest, ModeGroupsSelectedWithoutRunningTheirHandlers) {
  // Expected captions of the four mode buttons, in index order, for both channel groups.
  const QStringList items = {"PO", "PF", "NO", "NC"};
  for (TRadioGroup* group : {Form->ChannelRadioGroup1, Form->ChannelRadioGroup2}) {
    ASSERT_EQ(group->Count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(group->Button(i)->text(), items[i]);
  }
  EXPECT_EQ(Form->ChannelRadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(Form->ChannelRadioGroup2->ItemIndex(), 3);
  // Channel 2 shows NC, yet keeps the power-on controller of the start.
  EXPECT_NE(dynamic_cast<TPowerOnRelay*>(Form->Relay(0)), nullptr);
  EXPECT_NE(dynamic_cast<TPowerOnRelay*>(Form->Relay(1)), nullptr);
  EXPECT_EQ(Form->Relay(0)->Channel(), 0);
  EXPECT_EQ(Form->Relay(1)->Channel(), 1);
  EXPECT_TRUE(Form.Fake->Posts().empty());
  EXPECT_TRUE(Form.Fake->TakeTimerCalls().empty());
}

TEST_F(LayoutTest, PicturesAndGlyph) {
  // Each status picture must match the named transparent bitmap pixel for pixel; the connect
  // button's icon is compared with the OPEN glyph at 18 by 18.
  EXPECT_EQ(Pixels(Form->StatusImage1->pixmap()), Pixels(TransparentBitmap("POWER")));
  EXPECT_EQ(Pixels(Form->StatusImage2->pixmap()), Pixels(TransparentBitmap("SWITCH_ON")));
  EXPECT_EQ(Form->StatusImage1->pixmap().size(), QSize(54, 44));
  const QIcon icon = Form->ConnectDisconnectBitBtn->icon();
  EXPECT_FALSE(icon.isNull());
  EXPECT_EQ(Form->ConnectDisconnectBitBtn->iconSize(), QSize(18, 18));
  EXPECT_EQ(Pixels(icon.pixmap(18, 18)), Pixels(GlyphIcon("OPEN").pixmap(18, 18)));
}

TEST_F(LayoutTest, StatusBarHoldsOnePanelOfText) {
  // The status bar must show this text exactly, spacing included, through StatusText and through
  // its only label.
  EXPECT_EQ(Form->StatusText(), "Not  connected");
  EXPECT_FALSE(Form->StatusBar->isSizeGripEnabled());
  const QList<QLabel*> panels = Form->StatusBar->findChildren<QLabel*>();
  // Exactly one label child, so SetStatusText below has to change that label rather than add
  // another panel.
  ASSERT_EQ(panels.size(), 1);
  EXPECT_EQ(panels[0]->text(), "Not  connected");
  Form->SetStatusText("Connecting...");
  EXPECT_EQ(Form->StatusText(), "Connecting...");
  EXPECT_EQ(panels[0]->text(), "Connecting...");
  EXPECT_EQ(Form->StatusBar->geometry(), QRect(8, 510, 297, 19));
}

TEST_F(LayoutTest, ButtonsReachTheirHandlers) {
  Form->UdpAddressEdit->setText("10.0.0.7");
  Form->SearchButton->click();
  // The search handler clears the address field, which proves the click reached it.
  EXPECT_EQ(Form->UdpAddressEdit->text(), "");

  // Operator's choice of a mode re-creates the channel's controller.
  Form->ChannelRadioGroup1->Button(1)->click();
  EXPECT_EQ(Form->ChannelRadioGroup1->ItemIndex(), 1);
  EXPECT_NE(dynamic_cast<TPowerOffRelay*>(Form->Relay(0)), nullptr);
}

TEST_F(LayoutTest, AnExceptionInAHandlerIsShownOnceAndTheProgramGoesOn) {
  Form->AddressEdit->setText("127.0.0.1");
  // A port that is no integer makes the connect handler throw; the test expects one box with the
  // conversion message and the button still enabled afterwards.
  Form->PortEdit->setText("abc");
  Form->ConnectDisconnectBitBtn->click();
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "'abc' is not a valid integer value");
  EXPECT_TRUE(Form->ConnectDisconnectBitBtn->isEnabled());
}

// Sends Return to the name field; true when the key reached the edit (which then reports it).
bool EnterReachesTheEdit(QLineEdit* edit) {
  int reached = 0;
  // Counts returnPressed emissions; the edit reports Return only when the key is left to it.
  const auto connection =
      QObject::connect(edit, &QLineEdit::returnPressed, edit, [&reached] { ++reached; });
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  // sendEvent delivers the key synchronously, so reached holds its final value when sendEvent
  // returns.
  QApplication::sendEvent(edit, &key);
  // The lambda holds a reference to the local counter, so the connection must not outlive this
  // function.
  QObject::disconnect(connection);
  return reached == 1;
}

TEST_F(LayoutTest, EnterInTheNameFieldStoresTheNameAndIsSwallowed) {
  Form->NameEdit->setText("Lab");
  // With no module chosen the form leaves Return to the edit and writes no settings file.
  EXPECT_TRUE(EnterReachesTheEdit(Form->NameEdit));  // no module chosen: left to the edit
  EXPECT_FALSE(std::filesystem::exists(Form->IniPath()));

  Form->UdpSearchStringGrid->SetCell(1, 1, "00-1A-2B-3C-4D-5E");
  Form->UdpAddressEdit->setText("10.0.0.7");
  // With a MAC in row 1 and a search address set, the form takes the key itself, puts the name in
  // that row's first column and writes Name=Lab to the settings file, with no box.
  EXPECT_FALSE(EnterReachesTheEdit(Form->NameEdit));
  EXPECT_EQ(Form->UdpSearchStringGrid->Cells(0, 1), "Lab");
  EXPECT_NE(ReadFile(Form->IniPath()).find("Name=Lab"), std::string::npos);
  EXPECT_TRUE(TMessageBoxCapture::Take().empty());
}

TEST_F(LayoutTest, EnterWhoseNameCannotBeStoredShowsTheErrorAndIsSwallowed) {
  // A folder at the settings path makes writing the file fail, which must give one box naming the
  // path and leave the grid's name cell empty.
  std::filesystem::create_directory(Form->IniPath());  // nothing can replace a folder
  Form->UdpSearchStringGrid->SetCell(1, 1, "00-1A-2B-3C-4D-5E");
  Form->UdpAddressEdit->setText("10.0.0.7");
  Form->NameEdit->setText("Lab");
  EXPECT_FALSE(EnterReachesTheEdit(Form->NameEdit));
  const auto boxes = TMessageBoxCapture::Take();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "Unable to write to " + Form->IniPath());
  EXPECT_EQ(Form->UdpSearchStringGrid->Cells(0, 1), "");
}

// Life cycle.

TEST(LifeCycleTest, FilesBesideTheExecutable) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("v1.7"));
  // Settings and log lie beside the executable: a trailing .exe is dropped, other dots are kept,
  // and a dot in a folder name is not taken for an extension.
  const std::pair<std::string, std::string> cases[] = {
      {"twinlink-control", "twinlink-control"},
      {"twinlink.exe", "twinlink"},
      {"a.b.exe", "a.b"},
      {"v1.7/twinlink", "v1.7/twinlink"},
  };
  for (const auto& [exe, base] : cases) {
    SCOPED_TRACE(exe);
    TMainFormOptions options;
    options.ExePath = dir.File(exe);
    // A fake window and no worker, so building the form needs no display and binds no socket.
    options.WindowFactory = [](TMainForm&) { return std::make_unique<TFakeWindow>(); };
    options.WorkerFactory = [](TWindowPort*) { return std::unique_ptr<TUdpSetup>(); };
    TMainForm form(std::move(options));
    EXPECT_EQ(form.IniPath(), dir.File(base + ".ini"));
    EXPECT_EQ(form.LogPath(), dir.File(base + ".log"));
    EXPECT_TRUE(std::filesystem::exists(form.LogPath()));
    EXPECT_FALSE(std::filesystem::exists(form.IniPath()));  // created by the first write only
  }
}

TEST(LifeCycleTest, MissingLogIsCreatedEmptyAndItsFirstLineIsTheFirstEvent) {
  TFormHarness form(TPort::Fake);
  // The form's construction sets the global EventLog that the next lines log through.
  ASSERT_EQ(EventLog != nullptr, true);
  EXPECT_EQ(ReadFile(form->LogPath()), "");
  EventLog->Log("first", llInfo);
  const auto lines = Lines(form->LogPath());
  ASSERT_EQ(lines.size(), 1u);
  // Each log line starts with a level tag and ends with the address and the text of the event.
  EXPECT_EQ(lines[0].substr(0, 5), "(II) ");
  EXPECT_TRUE(EndsWith(lines[0], " 0.0.0.0: first"));
}

TEST(LifeCycleTest, ExistingLogIsAppendedTo) {
  TTempDir dir;
  // The old content's last line has no line end; the new entry must still begin right after it.
  const std::string old = "(II) 10:00:00 0.0.0.0: old\r\nno line end";
  WriteFile(dir.File("twinlink-control.log"), old);
  TMainFormOptions options;
  options.ExePath = dir.File("twinlink-control");
  options.WindowFactory = [](TMainForm&) { return std::make_unique<TFakeWindow>(); };
  options.WorkerFactory = [](TWindowPort*) { return std::unique_ptr<TUdpSetup>(); };
  {
    TMainForm form(std::move(options));
    EventLog->Log("new", llInfo);
  }
  const std::string content = ReadFile(dir.File("twinlink-control.log"));
  ASSERT_EQ(content.substr(0, old.size()), old);
  EXPECT_EQ(content.substr(old.size(), 5), "(II) ");
  EXPECT_TRUE(EndsWith(content, " 0.0.0.0: new\r\n"));
}

TEST(LifeCycleTest, LogHeldByARunningInstanceCannotBeOpened) {
  TFormHarness first(TPort::Fake);
  const std::string path = first->LogPath();
  try {
    // A second read-write open of a log held by the running form must throw EFOpenError naming the
    // path.
    TLogger second(path, TLogOpenMode::fmOpenReadWrite);
    FAIL() << "a second open succeeded";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + path);
  }
}

TEST(LifeCycleTest, SecondWindowOnTheSameLogFailsAndCleansUp) {
  TFormHarness first(TPort::Fake);
  TLogger* const firstLog = EventLog;
  const bool withWorker = InPrivateNetwork();  // the real worker binds a UDP socket
  const int threadsBefore = ThreadCount();
  bool workerMade = false;
  TMainFormOptions options;
  // Strips the 4 characters of ".log", so the second form's executable path leads to the very log
  // the first form holds.
  options.ExePath = first->LogPath().substr(0, first->LogPath().size() - 4);
  options.WindowFactory = [](TMainForm&) { return std::make_unique<TFakeWindow>(); };
  options.WorkerFactory = [&](TWindowPort* window) {
    workerMade = true;
    return withWorker ? std::make_unique<TUdpSetup>(window) : std::unique_ptr<TUdpSetup>();
  };
  try {
    TMainForm second(std::move(options));
    FAIL() << "the second window was built";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open file " + first->LogPath());
  }
  // The worker is made before the log fails to open; the thread count then shows it was stopped
  // and joined, and the first form's log stays the global one and keeps working.
  EXPECT_TRUE(workerMade);
  EXPECT_EQ(ThreadCount(), threadsBefore);  // the worker was stopped and joined
  EXPECT_EQ(EventLog, firstLog);
  EventLog->Log("still here", llInfo);
  EXPECT_TRUE(EndsWith(ReadFile(first->LogPath()), "still here\r\n"));
}

struct TCloseCase {
  // Seconds each channel's reset is counted down to, 0 for no reset; Refused says whether close
  // must be refused.
  int8_t Reset1;
  int8_t Reset2;
  bool Refused;
};

TEST(LifeCycleTest, CloseIsRefusedWhileAChannelIsInItsReset) {
  const TCloseCase cases[] = {
      {0, 0, false},
      {5, 0, true},
      {0, 1, true},
      {30, 30, true},
  };
  // A running reset, counted down by the clock to the seconds asked for; 0: none started.
  const auto resetAt = [](TCustomRelay* relay, int8_t seconds) {
    // StartReset, then CountDown until ResetSeconds is at or below the asked value; for 5, the
    // counter ends at 5.
    if (seconds == 0) return;
    relay->StartReset();
    while (relay->ResetSeconds() > seconds) relay->CountDown();
  };
  for (const TCloseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Reset1) << ", " << int(c.Reset2));
    TFormHarness form(TPort::Fake);
    TMessageBoxCapture::Take();
    resetAt(form->Relay(0), c.Reset1);
    resetAt(form->Relay(1), c.Reset2);
    // Counted after the resets start, so the resets' own log lines are left out of the comparison
    // below.
    const size_t before = Lines(form->LogPath()).size();  // the resets' own lines
    // Two attempts, each of which must be refused with exactly one warning box and one warning
    // line in the log.
    for (int attempt = 0; attempt < 2 && c.Refused; ++attempt) {
      EXPECT_FALSE(form->close());
      const auto boxes = TMessageBoxCapture::Take();
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].Text, kResetWarning);
      EXPECT_EQ(boxes[0].Caption, "Warning");
      EXPECT_EQ(boxes[0].Type, TMsgDlgType::mtWarning);
    }
    const auto all = Lines(form->LogPath());
    const std::vector<std::string> lines(all.begin() + before, all.end());
    EXPECT_EQ(lines.size(), c.Refused ? 2u : 0u);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.substr(0, 5), "(WW) ");
      EXPECT_TRUE(EndsWith(line, " 0.0.0.0: " + kResetWarning));
    }
    // Accepted as soon as both counters are back to 0.
    for (int channel = 0; channel < 2; ++channel)
      while (form->Relay(channel)->CountDown()) {
      }
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(TMessageBoxCapture::Take().empty());
    // The accepted close adds no line to the log.
    EXPECT_EQ(Lines(form->LogPath()).size(), before + (c.Refused ? 2u : 0u));
  }
}

TEST(LifeCycleTest, CreationStartsASearch) {
  TFormHarness form(TPort::Fake);
  form->UdpAddressEdit->setText("10.0.0.7");
  form->UdpSearchStringGrid->SetRowCount(4);
  // Running FormCreate again starts a search: the address field is cleared and the grid goes back
  // to its header and one empty row.
  form->FormCreate();
  EXPECT_EQ(form->UdpAddressEdit->text(), "");
  EXPECT_EQ(form->UdpSearchStringGrid->RowCount(), 2);
  EXPECT_EQ(form->UdpSearchStringGrid->Cells(1, 0), "MAC Address");
}

TEST(LifeCycleTest, DestroyFreesEverythingOnceAndTheLogLast) {
  // The second argument gives the form a real worker only inside the private network; only then
  // does destroying it end one thread.
  TFormHarness form(TPort::Fake, InPrivateNetwork());
  const int threads = ThreadCount();
  form->FormDestroy();
  EXPECT_EQ(form->Worker(), nullptr);
  EXPECT_EQ(form->Relay(0), nullptr);
  EXPECT_EQ(form->Relay(1), nullptr);
  EXPECT_EQ(EventLog, nullptr);
  if (InPrivateNetwork()) {
    EXPECT_EQ(ThreadCount(), threads - 1);
  }
  // The file is closed: another instance may open it now.
  EXPECT_NO_THROW(TLogger(form->LogPath(), TLogOpenMode::fmOpenReadWrite));
  form->FormDestroy();         // idempotent
  // After the teardown, close meets no reset to guard and EventLog stays null.
  EXPECT_TRUE(form->close());  // nothing left to guard
  EXPECT_EQ(EventLog, nullptr);
}

TEST(LifeCycleTest, RealWindowPortStartsWithTheForm) {
  // With the real port the form has a window and the harness holds no fake, while the log is still
  // created.
  TFormHarness form(TPort::Real);
  ASSERT_NE(form->Window(), nullptr);
  EXPECT_EQ(form.Fake, nullptr);
  EXPECT_NE(EventLog, nullptr);
}

}  // namespace
