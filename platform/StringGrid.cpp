/*
 * A QTableWidget whose row 0 holds enabled but unselectable items, which TGridDelegate paints as a
 * header. Mouse presses on row 0 are ignored, and keyboard moves onto it are sent to row 1. FRow
 * follows the current row below the header through currentCellChanged. The mouse and key handlers
 * check FRow, or the current row, after the base handler to decide whether OnClick runs. Rows set
 * from code go through setCurrentCell, which updates FRow and calls no handler.
 */
#include "platform/StringGrid.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

constexpr Qt::ItemFlags kHeaderFlags = Qt::ItemIsEnabled;
constexpr Qt::ItemFlags kCellFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;

// Paints the header row in the button face with a frame around it, and lines only between
// the columns below it, as the list looked on the original system.
class TGridDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QPalette& palette = option.palette;
    if (index.row() == 0) {
      painter->fillRect(option.rect, palette.button());
      QStyleOptionViewItem header(option);
      // The header shows no selection or focus highlight, even when it is current.
      header.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
      header.palette.setColor(QPalette::Text, palette.color(QPalette::ButtonText));
      QStyledItemDelegate::paint(painter, header, index);
      painter->save();
      painter->setPen(palette.color(QPalette::Mid));
      painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
      painter->restore();
      return;
    }
    QStyleOptionViewItem cell(option);
    // Only the focus rectangle is dropped; the selection colours still come from the style.
    cell.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, cell, index);
    painter->save();
    painter->setPen(palette.color(QPalette::Midlight));
    // Only the right edge is drawn, giving lines between columns and none between rows.
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
  }
};

}  // namespace

TStringGrid::TStringGrid(int columns, int defaultColumnWidth, int defaultRowHeight, QWidget* parent)
    : QTableWidget(2, columns, parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  horizontalHeader()->setDefaultSectionSize(defaultColumnWidth);
  verticalHeader()->setMinimumSectionSize(defaultRowHeight);
  verticalHeader()->setDefaultSectionSize(defaultRowHeight);
  // Fixed mode keeps every row at defaultRowHeight.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setTabKeyNavigation(false);
  setItemDelegate(new TGridDelegate(this));
  // Row 0 gets items with kHeaderFlags, which leave out ItemIsSelectable.
  MakeHeaderItems();

  connect(this, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) { FollowCurrent(row); });
  // Makes row 1 current at once, so the view and FRow agree from the start.
  setCurrentCell(FRow, 0);
}

QString TStringGrid::Cells(int column, int row) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell ? cell->text() : QString();
}

void TStringGrid::SetCell(int column, int row, const QString& text) {
  // Out-of-range addresses are ignored and create no item.
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
  if (QTableWidgetItem* cell = item(row, column)) {
    cell->setText(text);
    return;
  }
  auto* cell = new QTableWidgetItem(text);
  cell->setFlags(row == 0 ? kHeaderFlags : kCellFlags);
  // Items made after SetCellFont still get the cell font; header items never do.
  if (row > 0 && FCellFont) cell->setFont(*FCellFont);
  setItem(row, column, cell);
}

void TStringGrid::SetRowCount(int rows) {
  // Never below two rows. If the current row is cut off, FRow moves to the new last row.
  setRowCount(std::max(rows, 2));
  MakeHeaderItems();
  if (FRow >= rowCount()) FRow = rowCount() - 1;
  // currentRow() is -1 when the view lost its current cell, and 0 on the header; either way FRow
  // is made current again.
  if (currentRow() < 1) setCurrentCell(FRow, 0);
}

void TStringGrid::ClearRow(int row) {
  for (int column = 0; column < columnCount(); ++column) {
    // Only existing items are emptied; cells without an item stay without one.
    if (QTableWidgetItem* cell = item(row, column)) cell->setText(QString());
  }
}

void TStringGrid::SetRow(int row) {
  // The header and rows past the end are refused, and Row stays as it was.
  if (row < 1 || row >= rowCount()) return;
  FRow = row;
  // Keeps the current column, or column 0 when there is none.
  setCurrentCell(row, std::max(0, currentColumn()));
}

void TStringGrid::SetCellFont(const QFont& font) {
  FCellFont = font;
  for (int row = 1; row < rowCount(); ++row)
    for (int column = 0; column < columnCount(); ++column)
      if (QTableWidgetItem* cell = item(row, column)) cell->setFont(font);
}

int TStringGrid::TextRoom(int column) const {
  // The item view keeps the focus frame's margin and one pixel clear on each side of the text.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // Example: a margin metric of 2 gives a margin of 3, so a column 100 wide leaves 100 - 2*3 = 94
  // pixels.
  return columnWidth(column) - 2 * margin;
}

void TStringGrid::mousePressEvent(QMouseEvent* e) {
  const QModelIndex hit = indexAt(e->position().toPoint());
  if (!hit.isValid() || hit.row() == 0) return;  // the header row takes no selection
  QTableWidget::mousePressEvent(e);
  // OnClick runs only for the left button and only when the hit row is current after the press. A
  // press on the row that is already current runs it as well.
  if (e->button() == Qt::LeftButton && currentRow() == hit.row()) {
    FRow = hit.row();
    if (OnClick) OnClick();
  }
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  QTableWidget::mouseDoubleClickEvent(e);
  // The hit position is not checked here, so a left double click runs OnDblClick wherever it
  // lands.
  if (e->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

void TStringGrid::keyPressEvent(QKeyEvent* e) {
  const int before = FRow;
  QTableWidget::keyPressEvent(e);
  // FRow changes inside the base handler through currentCellChanged; keys that do not move the row
  // run no handler.
  if (FRow != before && OnClick) OnClick();
}

QModelIndex TStringGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Moves that would land on the header stop at the first row below it.
  const QModelIndex next = QTableWidget::moveCursor(action, modifiers);
  // Example: Up from row 1 would give row 0, so row 1 of the same column is returned instead.
  if (next.isValid() && next.row() == 0) return model()->index(1, next.column());
  return next;
}

void TStringGrid::MakeHeaderItems() {
  for (int column = 0; column < columnCount(); ++column) {
    // Only missing items are made, so existing header text survives SetRowCount.
    if (!item(0, column)) SetCell(column, 0, QString());
  }
}

void TStringGrid::FollowCurrent(int row) {
  // When the current row becomes the header or -1, FRow keeps the last real row.
  if (row >= 1) FRow = row;
}

QString WidestMac(const QFont& font) {
  const QFontMetricsF metrics(font);
  QChar widest = '0';
  for (const QChar digit : QStringLiteral("0123456789ABCDEF"))
    if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widest)) widest = digit;
  // Six pairs of that digit joined by colons, for example "00:00:00:00:00:00" when 0 is widest.
  return QStringList(6, QString(2, widest)).join(':');
}
