// The data-aware controls following a real table.
#include "app/dbcontrols.h"

#include <QHeaderView>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "dbf/dbf.h"

namespace {

// A level-4 table of (NUM, TITRE, TEXTE) rows in a temporary directory.
class Table {
  QTemporaryDir dir_;

 public:
  explicit Table(const std::vector<std::tuple<int, const char*, const char*>>& rows) {
    t.SetFilePath(dir_.path().toStdString() + "/");
    t.SetTableName("t.dbf");
    t.SetTableLevel(4);
    t.FieldDefs().Add("NUM", db::ftInteger, 0);
    t.FieldDefs().Add("TITRE", db::ftString, 20);
    t.FieldDefs().Add("TEXTE", db::ftMemo);
    t.CreateTable();
    t.Open();
    for (auto [num, title, text] : rows) Add(num, title, text);
    t.First();
  }
  void Add(int num, const char* title, const char* text) {
    t.Append();
    t.FieldByName("NUM").SetAsInteger(num);
    t.FieldByName("TITRE").SetAsString(title);
    t.FieldByName("TEXTE").SetAsString(text);
    t.Post();
  }
  bool Go(int num) { return t.Locate("NUM", db::Value(num), db::LocateOptions()); }

  dbf::DbfTable t;
  db::DataSource source{&t};
};

// Another view of the table: counts what it is told.
struct CountingLink : db::DataLink {
  void RecordChanged(db::Field*) override { ++events; }
  void DataSetChanged() override { ++events; }
  void DataSetScrolled(int) override { ++events; }
  int events = 0;
};

QStringList GridColumn(DBGrid& g, int col) {
  QStringList out;
  for (int r = 0; r < g.RowCount(); ++r) out << g.Cell(col, r);
  return out;
}

}  // namespace

class DbControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void gridListsRecordsAndFollowsTheCursor();
  void gridSelectionMovesTheTable();
  void gridCatchesUpWithChanges();
  void gridWithoutTableOrField();
  void gridReadsOnlyTheRowsItShows_data();
  void gridReadsOnlyTheRowsItShows();
  void gridInIndexOrderShowsEveryRecordOnce_data();
  void gridInIndexOrderShowsEveryRecordOnce();
  void memoSignalsEveryNewRecordOnce();
  void editSignalsTextChanges();
};

void DbControlsTest::gridListsRecordsAndFollowsTheCursor() {
  Table table({{3, "TROIS", "t"}, {1, "UN", "u"}, {2, "DEUX", "d"}});
  DBGrid grid;
  grid.SetColumns({{"titre", "Titres"}, {"NUM", {}}});
  grid.SetDataSource(&table.source);
  QCOMPARE(GridColumn(grid, 0), (QStringList{"TROIS", "UN", "DEUX"}));
  QCOMPARE(GridColumn(grid, 1), (QStringList{"3", "1", "2"}));
  QCOMPARE(grid.Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
           QString("Titres"));
  QCOMPARE(grid.Model().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("NUM"));
  QCOMPARE(grid.CurrentRow(), 0);

  QVERIFY(table.Go(2));
  QCOMPARE(grid.CurrentRow(), 2);
  QCOMPARE(grid.currentIndex().row(), 2);
  QVERIFY(!grid.Model().headerData(2, Qt::Vertical, Qt::DisplayRole).toString().isEmpty());
  QVERIFY(grid.Model().headerData(0, Qt::Vertical, Qt::DisplayRole).toString().isEmpty());
  table.t.Prior();
  QCOMPARE(grid.currentIndex().row(), 1);
}

void DbControlsTest::gridSelectionMovesTheTable() {
  Table table({{3, "TROIS", "t"}, {1, "UN", "u"}, {2, "DEUX", "d"}});
  DBGrid grid;
  grid.SetColumns({{"TITRE", {}}});
  grid.SetDataSource(&table.source);
  grid.show();
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                    grid.visualRect(grid.model()->index(2, 0)).center());
  QCOMPARE(table.t.FieldByName("NUM").AsString(), std::string("2"));
  QTest::keyClick(&grid, Qt::Key_Up);
  QCOMPARE(table.t.FieldByName("NUM").AsString(), std::string("1"));
}

