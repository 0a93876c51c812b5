// The main window over the sample collection as the build makes it, with its
// production index: the title search and the fridge search look their recipes
// up by NUM through the index's NUM tag, and must list and show exactly what
// the same searches give by scanning. The scanning side is a window over a
// copy of the collection without its index file, in a directory it may not
// write to: it must open it, search it, and leave it as it was.
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "app/application.h"
#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "dbf/table/dbf_dbffile.h"

namespace {

const QString kSample = QStringLiteral(MIJOTIN_BINARY_DIR "/app");
const db::LocateOptions kHitLookup{db::loCaseInsensitive, db::loPartialKey};

// Every cell of the three columns of a grid, row by row.
QStringList Rows(const StringGrid* g) {
  QStringList out;
  for (int r = 0; r < g->RowCount(); ++r)
    out << g->Cell(0, r) + "|" + g->Cell(1, r) + "|" + g->Cell(2, r);
  return out;
}

// The records that `table` reads for its dataset while `job` runs: its filter
// event sees each of them.
int ReadsDuring(dbf::DbfTable& table, const std::function<void()>& job) {
  int reads = 0;
  table.OnFilterRecord = [&reads](db::DataSet&, bool&) { ++reads; };
  table.SetFiltered(true);
  reads = 0;
  job();
  table.SetFiltered(false);
  table.OnFilterRecord = nullptr;
  return reads;
}

// Name, size, modification time and digest of every file of a directory.
QStringList Listing(const QString& dir) {
  QStringList out;
  for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files, QDir::Name)) {
    QFile file(f.filePath());
    if (!file.open(QIODevice::ReadOnly)) return {f.fileName() + " unreadable"};
    out << f.fileName() + " " + QString::number(f.size()) + " " +
               QString::number(f.lastModified().toMSecsSinceEpoch()) + " " +
               QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
  }
  return out;
}

}  // namespace

class CollectionTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  void bothWindowsOpenTheirCollection();
  void numLocatesAgreeOverTheWholeCollection();
  void titleSearchesAgree();
  void fridgeSearchesAgree();
  void theCopyWithoutIndexIsUnchanged();

 private:
  std::unique_ptr<TForm1> NewForm(const QString& base_dir);
  // Runs the fridge search on `form` with these ingredients, the first one the
  // base ingredient.
  static void FridgeSearch(TForm1& form, const QStringList& names);

  QTemporaryDir dir_;
  QString saved_cwd_;
  QString scan_dir_;
  QStringList scan_listing_;
  seams::RecordingMessageBox* box_ = nullptr;
  seams::RecordingErrorReport* errors_ = nullptr;
  std::unique_ptr<TForm1> tag_;            // over the collection with its index
  std::unique_ptr<TForm1> scan_;           // over the copy without it
  std::map<int64_t, std::string> titles_;  // NUM -> TITREMIN, read in record order
};

void CollectionTest::initTestCase() {
  QVERIFY(dir_.isValid());
  QVERIFY2(QFile::exists(kSample + "/recettebase.mdx"), "build the sample collection first");
  const QString tag_dir = dir_.filePath("tag");
  scan_dir_ = dir_.filePath("scan");
  for (const QString& d : {tag_dir, scan_dir_, dir_.filePath("work"), dir_.filePath("config")})
    QVERIFY(QDir().mkpath(d));
  for (const char* ext : {"dbf", "dbt", "mdx"}) {
    const QString name = QStringLiteral("recettebase.") + ext;
    QVERIFY(QFile::copy(kSample + "/" + name, tag_dir + "/" + name));
    if (QString(ext) != "mdx") {
      QVERIFY(QFile::copy(kSample + "/" + name, scan_dir_ + "/" + name));
      QCOMPARE(::chmod(QFile::encodeName(scan_dir_ + "/" + name).constData(), 0444), 0);
    }
  }
  QCOMPARE(::chmod(QFile::encodeName(scan_dir_).constData(), 0555), 0);
  scan_listing_ = Listing(scan_dir_);
  QVERIFY(QFile::copy(kSample + "/listecroisee.txt", dir_.filePath("work/listecroisee.txt")));

  qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
  saved_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_.filePath("work")));
  box_ = new seams::RecordingMessageBox;
  seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box_));
  errors_ = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors_));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("settings"));

  tag_ = NewForm(tag_dir);
  scan_ = NewForm(scan_dir_);

  // What the collection holds, by a plain pass in record order.
  dbf::DbfTable t;
  t.SetFilePath(kSample.toStdString() + "/");
  t.SetTableName("recettebase.dbf");
  t.SetReadOnly(true);
  t.Open();
  for (t.First(); !t.Eof(); t.Next())
    titles_[t.FieldByName("NUM").AsInteger()] = t.FieldByName("TITREMIN").AsString();
  QCOMPARE(titles_.size(), size_t(t.RecordCount()));
}

