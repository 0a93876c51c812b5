// The string grid's cell and row operations, with and without a header row.
#include "app/stringgrid.h"

#include <QTest>

namespace {

// Column 0 of every row, header included, as one list.
QStringList Column(const StringGrid& g, int col = 0) {
  QStringList out;
  for (int r = 0; r < g.RowCount(); ++r) out << g.Cell(col, r);
  return out;
}

// The row count is set first because SetCell ignores rows past the end. Three texts under a header
// make RowCount() 4; the header text is left alone.
void Fill(StringGrid& g, const QStringList& col0, const QStringList& col1 = {}) {
  g.SetRowCount(g.FixedRows() + col0.size());
  for (int i = 0; i < col0.size(); ++i) {
    g.SetCell(0, g.FixedRows() + i, col0[i]);
    if (i < col1.size()) g.SetCell(1, g.FixedRows() + i, col1[i]);
  }
}

}  // namespace

// QTest runs each private slot as a test, except that rowOperations_data only supplies the rows
// for rowOperations, to which it is tied by name.
class StringGridTest : public QObject {
  Q_OBJECT

 private slots:
  void headerRowIsRowZero();
  void cellsOutsideTheGridAreEmptyAndIgnored();
  void rowOperations_data();
  void rowOperations();
  void shrinkingDropsCells();
  void dataRowsReplaceTheOldOnes();
  void sortDescendingAsText();
  void sortWithOwnOrderKeepsTies();
  void currentRowCountsTheHeader();
  void keyedCellsReadTheirTextWhereItIsHeld();
};

void StringGridTest::headerRowIsRowZero() {
  // The 2 includes the header, so the table underneath has a single row; the checks below compare
  // both numberings.
  StringGrid g(3, 2, true);
  QCOMPARE(g.RowCount(), 2);
  QCOMPARE(g.rowCount(), 1);
  g.SetCell(0, 0, "Titre");
  g.SetCell(0, 1, "premier");
  QCOMPARE(g.Cell(0, 0), QString("Titre"));
  QCOMPARE(g.horizontalHeaderItem(0)->text(), QString("Titre"));
  QCOMPARE(g.item(0, 0)->text(), QString("premier"));
  g.SetRowCount(g.RowCount() + 1);
  QCOMPARE(g.RowCount(), 3);
  QCOMPARE(g.Cell(0, 2), QString());
}

void StringGridTest::cellsOutsideTheGridAreEmptyAndIgnored() {
  StringGrid g(2, 1, false);
  // With one row and no header, {0, 1} lies just past the end, the nearest miss below.
  for (auto [col, row] : {std::pair{-1, 0}, {2, 0}, {0, -1}, {0, 1}, {5, 5}}) {
    g.SetCell(col, row, "x");
    QCOMPARE(g.Cell(col, row), QString());
  }
  // The ignored writes must neither have grown the grid nor landed in a valid cell.
  QCOMPARE(g.RowCount(), 1);
  QCOMPARE(g.Cell(0, 0), QString());
}