void DbControlsTest::gridCatchesUpWithChanges() {
  Table table({{1, "UN", "u"}, {2, "DEUX", "d"}});
  DBGrid grid;
  grid.SetColumns({{"TITRE", {}}});
  grid.SetDataSource(&table.source);

  table.Add(3, "TROIS", "t");
  QCoreApplication::processEvents();
  QCOMPARE(GridColumn(grid, 0), (QStringList{"UN", "DEUX", "TROIS"}));
  QCOMPARE(grid.CurrentRow(), 2);

  QVERIFY(table.Go(1));
  table.t.Edit();
  table.t.FieldByName("TITRE").SetAsString("PREMIER");
  QCoreApplication::processEvents();  // no walk while editing: the edit stays pending
  QCOMPARE(table.t.State(), db::dsEdit);
  table.t.Post();
  QCoreApplication::processEvents();
  QCOMPARE(GridColumn(grid, 0), (QStringList{"PREMIER", "DEUX", "TROIS"}));

  QVERIFY(table.Go(2));
  table.t.Delete();
  QCoreApplication::processEvents();
  QCOMPARE(GridColumn(grid, 0), (QStringList{"PREMIER", "TROIS"}));
  QCOMPARE(grid.CurrentRow(), GridColumn(grid, 0).indexOf(
                                  QString::fromStdString(table.t.FieldByName("TITRE").AsString())));

  table.t.Close();
  QCOMPARE(grid.RowCount(), 0);
}

void DbControlsTest::gridWithoutTableOrField() {
  DBGrid unbound;
  unbound.SetColumns({{"TITRE", {}}});
  QCOMPARE(unbound.RowCount(), 0);
  QCOMPARE(unbound.CurrentRow(), -1);

  Table table({{1, "UN", "u"}});
  DBGrid grid;
  grid.SetColumns({{"NOSUCHFIELD", {}}, {"TITRE", {}}});
  grid.SetDataSource(&table.source);
  QCOMPARE(GridColumn(grid, 0), QStringList{""});
  QCOMPARE(GridColumn(grid, 1), QStringList{"UN"});

  db::DataSource closed;
  grid.SetDataSource(&closed);
  QCOMPARE(grid.RowCount(), 0);
}

// In physical order every row is the position of its record; in index order
// (the NUM tag, a tree of many nodes) the positions are approximate, and the
// grid fits its row count to the records it meets at the end. Either way no
// record is read to size the grid, and each move reads one window.
void DbControlsTest::gridReadsOnlyTheRowsItShows_data() {
  QTest::addColumn<bool>("indexed");
  QTest::newRow("physical order") << false;
  QTest::newRow("index order") << true;
}