std::unique_ptr<TForm1> CollectionTest::NewForm(const QString& base_dir) {
  const TForm1::BaseDirectories dirs = {dir_.filePath("nowhere").toStdString() + "/",
                                        base_dir.toStdString() + "/"};
  auto form = std::make_unique<TForm1>(dirs);
  form->show();
  form->FormActivate();
  return form;
}

void CollectionTest::cleanupTestCase() {
  tag_.reset();
  scan_.reset();
  QDir::setCurrent(saved_cwd_);
  seams::SetMessageBox(nullptr);
  seams::SetErrorReport(nullptr);
  ::chmod(QFile::encodeName(scan_dir_).constData(), 0755);
}

void CollectionTest::bothWindowsOpenTheirCollection() {
  QCOMPARE(errors_->shown, QStringList());
  QCOMPARE(box_->shown, QStringList());
  for (TForm1* form : {tag_.get(), scan_.get()}) {
    QVERIFY(form->basetrouvee);
    QVERIFY(!form->Startup().quit);
    QVERIFY(form->listeingredients->RowCount() > 100);
  }
  QVERIFY(tag_->Dbf1.GetDbfFile()->ProductionIndex() != nullptr);
  QVERIFY(scan_->Dbf1.GetDbfFile()->ProductionIndex() == nullptr);
}

// Every number from 0 to one past the largest, gaps included, looked up as the
// hit grids do: found exactly when the collection holds it, and then that
// recipe is current. Through the tag a lookup reads the found record only; by
// scanning it reads every record before it.
void CollectionTest::numLocatesAgreeOverTheWholeCollection() {
  dbf::DbfTable& indexed = tag_->Dbf1;
  dbf::DbfTable& scanned = scan_->Dbf1;
  db::Field& title = indexed.FieldByName("TITREMIN");
  const int64_t last = titles_.rbegin()->first;
  // The views held: only the lookups are at stake here.
  indexed.DisableControls();
  scanned.DisableControls();
  int found = 0;
  for (int64_t num = 0; num <= last + 1; ++num) {
    const auto it = titles_.find(num);
    const bool ok = indexed.Locate("NUM", db::Value(std::to_string(num)), kHitLookup);
    QCOMPARE(ok, it != titles_.end());
    if (ok) {
      QCOMPARE(title.AsString(), it->second);
      ++found;
    }
    // The scanning side, on a sample of the numbers (each lookup there reads
    // up to the whole table).
    if (num % 53 == 0 || num == last || num == last + 1) {
      QCOMPARE(scanned.Locate("NUM", db::Value(std::to_string(num)), kHitLookup), ok);
      if (ok) QCOMPARE(scanned.FieldByName("TITREMIN").AsString(), it->second);
    }
  }
  QCOMPARE(found, int(titles_.size()));
  indexed.EnableControls();
  scanned.EnableControls();

  // The last record of the table, by its number as an integer (as the fridge
  // search looks candidates up).
  indexed.Last();
  const db::Value last_record(indexed.FieldByName("NUM").AsInteger());
  scanned.First();
  indexed.First();
  const int through_tag =
      ReadsDuring(indexed, [&] { QVERIFY(indexed.Locate("NUM", last_record, kHitLookup)); });
  const int by_scan =
      ReadsDuring(scanned, [&] { QVERIFY(scanned.Locate("NUM", last_record, kHitLookup)); });
  QVERIFY2(through_tag <= 2, qPrintable(QString::number(through_tag)));
  QVERIFY2(by_scan >= int(titles_.size()), qPrintable(QString::number(by_scan)));
}