void StringGridTest::rowOperations_data() {
  QTest::addColumn<bool>("header");
  QTest::addColumn<QString>("op");
  QTest::addColumn<int>("a");
  // Only exchange uses b; the other operations carry 0 there.
  QTest::addColumn<int>("b");
  QTest::addColumn<QStringList>("expected");  // column 0 after the operation, header included
  // Grids start as A, B, C (under the header "H" when there is one).
  QTest::newRow("insert at top") << false << "insert" << 0 << 0 << QStringList{"", "A", "B", "C"};
  // Row 3 equals RowCount(), which InsertRow takes as an append.
  QTest::newRow("insert at end") << false << "insert" << 3 << 0 << QStringList{"A", "B", "C", ""};
  QTest::newRow("insert under header")
      << true << "insert" << 1 << 0 << QStringList{"H", "", "A", "B", "C"};
  QTest::newRow("insert into header refused")
      << true << "insert" << 0 << 0 << QStringList{"H", "A", "B", "C"};
  QTest::newRow("delete middle") << false << "delete" << 1 << 0 << QStringList{"A", "C"};
  QTest::newRow("delete header refused")
      << true << "delete" << 0 << 0 << QStringList{"H", "A", "B", "C"};
  // The same row 3 that insert accepts is refused here, as there is no row to remove.
  QTest::newRow("delete past end ignored")
      << false << "delete" << 3 << 0 << QStringList{"A", "B", "C"};
  QTest::newRow("exchange") << false << "exchange" << 0 << 2 << QStringList{"C", "B", "A"};
  // Counting the header, 3 is C and 1 is A; giving the larger row first shows that the order of
  // the arguments does not matter.
  QTest::newRow("exchange under header")
      << true << "exchange" << 3 << 1 << QStringList{"H", "C", "B", "A"};
  QTest::newRow("exchange with header refused")
      << true << "exchange" << 0 << 1 << QStringList{"H", "A", "B", "C"};
  QTest::newRow("exchange out of range ignored")
      << false << "exchange" << 1 << 7 << QStringList{"A", "B", "C"};
}

void StringGridTest::rowOperations() {
  QFETCH(bool, header);
  QFETCH(QString, op);
  QFETCH(int, a);
  QFETCH(int, b);
  QFETCH(QStringList, expected);
  StringGrid g(2, 1, header);
  // Written before Fill, so the expected lists also show that resizing the data rows keeps the
  // header.
  if (header) g.SetCell(0, 0, "H");
  Fill(g, {"A", "B", "C"}, {"a", "b", "c"});
  if (op == "insert") g.InsertRow(a);
  if (op == "delete") g.DeleteRow(a);
  if (op == "exchange") g.ExchangeRows(a, b);
  QCOMPARE(Column(g), expected);
  // Column 1 moved with column 0.
  for (int r = g.FixedRows(); r < g.RowCount(); ++r) QCOMPARE(g.Cell(1, r), g.Cell(0, r).toLower());
}

void StringGridTest::shrinkingDropsCells() {
  StringGrid g(2, 1, true);
  Fill(g, {"A", "B", "C"});
  g.SetRowCount(2);
  QCOMPARE(Column(g), (QStringList{"", "A"}));
  // Growing again must bring back empty rows, which shows that B and C were dropped and not just
  // hidden.
  g.SetRowCount(4);
  QCOMPARE(Column(g), (QStringList{"", "A", "", ""}));
  g.SetRowCount(0);
  QCOMPARE(g.RowCount(), 1);  // the header stays
}

// The new rows, then one empty row; nothing of the earlier rows stays, even
// in columns the new rows leave out.
void StringGridTest::dataRowsReplaceTheOldOnes() {
  for (bool header : {true, false}) {
    StringGrid g(2, 1, header);
    Fill(g, {"A", "B", "C"}, {"a", "b", "c"});
    // The second row gives no text for column 1, where "b" stood before, so a leftover would show
    // up there.
    g.SetDataRows({{"X", "x"}, {"Y"}});
    const QStringList head = header ? QStringList{""} : QStringList{};
    QCOMPARE(Column(g), (head + QStringList{"X", "Y", ""}));
    QCOMPARE(Column(g, 1), (head + QStringList{"x", "", ""}));
    // An empty list still leaves the one empty row at the end.
    g.SetDataRows({});
    QCOMPARE(Column(g), (head + QStringList{""}));
  }
}

void StringGridTest::sortDescendingAsText() {
  StringGrid g(3, 1, true);
  g.SetCell(0, 0, "header");
  Fill(g, {"x1", "x2", "x3", "x4", ""});
  // Row numbers include the header, so the counts go beside x1 to x4, and the last data row keeps
  // an unwritten cell in column 2.
  for (auto [row, count] : {std::pair{1, "1"}, {2, "3"}, {3, "10"}, {4, "2"}})
    g.SetCell(2, row, count);
  g.SortRows(2, true);
  // As text: "3" > "2" > "10" > "1" > "" (the empty last row stays last).
  QCOMPARE(Column(g, 2), (QStringList{"", "3", "2", "10", "1", ""}));
  // The titles follow their counts: x2 had 3, x4 had 2, x3 had 10 and x1 had 1. The header takes
  // no part.
  QCOMPARE(Column(g, 0), (QStringList{"header", "x2", "x4", "x3", "x1", ""}));
}

