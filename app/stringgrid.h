// A string grid: a table of text cells addressed as (column, row), with an
// optional fixed header row.
//
// Row numbers count the header: with a fixed row, row 0 is the header (shown in
// the horizontal header of the view) and data rows start at 1; without one, row
// 0 is the first data row. RowCount() counts the header too, so a grid "of 2
// rows" with a header has the header and one data row. Cells that were never
// written read as empty text. The user cannot edit cells.
//
// Row() is the current row in the same numbering (-1 when the grid has no data
// row). Clicks on a cell are reported by the cellClicked() signal of
// QTableWidget after the current row has moved to the clicked one; a key that
// moves the current row (arrows, Page Up/Down, Home/End: the first and the
// last row) is reported by RowChangedByKey() after the move. Tab and Shift+Tab leave the grid
// rather than walk its cells.
#pragma once

#include <QString>
#include <QStringList>
#include <QTableWidget>
#include <functional>
#include <vector>

class StringGrid : public QTableWidget {
  Q_OBJECT

 public:
  // Orders two cell texts: true when `a` sorts before `b`.
  using Less = std::function<bool(const QString& a, const QString& b)>;

  StringGrid(int col_count, int row_count, bool fixed_header_row, QWidget* parent = nullptr);

  int ColCount() const { return columnCount(); }
  int RowCount() const { return rowCount() + FixedRows(); }
  void SetRowCount(int rows);  // rows cut off lose their cells; new rows are empty
  int FixedRows() const { return fixed_header_row_ ? 1 : 0; }

  // Makes `rows` the data rows, each a list of cell texts from column 0,
  // followed by one empty row; the earlier data rows go with their cells.
  void SetDataRows(const std::vector<QStringList>& rows);

  QString Cell(int col, int row) const;  // empty outside the grid
  void SetCell(int col, int row, const QString& text);

  // A cell may hold a key in place of its text: reading it gives text_of(key),
  // looked up each time, so that a text held elsewhere is not copied into the
  // grid. The key goes with its row (insert, delete, exchange, sort); SetCell
  // replaces it with a text. CellKey is -1 for a cell that holds a text.
  using KeyText = std::function<QString(int key)>;
  void SetCellKey(int col, int row, int key, const KeyText& text_of);
  int CellKey(int col, int row) const;
  // Copies a cell of `from` as it is held: a key stays a key.
  void CopyCell(int col, int row, const StringGrid& from, int from_col, int from_row);
  void ClearRow(int row);  // empties every cell of a data row

  void InsertRow(int row);  // an empty data row at `row`; the rows below move down
  void DeleteRow(int row);  // a data row; the rows below move up
  void ExchangeRows(int a, int b);

  int Row() const;
  void SetRow(int row);  // makes a data row current
  int Col() const { return currentColumn(); }

  void SetColWidth(int col, int width) { setColumnWidth(col, width); }

  // Sorts the data rows on one column: ascending by `less`, or the reverse of it
  // when `descending`. Rows that compare equal keep their order. Without `less`
  // texts compare case-insensitively, character by character.
  void SortRows(int col, bool descending, const Less& less = Less());

 signals:
  void RowChangedByKey();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int ViewRow(int row) const { return row - FixedRows(); }

  bool fixed_header_row_;
};
