/*
 * Exercises TStringGrid, a table whose row 0 is a fixed header. The fixture writes the two header
 * cells, grows the grid to five rows, fills column 1 of rows 1 to 3 and shows it. Mouse and Key
 * send synthetic events so the tests can check several things: clicks and keyboard moves select a
 * body row and run OnClick; the header can never be selected, edited or moved to; SetRow and
 * SetRowCount change the row without running a handler; and the cell font applies only to rows
 * below the header.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/StringGrid.h"

namespace {

class StringGrid : public testing::Test {
 protected:
  StringGrid() {
    Grid.OnClick = [this] {
      ++Clicks;
      ClickedRow = Grid.Row();
    };
    Grid.OnDblClick = [this] { ++DoubleClicks; };
    Grid.resize(200, 200);
    // SetCell and Cells take the column first, then the row.
    Grid.SetCell(0, 0, "Name");
    Grid.SetCell(1, 0, "MAC Address");
    Grid.SetRowCount(5);
    for (int row = 1; row < 4; ++row) Grid.SetCell(1, row, QString("00-00-00-00-00-0%1").arg(row));
    Grid.show();
  }

  void Mouse(QEvent::Type type, int row) {
    // Aims at the centre of the row's column-1 cell and sends the event to the viewport, where the
    // view takes mouse input.
    const QPoint at = Grid.visualRect(Grid.model()->index(row, 1)).center();
    QMouseEvent event(type, at, Grid.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(Grid.viewport(), &event);
  }
  void Click(int row) {
    Mouse(QEvent::MouseButtonPress, row);
    Mouse(QEvent::MouseButtonRelease, row);
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(&Grid, &event);
  }

  // The 64 and 16 reappear as the column width and row height checked in ShapeAndCells.
  TStringGrid Grid{2, 64, 16, nullptr};
  int Clicks = 0;
  int DoubleClicks = 0;
  int ClickedRow = -1;
};

TEST_F(StringGrid, ShapeAndCells) {
  EXPECT_EQ(Grid.columnCount(), 2);
  EXPECT_EQ(Grid.RowCount(), 5);
  // The current row starts at 1, the first row under the header.
  EXPECT_EQ(Grid.Row(), 1);
  EXPECT_FALSE(Grid.horizontalHeader()->isVisible());
  EXPECT_FALSE(Grid.verticalHeader()->isVisible());
  EXPECT_EQ(Grid.rowHeight(3), 16);
  EXPECT_EQ(Grid.columnWidth(1), 64);
  EXPECT_EQ(Grid.Cells(1, 0), "MAC Address");
  EXPECT_EQ(Grid.Cells(0, 2), "");   // never set
  // Reading outside the grid gives an empty string instead of failing.
  EXPECT_EQ(Grid.Cells(5, 99), "");  // outside the grid
  Grid.SetCell(0, 2,
               QString::fromStdString("K\xC3\xBC"
                                      "che"));
  // Non-ASCII bytes passed in through fromStdString come back byte for byte.
  EXPECT_EQ(Grid.Cells(0, 2).toStdString(),
            "K\xC3\xBC"
            "che");
  // ClearRow empties only its own row; the header cell is checked to stay.
  Grid.ClearRow(2);
  EXPECT_EQ(Grid.Cells(0, 2), "");
  EXPECT_EQ(Grid.Cells(1, 2), "");
  EXPECT_EQ(Grid.Cells(1, 0), "MAC Address");
}

TEST_F(StringGrid, CellFontForTheRowsBelowTheHeaderAndNoElision) {
  EXPECT_EQ(Grid.textElideMode(), Qt::ElideNone);
  QFont font = Grid.font();
  font.setPixelSize(7);
  Grid.SetCellFont(font);
  Grid.SetRowCount(6);
  Grid.SetCell(0, 5, "added later");
  const struct {
    int Column, Row;
    bool Own;
  } cells[] = {{0, 0, false}, {1, 0, false}, {1, 1, true}, {1, 3, true}, {0, 5, true}};
  for (const auto& cell : cells) {
    SCOPED_TRACE(testing::Message() << cell.Column << ", " << cell.Row);
    const QVariant own = Grid.model()->index(cell.Row, cell.Column).data(Qt::FontRole);
    EXPECT_EQ(own.isValid(), cell.Own);
    EXPECT_EQ(own.value<QFont>(), cell.Own ? font : QFont());
  }
}

TEST_F(StringGrid, RowCountKeepsHeaderAndOneRow) {
  // Asking for 0, 1 or 2 rows each leaves two: the header and one body row. The current row
  // returns to 1, and none of this counts as a click.
  for (int asked : {0, 1, 2}) {
    Grid.SetRowCount(asked);
    EXPECT_EQ(Grid.RowCount(), 2) << asked;
    EXPECT_EQ(Grid.Cells(1, 0), "MAC Address");
    EXPECT_EQ(Grid.Row(), 1);
  }
  Grid.SetRowCount(3);
  EXPECT_EQ(Grid.RowCount(), 3);
  EXPECT_EQ(Clicks, 0);
}

TEST_F(StringGrid, HeaderRowCannotBeSelectedOrEdited) {
  for (int column = 0; column < 2; ++column) {
    const Qt::ItemFlags flags = Grid.item(0, column)->flags();
    EXPECT_FALSE(flags & Qt::ItemIsSelectable);
    EXPECT_FALSE(flags & Qt::ItemIsEditable);
  }
  EXPECT_FALSE(Grid.item(1, 1)->flags() & Qt::ItemIsEditable);
  EXPECT_EQ(Grid.editTriggers(), QAbstractItemView::NoEditTriggers);
  // A click on the header changes nothing: the row stays 1, no click is counted and row 0 stays
  // unselected.
  Click(0);
  EXPECT_EQ(Grid.Row(), 1);
  EXPECT_EQ(Clicks, 0);
  EXPECT_FALSE(Grid.selectionModel()->isRowSelected(0, QModelIndex()));
}

TEST_F(StringGrid, ClickSelectsTheRowAndClicks) {
  Click(3);
  EXPECT_EQ(Grid.Row(), 3);
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(ClickedRow, 3);
  EXPECT_TRUE(Grid.selectionModel()->isRowSelected(3, QModelIndex()));
  // Unlike the radio group, clicking the current row again still runs OnClick.
  Click(3);  // the same row again is still a click
  EXPECT_EQ(Clicks, 2);
}

TEST_F(StringGrid, KeyboardMovesTheRowAndClicks) {
  Key(Qt::Key_Down);
  EXPECT_EQ(Grid.Row(), 2);
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(ClickedRow, 2);
  Key(Qt::Key_Up);
  EXPECT_EQ(Grid.Row(), 1);
  EXPECT_EQ(Clicks, 2);
  Key(Qt::Key_Up);  // the header is not a row to move to
  EXPECT_EQ(Grid.Row(), 1);
  EXPECT_EQ(Clicks, 2);
  Key(Qt::Key_End, Qt::ControlModifier);
  // Ctrl+End goes to row 4, the last of five.
  EXPECT_EQ(Grid.Row(), 4);
  EXPECT_EQ(Clicks, 3);
  Key(Qt::Key_Home, Qt::ControlModifier);  // to the first row, not the header
  EXPECT_EQ(Grid.Row(), 1);
  EXPECT_EQ(Clicks, 4);
  EXPECT_FALSE(Grid.selectionModel()->isRowSelected(0, QModelIndex()));
}

TEST_F(StringGrid, DoubleClickRunsOnDblClick) {
  Mouse(QEvent::MouseButtonPress, 2);
  Mouse(QEvent::MouseButtonRelease, 2);
  // The double-click sequence: only the first press counts as a click, and the double press runs
  // OnDblClick once.
  Mouse(QEvent::MouseButtonDblClick, 2);
  Mouse(QEvent::MouseButtonRelease, 2);
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(DoubleClicks, 1);
  EXPECT_EQ(Grid.Row(), 2);
}

TEST_F(StringGrid, SetRowRunsNoHandler) {
  Grid.SetRow(3);
  EXPECT_EQ(Grid.Row(), 3);
  EXPECT_EQ(Grid.currentRow(), 3);
  EXPECT_EQ(Clicks, 0);
  Grid.SetRowCount(2);
  // Shrinking to two rows moves the current row 3 back to 1.
  EXPECT_EQ(Grid.Row(), 1);
}

}  // namespace
