// A grid of text cells with one fixed header row, whole-row selection and no editing, addressed
// as Cells(column, row). Row 0 is the header and can't be selected; Row is the selected row.
// OnClick runs when a row is clicked or the selection moves by keyboard; OnDblClick on a double
// click. Setting Row or the row count from code runs no handler.
#pragma once

#include <QTableWidget>
#include <functional>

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
};
