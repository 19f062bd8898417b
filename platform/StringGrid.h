// A grid of text cells with one fixed header row, whole-row selection and no editing, addressed
// as Cells(column, row). Row 0 is the header and can't be selected; Row is the selected row.
// OnClick runs when a row is clicked or the selection moves by keyboard; OnDblClick on a double
// click. Setting Row or the row count from code runs no handler. Text too wide for its cell is
// cut at the cell's edge, not elided; the rows below the header may have a font of their own.
#pragma once

#include <QTableWidget>
#include <functional>
#include <optional>

class TStringGrid : public QTableWidget {
  Q_OBJECT
 public:
  TStringGrid(int columns, int defaultColumnWidth, int defaultRowHeight, QWidget* parent);

  QString Cells(int column, int row) const;
  void SetCell(int column, int row, const QString& text);
  int RowCount() const { return rowCount(); }
  void SetRowCount(int rows);  // keeps at least the header and one row
  void ClearRow(int row);
  int Row() const { return FRow; }
  void SetRow(int row);
  void SetCellFont(const QFont& font);  // the rows below the header, also those added later
  int TextRoom(int column) const;       // pixels for a cell's text, between its margins

  std::function<void()> OnClick;
  std::function<void()> OnDblClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  void MakeHeaderItems();
  void FollowCurrent(int row);

  int FRow = 1;
  std::optional<QFont> FCellFont;
};

// A MAC address of the font's widest hex digit ("DD:DD:DD:DD:DD:DD" if D is the widest): the
// widest address a list of modules has to show.
QString WidestMac(const QFont& font);