// Fragments of titles taken across the collection, short and long, and some
// that no title holds: the same hits in the same order, and the same first hit
// shown with its text.
void CollectionTest::titleSearchesAgree() {
  QSet<QString> fragments{"DE", "AU", "TARTE", "É", "ZZQX", "GRATIN D", "  soupe  "};
  int i = 0;
  for (const auto& [num, title] : titles_) {
    if (i++ % 211 != 0) continue;
    const QStringList words = QString::fromStdString(title).split(' ', Qt::SkipEmptyParts);
    for (const QString& w : words) {
      if (w.size() >= 4) fragments << (i % 2 ? w.toUpper() : w.left(3));
    }
  }
  QVERIFY(fragments.size() > 80);
  int with_hits = 0;
  for (const QString& fragment : fragments) {
    box_->shown.clear();
    QStringList shown;
    for (TForm1* form : {tag_.get(), scan_.get()}) {
      form->rechercheedit->setText(fragment);
      form->chercherecette();
      QCoreApplication::processEvents();
    }
    QCOMPARE(Rows(tag_->grilleresultat), Rows(scan_->grilleresultat));
    QCOMPARE(box_->shown.size() % 2, 0);
    const QString first = tag_->grilleresultat->Cell(1, 1);
    if (!first.isEmpty()) {
      ++with_hits;
      QCOMPARE(FieldText(&tag_->Dbf1, "NUM"), first);
    }
    QCOMPARE(FieldText(&scan_->Dbf1, "NUM"), FieldText(&tag_->Dbf1, "NUM"));
    QCOMPARE(scan_->memokerlam->toPlainText(), tag_->memokerlam->toPlainText());
  }
  QVERIFY(with_hits > 70);
  QCOMPARE(errors_->shown, QStringList());
}

void CollectionTest::FridgeSearch(TForm1& form, const QStringList& names) {
  StringGrid* list = form.listeingredients;
  form.listefrigo->SetRowCount(1);
  form.listefrigo->ClearRow(0);
  // Each ingredient added goes on top: the base ingredient last.
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    int row = 0;
    while (row < list->RowCount() && list->Cell(0, row) != *name) ++row;
    QVERIFY2(row < list->RowCount(), qPrintable(*name));
    list->SetRow(row);
    form.ajouteringredientboutonClick();
  }
  form.rechercherchefrigoClick();
}

// Ingredient sets over common and rare base ingredients: the same candidates,
// counts, order and labels, and the same recipe current at the end. Through
// the tag each candidate costs a record read or two.
void CollectionTest::fridgeSearchesAgree() {
  // The ingredients by the number of recipes that mention them.
  StringGrid* list = tag_->listeingredients;
  const auto uses = [list](int r) { return list->Cell(1, r).count(';'); };
  std::vector<int> rows(size_t(list->RowCount()));
  for (int r = 0; r < list->RowCount(); ++r) rows[size_t(r)] = r;
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return uses(a) > uses(b); });
  QStringList common;  // the commonest, Beurre aside
  for (size_t k = 0; common.size() < 5; ++k)
    if (list->Cell(0, rows[k]) != "Beurre") common << list->Cell(0, rows[k]);
  const auto name = [&](size_t k) { return list->Cell(0, rows[k]); };
  const QList<QStringList> sets = {
      QStringList{"Beurre"} + common,
      {"Amande", "Abricot"},
      {name(rows.size() - 1)},  // the rarest alone
      {name(rows.size() / 2), name(0), name(7), name(rows.size() / 2)},
  };
  for (const QStringList& set : sets) {
    const int reads = ReadsDuring(tag_->Dbf1, [&] { FridgeSearch(*tag_, set); });
    FridgeSearch(*scan_, set);
    QCOMPARE(errors_->shown, QStringList());
    const int n = tag_->grilleresultat->RowCount() - 2;
    QVERIFY2(n > 0, qPrintable(set.join(",")));
    QCOMPARE(Rows(tag_->grilleresultat), Rows(scan_->grilleresultat));
    QCOMPARE(tag_->resultatavanceebase->text(), scan_->resultatavanceebase->text());
    QCOMPARE(FieldText(&tag_->Dbf1, "NUM"), FieldText(&scan_->Dbf1, "NUM"));
    // The first record (the search starts there), one read per candidate, and
    // the best result shown.
    QVERIFY2(reads <= 2 * n + 3, qPrintable(QString("%1 reads for %2").arg(reads).arg(n)));
  }
}

// The window never wrote to the copy it could not index: no index file made,
// the table and memo files as they were.
void CollectionTest::theCopyWithoutIndexIsUnchanged() {
  scan_.reset();
  QCOMPARE(Listing(scan_dir_), scan_listing_);
}

int main(int argc, char** argv) {
  Application app(argc, argv);
  CollectionTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "unit1_collection_test.moc"