void DbControlsTest::gridReadsOnlyTheRowsItShows() {
  QFETCH(bool, indexed);
  constexpr int kRecords = 100000;
  QTemporaryDir dir;
  dbf::DbfTable t;
  t.SetFilePath(dir.path().toStdString() + "/");
  t.SetTableName("big.dbf");
  t.FieldDefs().Add("NUM", db::ftInteger, 0);
  t.FieldDefs().Add("TITRE", db::ftString, 20);
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  db::Field& num = t.FieldByName("NUM");
  db::Field& titre = t.FieldByName("TITRE");
  for (int i = 1; i <= kRecords; ++i) {
    t.Append();
    num.SetAsInteger(i);
    titre.SetAsString("TITRE " + std::to_string(i));
    t.Post();
  }
  if (indexed) {
    t.AddIndex("NUM", "NUM", {});
    t.SetIndexName("NUM");
  }
  // The filter event sees every record the table reads for the dataset.
  int reads = 0;
  t.OnFilterRecord = [&reads](db::DataSet&, bool&) { ++reads; };
  t.SetFiltered(true);
  t.First();
  db::DataSource source(&t);

  DBGrid grid;
  grid.resize(300, 400);
  grid.SetColumns({{"TITRE", {}}});
  grid.show();
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  const int shown = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize() + 1;
  // The rows shown and the margin on both sides, the step past them and the
  // current record read again when the cursor is put back.
  const int allowed = shown + 2 * DataSetModel::kMargin + 2;

  reads = 0;
  grid.SetDataSource(&source);
  QCoreApplication::processEvents();
  if (!indexed) QCOMPARE(grid.RowCount(), kRecords);
  QCOMPARE(grid.Cell(0, 0), QString("TITRE 1"));
  QVERIFY2(reads <= allowed, qPrintable(QString("%1 reads").arg(reads)));

  // To the bottom: in index order the row count may still change there, until
  // the last rows hold the last records. The grid reads its rows without
  // telling the table's other views.
  CountingLink other;
  other.SetDataSource(&source);
  for (int moves = 0; moves < 20; ++moves) {
    reads = 0;
    grid.scrollToBottom();
    QCoreApplication::processEvents();
    QVERIFY2(reads <= allowed, qPrintable(QString("%1 reads").arg(reads)));
    if (grid.Cell(0, grid.RowCount() - 1) == "TITRE 100000") break;
  }
  QCOMPARE(grid.Cell(0, grid.RowCount() - 1), QString("TITRE 100000"));
  QCOMPARE(grid.Cell(0, grid.RowCount() - 2), QString("TITRE 99999"));
  if (!indexed) QCOMPARE(grid.RowCount(), kRecords);
  QCOMPARE(titre.AsString(), std::string("TITRE 1"));  // the cursor was put back
  QCOMPARE(other.events, 0);

  // Moving the table far away, and deleting the record after it: the grid
  // follows, reads one window and leaves the deleted record out.
  QVERIFY(t.Locate("NUM", db::Value(77778), {}));
  t.Delete();
  QVERIFY(t.Locate("NUM", db::Value(77777), {}));
  reads = 0;
  QCoreApplication::processEvents();
  QVERIFY2(reads <= allowed, qPrintable(QString("%1 reads").arg(reads)));
  const int row = grid.CurrentRow();
  QCOMPARE(grid.Cell(0, row), QString("TITRE 77777"));
  QCOMPARE(grid.Cell(0, row + 1), QString("TITRE 77779"));
  QCOMPARE(grid.Cell(0, row - 1), QString("TITRE 77776"));
  if (!indexed) {
    QCOMPARE(row, 77776);
    QCOMPARE(grid.currentIndex().row(), 77776);
    QCOMPARE(grid.RowCount(), kRecords - 1);
  }
}

// A table in index order, small enough for a tag of one node (exact sequential
// numbers) and large enough for a tree (approximate ones), with records
// deleted: walking the grid row by row, and moving down it with the keyboard,
// meets every listed record once, in key order (equal titles in record order).
void DbControlsTest::gridInIndexOrderShowsEveryRecordOnce_data() {
  QTest::addColumn<int>("records");
  QTest::newRow("a few dozen") << 40;
  QTest::newRow("a tree of nodes") << 1500;
}

