/*
 * Maps the (column, row) numbering, in which a fixed header counts as row 0, onto the table's own
 * rows, which start below it. Access checks its bounds, then goes to the horizontal header item or
 * through ViewRow() to a table item. A cell is null until written, a plain item with its text, or
 * a keyed item that calls a function when read; the item type tells the last two apart. Insert,
 * delete, exchange and sort move whole items, so a key travels with its row.
 */
#include "app/stringgrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <vector>

namespace {

// A cell whose text is looked up by its key when read.
class KeyedItem : public QTableWidgetItem {
 public:
  // UserType is the mark that CellKey and CopyCell test before they treat an item as keyed, so no
  // other kind of item in the grid may carry it.
  KeyedItem(int key, StringGrid::KeyText text_of)
      : QTableWidgetItem(UserType), key_(key), text_of_(std::move(text_of)) {}
  int Key() const { return key_; }

  QVariant data(int role) const override {
    // text() reads the display role, so Cell() and the sort keys get the looked-up text through
    // here. Nothing is cached.
    if (key_ >= 0 && (role == Qt::DisplayRole || role == Qt::EditRole)) return text_of_(key_);
    return QTableWidgetItem::data(role);
  }
  void setData(int role, const QVariant& value) override {
    // The type stays UserType, but with key -1 CellKey answers as for a text cell and data() falls
    // back to the stored text.
    if (role == Qt::DisplayRole || role == Qt::EditRole) key_ = -1;  // a text replaces the key
    QTableWidgetItem::setData(role, value);
  }
  // QTableWidgetItem's copy leaves out the item's type, by which CellKey knows
  // a keyed cell: the copy is made with it, then given the other roles.
  QTableWidgetItem* clone() const override {
    auto* copy = new KeyedItem(key_, text_of_);
    // Once a text has replaced the key, that text lives in the base item's roles, and this
    // assignment is what carries it into the copy.
    static_cast<QTableWidgetItem&>(*copy) = *this;
    return copy;
  }

 private:
  int key_;
  StringGrid::KeyText text_of_;
};

}  // namespace