void StringGridTest::sortWithOwnOrderKeepsTies() {
  StringGrid g(3, 1, false);
  Fill(g, {"a", "b", "c", "d", "e"});
  for (auto [row, count] : {std::pair{0, "9"}, {1, "10"}, {2, "9"}, {3, "10"}, {4, "2"}})
    g.SetCell(2, row, count);
  // By number the order is 10, 10, 9, 9, 2, and ties keep their first order: b before d, a before
  // c. The default text order would put the 9s first and the 10s last.
  g.SortRows(2, true, [](const QString& x, const QString& y) { return x.toInt() < y.toInt(); });
  QCOMPARE(Column(g), (QStringList{"b", "d", "a", "c", "e"}));
}

// A keyed cell reads its text when read, goes with its row, copies as a key,
// and becomes a plain text when a text is written into it.
void StringGridTest::keyedCellsReadTheirTextWhereItIsHeld() {
  QStringList held{"a;", "b;", "c;"};
  // The function refers to `held` and does not copy it, so the list must outlive every read of a
  // keyed cell; it is declared before the grids for that reason.
  const StringGrid::KeyText text_of = [&held](int key) { return held[key]; };
  StringGrid g(2, 0, false);
  Fill(g, {"A", "B", "C"});
  for (int r = 0; r < 3; ++r) g.SetCellKey(1, r, r, text_of);
  // Changed after the keys were stored, so reading "b2;" proves that the lookup happens at the
  // read.
  held[1] = "b2;";
  QCOMPARE(Column(g, 1), (QStringList{"a;", "b2;", "c;"}));
  g.ExchangeRows(0, 2);
  // The exchange already left C, B, A, so the descending sort keeps that order, yet it still takes
  // every item out and puts it back, keys included.
  g.SortRows(0, true);
  QCOMPARE(Column(g, 1), (QStringList{"c;", "b2;", "a;"}));
  QCOMPARE(g.CellKey(1, 0), 2);

  StringGrid other(2, 2, false);
  // The target comes first: column 1, row 0 of `other` receives the cell at column 1, row 1 of
  // `g`, whose key is 1.
  other.CopyCell(1, 0, g, 1, 1);
  other.CopyCell(0, 1, g, 0, 1);  // a text stays a text
  QCOMPARE(other.CellKey(1, 0), 1);
  QCOMPARE(other.Cell(1, 0), QString("b2;"));
  QCOMPARE(other.CellKey(0, 1), -1);
  QCOMPARE(other.Cell(0, 1), QString("B"));

  // The copy is an item of its own, so dropping the key here leaves the one in `other` alone.
  g.SetCell(1, 1, "typed");
  QCOMPARE(g.CellKey(1, 1), -1);
  QCOMPARE(g.Cell(1, 1), QString("typed"));
  QCOMPARE(other.Cell(1, 0), QString("b2;"));  // the copy keeps its key
}

void StringGridTest::currentRowCountsTheHeader() {
  StringGrid g(2, 1, true);
  // A data row exists but none has been made current, and that reads as -1, not as the header's 0.
  QCOMPARE(g.Row(), -1);
  Fill(g, {"A", "B"});
  // Row 2 is B, the table's own row 1.
  g.SetRow(2);
  QCOMPARE(g.Row(), 2);
  QCOMPARE(g.currentRow(), 1);
  g.SetRow(0);  // the header cannot be current
  QCOMPARE(g.Row(), 2);
}

// Supplies a main() that creates the application object widgets need. The include after it brings
// in the meta-object code for the Q_OBJECT class declared in this source file.
QTEST_MAIN(StringGridTest)
#include "stringgrid_test.moc"