void DbControlsTest::gridInIndexOrderShowsEveryRecordOnce() {
  QFETCH(int, records);
  // Titles of letters only, out of order, some repeated.
  std::vector<std::string> titles;
  for (int i = 0; i < records; ++i) {
    const int k = (i * 7919) % records / 2;
    titles.push_back(std::string(1, char('A' + k % 26)) + char('A' + k / 26 % 26) +
                     char('A' + k / 676 % 26));
  }
  Table table({});
  for (int i = 0; i < records; ++i) table.Add(i + 1, titles[size_t(i)].c_str(), "");
  table.t.AddIndex("TITRE", "TITRE", {});
  table.t.SetIndexName("TITRE");
  QCOMPARE(table.t.IndexName(), std::string("TITRE"));
  QStringList expected;
  {
    std::vector<std::pair<std::string, int>> keyed;
    for (int i = 0; i < records; ++i) {
      if (i % 9 == 4) continue;  // deleted below
      keyed.emplace_back(titles[size_t(i)], i + 1);
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& [title, num] : keyed) expected << QString::fromStdString(title);
  }
  for (int i = 0; i < records; ++i) {
    if (i % 9 != 4) continue;
    QVERIFY(table.Go(i + 1));
    table.t.Delete();
  }
  table.t.First();

  DBGrid grid;
  grid.resize(200, 160);  // a few rows on screen: the walk reads many windows
  grid.SetColumns({{"TITRE", {}}, {"NUM", {}}});
  grid.SetDataSource(&table.source);
  grid.show();
  QVERIFY(QTest::qWaitForWindowExposed(&grid));
  QCoreApplication::processEvents();

  QStringList walked, numbers;
  for (int r = 0; r < grid.RowCount(); ++r) {
    walked << grid.Cell(0, r);
    numbers << grid.Cell(1, r);
  }
  QCOMPARE(walked, expected);
  QCOMPARE(QSet<QString>(numbers.begin(), numbers.end()).size(), expected.size());
  QCOMPARE(grid.RowCount(), expected.size());

  // Down the grid with the keyboard: the table follows, record after record.
  table.t.First();
  QCoreApplication::processEvents();
  grid.setFocus();
  QCOMPARE(grid.CurrentRow(), 0);
  for (int i = 1; i < std::min<int>(expected.size(), 60); ++i) {
    QTest::keyClick(&grid, Qt::Key_Down);
    QCoreApplication::processEvents();
    QCOMPARE(QString::fromStdString(table.t.FieldByName("TITRE").AsString()), expected[i]);
    QCOMPARE(grid.CurrentRow(), i);
  }
}

void DbControlsTest::memoSignalsEveryNewRecordOnce() {
  Table table({{1, "UN", "même texte"}, {2, "DEUX", "même texte"}, {3, "TROIS", "autre"}});
  DBMemo memo;
  QSignalSpy changes(&memo, &DBMemo::Change);
  memo.SetDataSource(&table.source);
  memo.SetDataField("TEXTE");
  QCOMPARE(memo.toPlainText(), QString::fromUtf8("même texte"));
  const int after_binding = changes.count();
  QVERIFY(after_binding >= 1);

  table.t.Next();  // another record with the same text still counts
  QCOMPARE(changes.count(), after_binding + 1);
  table.t.DisableControls();
  table.t.EnableControls();  // nothing moved: no change
  QCOMPARE(changes.count(), after_binding + 1);
  table.t.Next();
  QCOMPARE(memo.toPlainText(), QString("autre"));
  QCOMPARE(changes.count(), after_binding + 2);

  table.t.Close();
  QCOMPARE(memo.toPlainText(), QString());
}

void DbControlsTest::editSignalsTextChanges() {
  Table table({{1, "UN", "u"}, {2, "DEUX", "d"}});
  DBEdit edit;
  QSignalSpy changes(&edit, &DBEdit::Change);
  edit.SetDataField("TITRE");
  edit.SetDataSource(&table.source);
  QCOMPARE(edit.text(), QString("UN"));
  QCOMPARE(changes.count(), 1);
  table.t.First();
  QCOMPARE(changes.count(), 1);
  table.t.Next();
  QCOMPARE(edit.text(), QString("DEUX"));
  QCOMPARE(changes.count(), 2);
  QVERIFY(edit.isReadOnly());
}

QTEST_MAIN(DbControlsTest)
#include "dbcontrols_test.moc"