StringGrid::StringGrid(int col_count, int row_count, bool fixed_header_row, QWidget* parent)
    : QTableWidget(parent), fixed_header_row_(fixed_header_row) {
  setColumnCount(col_count);
  // Every column needs a header item, since Cell and SetCell use it without a null test.
  for (int c = 0; c < col_count; ++c) setHorizontalHeaderItem(c, new QTableWidgetItem());
  SetRowCount(row_count);
  horizontalHeader()->setVisible(fixed_header_row);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  setWordWrap(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
}

void StringGrid::keyPressEvent(QKeyEvent* event) {
  const int before = Row();
  // The table moves to the first or last row only with Ctrl held, so a plain Home or End is passed
  // on as a copy with Ctrl added.
  const bool home_or_end = event->key() == Qt::Key_Home || event->key() == Qt::Key_End;
  if (home_or_end && !(event->modifiers() & Qt::ControlModifier)) {
    // Home and End go to the first and the last row, not along the current one.
    QKeyEvent to_row(event->type(), event->key(), event->modifiers() | Qt::ControlModifier,
                     event->text(), event->isAutoRepeat(), ushort(event->count()));
    QTableWidget::keyPressEvent(&to_row);
    // The base class marks the copy; Qt looks at the original to decide whether the parent gets
    // the key too.
    event->setAccepted(to_row.isAccepted());
  } else {
    QTableWidget::keyPressEvent(event);
  }
  // Comparing rows rather than keys keeps Left, Right, or Down on the last row from emitting.
  if (Row() != before) emit RowChangedByKey();
}

void StringGrid::SetRowCount(int rows) {
  // With a header, 0 maps to -1 and is raised to 0, so RowCount() never falls below FixedRows().
  setRowCount(std::max(0, ViewRow(rows)));
}

void StringGrid::SetDataRows(const std::vector<QStringList>& rows) {
  // Dropping all data rows first clears the old cells; otherwise a short new row would leave old
  // texts in its remaining columns.
  SetRowCount(FixedRows());
  SetRowCount(FixedRows() + int(rows.size()) + 1);
  for (size_t i = 0; i < rows.size(); ++i) {
    for (int c = 0; c < int(rows[i].size()); ++c) SetCell(c, FixedRows() + int(i), rows[i][c]);
  }
}

QString StringGrid::Cell(int col, int row) const {
  if (col < 0 || col >= columnCount()) return QString();
  if (row < FixedRows()) {
    if (row < 0) return QString();
    return horizontalHeaderItem(col)->text();
  }
  // No upper test on the row is needed: item() gives null past the end, as for a cell never
  // written.
  const QTableWidgetItem* cell = item(ViewRow(row), col);
  return cell ? cell->text() : QString();
}

void StringGrid::SetCell(int col, int row, const QString& text) {
  if (col < 0 || col >= columnCount() || row < 0 || row >= RowCount()) return;
  if (row < FixedRows()) {
    horizontalHeaderItem(col)->setText(text);
    return;
  }
  QTableWidgetItem* cell = item(ViewRow(row), col);
  if (cell) {
    // On a keyed cell this goes through KeyedItem::setData, which drops the key.
    cell->setText(text);
  } else {
    setItem(ViewRow(row), col, new QTableWidgetItem(text));
  }
}

void StringGrid::SetCellKey(int col, int row, int key, const KeyText& text_of) {
  if (col < 0 || col >= columnCount() || row < FixedRows() || row >= RowCount()) return;
  setItem(ViewRow(row), col, new KeyedItem(key, text_of));
}

int StringGrid::CellKey(int col, int row) const {
  if (col < 0 || col >= columnCount() || row < FixedRows() || row >= RowCount()) return -1;
  const QTableWidgetItem* cell = item(ViewRow(row), col);
  return cell && cell->type() == QTableWidgetItem::UserType
             ? static_cast<const KeyedItem*>(cell)->Key()
             : -1;
}

void StringGrid::CopyCell(int col, int row, const StringGrid& from, int from_col, int from_row) {
  if (col < 0 || col >= columnCount() || row < FixedRows() || row >= RowCount()) return;
  // Header cells and positions outside the source leave this null and are copied as text, empty if
  // there is none.
  const QTableWidgetItem* cell = from_row >= from.FixedRows() && from_col >= 0
                                     ? from.item(from.ViewRow(from_row), from_col)
                                     : nullptr;
  if (cell && cell->type() == QTableWidgetItem::UserType) {
    setItem(ViewRow(row), col, cell->clone());
  } else {
    SetCell(col, row, from.Cell(from_col, from_row));
  }
}

void StringGrid::ClearRow(int row) {
  if (row < FixedRows() || row >= RowCount()) return;
  // takeItem hands over ownership, hence the delete. The row itself stays.
  for (int c = 0; c < columnCount(); ++c) delete takeItem(ViewRow(row), c);
}

void StringGrid::InsertRow(int row) {
  // A row equal to RowCount() is allowed and appends.
  if (row < FixedRows() || row > RowCount()) return;
  insertRow(ViewRow(row));
}

void StringGrid::DeleteRow(int row) {
  if (row < FixedRows() || row >= RowCount()) return;
  removeRow(ViewRow(row));
}

void StringGrid::ExchangeRows(int a, int b) {
  if (a == b || a < FixedRows() || b < FixedRows() || a >= RowCount() || b >= RowCount()) return;
  for (int c = 0; c < columnCount(); ++c) {
    // Both items leave the table before either goes back, because setItem deletes whatever it
    // replaces.
    QTableWidgetItem* first = takeItem(ViewRow(a), c);
    QTableWidgetItem* second = takeItem(ViewRow(b), c);
    if (second) setItem(ViewRow(a), c, second);
    if (first) setItem(ViewRow(b), c, first);
  }
}

int StringGrid::Row() const {
  const int r = currentRow();
  // Adding the header to -1 would give 0, the header's own number.
  return r < 0 ? -1 : r + FixedRows();
}

void StringGrid::SetRow(int row) {
  if (row < FixedRows() || row >= RowCount()) return;
  setCurrentCell(ViewRow(row), std::max(0, currentColumn()));
}

void StringGrid::SortRows(int col, bool descending, const Less& less) {
  if (col < 0 || col >= columnCount()) return;
  const Less by_text = [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  };
  const Less& order = less ? less : by_text;

  // Take the rows out, sort them, and put them back.
  const int rows = rowCount();
  const int cols = columnCount();
  std::vector<std::vector<QTableWidgetItem*>> taken(rows, std::vector<QTableWidgetItem*>(cols));
  std::vector<QString> keys(rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) taken[r][c] = takeItem(r, c);
    // Keys are read once here, so a keyed cell is looked up once per row and not at each
    // comparison.
    keys[r] = taken[r][col] ? taken[r][col]->text() : QString();
  }
  std::vector<int> index(rows);
  for (int r = 0; r < rows; ++r) index[r] = r;
  // Descending swaps the arguments instead of reversing the result, which would also reverse ties.
  // Keys "1", "3", "10", "2", "" sorted descending as text give index 1, 3, 2, 0, 4.
  std::stable_sort(index.begin(), index.end(), [&](int a, int b) {
    return descending ? order(keys[b], keys[a]) : order(keys[a], keys[b]);
  });
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (taken[index[r]][c]) setItem(r, c, taken[index[r]][c]);
    }
  }
}
