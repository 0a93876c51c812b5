// The main window driven through its real widgets, offscreen, on small base
// tables written by the tests.
#include "app/unit1.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <memory>
#include <string>
#include <vector>

#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1_fixture.h"

namespace {

using Recipe = FixtureRecipe;

// Recipe numbers out of order, so that physical order and number order differ.
const std::vector<Recipe> kRecipes = {
    {10, "Tarte aux pommes", "Étaler la pâte, disposer les pommes."},
    {20, "Soupe de potiron", "Cuire le potiron."},
    {5, "Tartelettes au citron", "Presser les citrons."},
    {7, "Gâteau de riz", "Cuire le riz dans le lait."},
    {42, "Petite tarte salée", "Mélanger les œufs et la crème."},
};

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace

// Most tests drive one window inside this process. The last ones start a copy of the real program
// instead, because they check where an installed executable looks for its files and how its
// process ends. Each test and data row gets fresh directories from init.
class Unit1Test : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startWithoutBase();
  void baseLookupOrder_data();
  void baseLookupOrder();
  void search_data();
  void search();
  void noHitMessages_data();
  void noHitMessages();
  void typedLettersAreUpperCase();
  void clickOnHits();
  void keysInTheHitGridShowTheRecipe();
  void tabWalksTheControls();
  void shortcuts();
  void listsShowOnlyTheTitles();
  void windowLayoutIsRemembered();
  void tabsKeepTheirHits();
  void ingredientTabShowsTheLabels();
  void printButtonPrintsTheShownRecipe();
  void quitClosesTheTables();
  void missingCrossReferenceEndsTheProcess();
  void installedProgramFindsItsFiles_data();
  void installedProgramFindsItsFiles();
  void unwritableBaseOpensReadOnly();

 private:
  // A window over a base made from `recipes` placed in the install directory.
  std::unique_ptr<TForm1> OpenWindow(const std::vector<Recipe>& recipes);
  void Search(TForm1& form, const char* typed);
  // `row` counts the heading row, as the grid's own Row() does.
  void ClickCell(StringGrid* grid, int col, int row);
  QProcessEnvironment ProgramEnvironment() const;
  static QString CopyProgram(const QString& bin);

  std::unique_ptr<QTemporaryDir> dir_;
  QString saved_cwd_;
  // Borrowed: the seam owns the recorder from init until cleanup replaces it, so the pointer must
  // not be used after that. The same goes for errors_.
  seams::RecordingMessageBox* box_ = nullptr;
  seams::RecordingErrorReport* errors_ = nullptr;
  // Index 0 is the install directory and index 1 the one of the executable, in the order in which
  // the window looks for the base. Both end in "/".
  TForm1::BaseDirectories dirs_;
};

// No base is written here: tests choose its place and contents themselves, and startWithoutBase
// needs both places empty. What is set here must precede the making of a window.
void Unit1Test::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  for (const char* sub : {"install", "exe", "work", "config"})
    QVERIFY(QDir(dir_->path()).mkdir(sub));
  qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toUtf8());  // the user's tables
  dirs_ = {dir_->filePath("install").toStdString() + "/",
           dir_->filePath("exe").toStdString() + "/"};
  // Three lines, which the ingredient tab must show as three rows. Without the file the program
  // would stop instead of starting.
  QVERIFY(WriteFile(dir_->filePath("work/listecroisee.txt"),
                    "\"pomme\";10;\r\n\"riz\";7;\r\n\"citron\";5;\r\n"));
  saved_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_->filePath("work")));
  box_ = new seams::RecordingMessageBox;
  seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box_));
  errors_ = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors_));
  // The window's settings go to this test's own directory.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_->filePath("settings"));
}

// The working directory is restored first, since a failed QCOMPARE leaves the function at once and
// the directory under it is deleted last.
void Unit1Test::cleanup() {
  QDir::setCurrent(saved_cwd_);
  QCOMPARE(errors_->shown, QStringList());
  seams::SetMessageBox(nullptr);
  seams::SetErrorReport(nullptr);
  dir_.reset();
}

// The base must be on disk before the constructor runs, because that is where it is looked for and
// opened. Tests that want another base, or none, build the form themselves.
std::unique_ptr<TForm1> Unit1Test::OpenWindow(const std::vector<Recipe>& recipes) {
  WriteBase(QString::fromStdString(dirs_[0]), recipes);
  auto form = std::make_unique<TForm1>(dirs_);
  form->show();
  form->FormActivate();
  QCoreApplication::processEvents();
  return form;
}

// Real key events are needed for the edit to turn the letters into capitals. With an empty string
// only Return is sent, which searches for nothing.
void Unit1Test::Search(TForm1& form, const char* typed) {
  form.rechercheedit->clear();
  QTest::keyClicks(form.rechercheedit, Text(typed));
  QTest::keyClick(form.rechercheedit, Qt::Key_Return);
  QCoreApplication::processEvents();
}

void Unit1Test::ClickCell(StringGrid* grid, int col, int row) {
  // The model leaves out the heading rows, so grid row 3 under one heading is model row 2. The
  // rectangle is in viewport coordinates, hence the click on the viewport and not on the grid.
  const QRect cell = grid->visualRect(grid->model()->index(row - grid->FixedRows(), col));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  QCoreApplication::processEvents();
}

void Unit1Test::startWithoutBase() {
  // OpenWindow is not used, as it would write a base.
  TForm1 form(dirs_);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));

  QCOMPARE(box_->shown, QStringList{"Fichier recettebase.dbf introuvable"});
  QVERIFY(!form.basetrouvee);
  QCOMPARE(form.dblisterecette->ColumnCount(), 0);
  // The category box has its eleven items although there is no base to read them from.
  QCOMPARE(form.categoriebox->count(), 11);
  QCOMPARE(form.categoriebox->currentText(), Text("Base - Trucs et Astuces"));
  QCOMPARE(form.categoriebox->itemText(6), Text("Pâtes -  Riz"));
  QCOMPARE(form.PageControl1->currentWidget(), form.page1);

  const std::vector<QWidget*> base_controls = {
      form.rechercheedit, form.lancerchbouton,    form.dblisterecette, form.memokerlam,
      form.comkerlam,     form.enregkerlambouton, form.impkerlambouton};
  for (QWidget* w : base_controls) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));

  form.PageControl1->setCurrentIndex(1);
  // These three controls serve both tabs: without a base they are disabled on the base tab, yet
  // must work for the personal recipes, and going back must disable them again.
  for (QWidget* w :
       {static_cast<QWidget*>(form.rechercheedit), static_cast<QWidget*>(form.lancerchbouton),
        static_cast<QWidget*>(form.dblisterecette)}) {
    QVERIFY2(w->isEnabled() && w->isVisible(), qPrintable(w->objectName()));
  }
  QVERIFY(form.grilleresultat2->isVisible());
  QVERIFY(!form.grilleresultat->isVisible());
  QCOMPARE(form.dblisterecette->Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
           Text("Vos recettes"));

  form.PageControl1->setCurrentIndex(0);
  for (QWidget* w : base_controls) QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
  QVERIFY(form.grilleresultat->isVisible());
  QVERIFY(!form.grilleresultat2->isVisible());

  // Searching without a base does nothing and says nothing.
  form.chercherecette();
  // The one message is the one from the start; the search adds none.
  QCOMPARE(box_->shown.size(), 1);
}

void Unit1Test::baseLookupOrder_data() {
  QTest::addColumn<bool>("in_install");
  QTest::addColumn<bool>("in_exe");
  QTest::addColumn<QString>("expected_dir");
  // Each row says where a base exists and which directory must win. The install directory comes
  // first, so the executable's own counts when the first has none.
  QTest::newRow("both places: the first wins") << true << true << "install";
  QTest::newRow("beside the executable only") << false << true << "exe";
  QTest::newRow("install only") << true << false << "install";
}

void Unit1Test::baseLookupOrder() {
  QFETCH(bool, in_install);
  QFETCH(bool, in_exe);
  QFETCH(QString, expected_dir);
  // The two bases differ in their single recipe: the text "i" or "e" shown in the memo tells which
  // one was opened.
  if (in_install) WriteBase(dir_->filePath("install"), {{1, "Recette installée", "i"}});
  if (in_exe) WriteBase(dir_->filePath("exe"), {{2, "Recette locale", "e"}});

  // The base is writable here, and still opened read-only: nothing of it changes.
  const auto base_bytes = [&] {
    QByteArray bytes;
    for (const char* ext : {".dbf", ".dbt", ".mdx"}) {
      QFile f(dir_->filePath(expected_dir) + "/recettebase" + ext);
      if (f.open(QIODevice::ReadOnly)) bytes += f.readAll();
    }
    return bytes;
  };
  const QByteArray before = base_bytes();
  {
    TForm1 form(dirs_);
    QVERIFY(form.basetrouvee);
    // The cross-reference file in the working directory was found; otherwise the start would ask
    // to quit.
    QVERIFY(!form.Startup().quit);
    QCOMPARE(box_->shown, QStringList());
    QCOMPARE(QString::fromStdString(form.Dbf1.FilePath()), dir_->filePath(expected_dir) + "/");
    QVERIFY(form.Dbf1.Active());
    QVERIFY(form.Dbf1.ReadOnly());
    QCOMPARE(form.memokerlam->toPlainText(), expected_dir == "install" ? "i" : "e");
    QCOMPARE(form.dblisterecette->ColumnCount(), 2);
    QCOMPARE(form.dblisterecette->Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             Text("Recettes de Kerlam"));
  }
  QCOMPARE(base_bytes(), before);
}

void Unit1Test::search_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QStringList>("titles");
  QTest::addColumn<QStringList>("numbers");
  QTest::addColumn<QString>("shown");
  // The title is matched anywhere: "TARTE" finds the start of "Tartelettes" and the middle of
  // "Petite tarte salée". Hits come in record order, 10, 5, 42, not in number order.
  QTest::newRow("TARTE: three hits in physical order")
      << "TARTE" << QStringList{"Tarte aux pommes", "Tartelettes au citron", "Petite tarte salée"}
      << QStringList{"10", "5", "42"} << Text(kRecipes[0].text);
  QTest::newRow("one hit") << "SOUPE" << QStringList{"Soupe de potiron"} << QStringList{"20"}
                           << Text(kRecipes[1].text);
  QTest::newRow("accented capital") << Text("GÂTEAU") << QStringList{Text("Gâteau de riz")}
                                    << QStringList{"7"} << Text(kRecipes[3].text);
  QTest::newRow("surrounding spaces are ignored")
      << "  TARTE "
      << QStringList{"Tarte aux pommes", "Tartelettes au citron", "Petite tarte salée"}
      << QStringList{"10", "5", "42"} << Text(kRecipes[0].text);
  QTest::newRow("accents ignored: none typed") << "GATEAU" << QStringList{Text("Gâteau de riz")}
                                               << QStringList{"7"} << Text(kRecipes[3].text);
  QTest::newRow("accents ignored: one typed where the title has none")
      << Text("PÉTITE") << QStringList{Text("Petite tarte salée")} << QStringList{"42"}
      << Text(kRecipes[4].text);
}

void Unit1Test::search() {
  QFETCH(QString, typed);
  QFETCH(QStringList, titles);
  QFETCH(QStringList, numbers);
  QFETCH(QString, shown);
  auto form = OpenWindow(kRecipes);
  // Starts the base on recipe 42, the last record, so that for the other expected first hits the
  // search has to move it.
  form->Dbf1.Last();

  Search(*form, typed.toUtf8().constData());

  StringGrid* grid = form->grilleresultat;
  QCOMPARE(box_->shown, QStringList());
  // The heading keeps the plural for a single hit, "1 Recettes trouvées"; the singular comes with
  // 0.
  QCOMPARE(grid->Cell(0, 0), QString::number(titles.size()) + Text(" Recettes trouvées"));
  QCOMPARE(grid->Cell(1, 0), QString("numero"));
  // One heading row and one blank row surround the hits: three hits make five rows.
  QCOMPARE(grid->RowCount(), titles.size() + 2);
  for (int k = 0; k < titles.size(); ++k) {
    QCOMPARE(grid->Cell(0, k + 1), Text(titles[k].toUtf8().constData()));
    QCOMPARE(grid->Cell(1, k + 1), numbers[k]);
  }
  QCOMPARE(grid->Cell(0, titles.size() + 1), QString());
  QCOMPARE(form->memokerlam->toPlainText(), shown);
  // The memo and the table's current record must agree, since storing a note or printing acts on
  // the recipe shown.
  QCOMPARE(QString::fromStdString(form->Dbf1.FieldByName("NUM").AsString()), numbers[0]);
  QVERIFY(grid->hasFocus());
}

void Unit1Test::noHitMessages_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("message");
  QTest::newRow("unknown title") << "CHOUCROUTE"
                                 << "pas de CHOUCROUTE dans la base";
  // The message is put together around the trimmed text, so an empty one leaves two spaces in a
  // row. An empty search finds nothing rather than everything.
  QTest::newRow("empty text") << ""
                              << "pas de  dans la base";
  QTest::newRow("spaces only") << "   "
                               << "pas de  dans la base";
  QTest::newRow("trimmed in the message") << " CHOU "
                                          << "pas de CHOU dans la base";
}

void Unit1Test::noHitMessages() {
  QFETCH(QString, typed);
  QFETCH(QString, message);
  auto form = OpenWindow(kRecipes);
  Search(*form, "SOUPE");  // hits that the empty search must clear
  // Leaves the base on its last record, so the memo showing the first recipe afterwards proves
  // that a failed search moves the table.
  form->Dbf1.Last();

  Search(*form, typed.toUtf8().constData());

  QCOMPARE(box_->shown, QStringList{message});
  QCOMPARE(form->grilleresultat->Cell(0, 0), Text("0 Recette trouvée"));
  // The heading and a blank row remain even with no hits.
  QCOMPARE(form->grilleresultat->RowCount(), 2);
  QCOMPARE(form->grilleresultat->Cell(0, 1), QString());
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[0].text));  // back on the first record
  QVERIFY(form->rechercheedit->hasFocus());
}

void Unit1Test::typedLettersAreUpperCase() {
  auto form = OpenWindow(kRecipes);
  Search(*form, "petite tarte");
  // The edit shows capitals for letters typed small, while the match ignores case: the title in
  // the base is "Petite tarte salée".
  QCOMPARE(form->rechercheedit->text(), QString("PETITE TARTE"));
  QCOMPARE(form->grilleresultat->Cell(1, 1), QString("42"));
  QCOMPARE(form->grilleresultat->Cell(0, 0), Text("1 Recettes trouvées"));
}

void Unit1Test::clickOnHits() {
  auto form = OpenWindow(kRecipes);
  Search(*form, "TARTE");
  QCoreApplication::processEvents();

  // Row 3 is the third hit, recipe 42, which is the fifth record: the recipe list, which counts
  // records from 0, must stand on row 4.
  ClickCell(form->grilleresultat, 0, 3);
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[4].text));
  QCOMPARE(form->dblisterecette->CurrentRow(), 4);
  QCOMPARE(form->dblisterecette->currentIndex().row(), 4);
  QCOMPARE(form->dblisterecette->Cell(0, 4), Text("Petite tarte salée"));

  ClickCell(form->grilleresultat, 0, 2);
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[2].text));

  // The blank row after the last hit changes nothing.
  ClickCell(form->grilleresultat, 0, 4);
  QCOMPARE(form->grilleresultat->Row(), 4);
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[2].text));
  QCOMPARE(QString::fromStdString(form->Dbf1.FieldByName("NUM").AsString()), QString("5"));

  // Selecting in the recipe list moves the base table.
  form->dblisterecette->setCurrentIndex(form->dblisterecette->model()->index(1, 0));
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[1].text));
}

void Unit1Test::keysInTheHitGridShowTheRecipe() {
  auto form = OpenWindow(kRecipes);
  QCOMPARE(form->focusWidget(), form->rechercheedit);  // the focus at start
  Search(*form, "TARTE");
  StringGrid* grid = form->grilleresultat;
  QVERIFY(grid->hasFocus());
  // The steps build on each other, each starting from the row where the previous one ended. Rows 1
  // to 3 are hits and row 4 is blank, so landing on row 4 keeps the previous text: End from row 1
  // still shows recipe 10.
  const struct {
    Qt::Key key;
    int row;
    const char* shown;
  } steps[] = {
      {Qt::Key_Down, 2, kRecipes[2].text},
      {Qt::Key_Down, 3, kRecipes[4].text},
      {Qt::Key_Up, 2, kRecipes[2].text},
      {Qt::Key_PageDown, 4, kRecipes[2].text},  // the blank row shows nothing new
      {Qt::Key_PageUp, 1, kRecipes[0].text},
      {Qt::Key_End, 4, kRecipes[0].text},
      {Qt::Key_Up, 3, kRecipes[4].text},
      {Qt::Key_Home, 1, kRecipes[0].text},
  };
  for (const auto& step : steps) {
    QTest::keyClick(grid, step.key);
    QCOMPARE(grid->Row(), step.row);
    QCOMPARE(form->memokerlam->toPlainText(), Text(step.shown));
  }
}

void Unit1Test::tabWalksTheControls() {
  auto form = OpenWindow(kRecipes);
  form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  Search(*form, "TARTE");
  form->rechercheedit->setFocus();
  QList<QWidget*> walked;
  // The walk ends when the focus is back on the edit. The limit of 40 stops it if some control
  // keeps the focus or the edit is left out of the cycle.
  for (int i = 0; i < 40 && (walked.isEmpty() || walked.last() != form->rechercheedit); ++i) {
    // Each Tab goes to the control that has the focus at that moment, as it would from a keyboard.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walked << QApplication::focusWidget();
  }
  // Once each, in this order, and back to the start.
  const QList<QWidget*> expected{
      form->lancerchbouton,  form->modetitre,         form->categorierecherche,
      form->grilleresultat,  form->dblisterecette,    form->PageControl1->tabBar(),
      form->impkerlambouton, form->enregkerlambouton, form->aproposbouton,
      form->quitterbouton,   form->rechercheedit};
  qsizetype at = -1;
  // The expected controls are checkpoints: others may lie between them, but each of these has to
  // occur once and later than the one before.
  for (QWidget* w : expected) {
    QCOMPARE(walked.count(w), 1);
    QVERIFY2(walked.indexOf(w) > at, qPrintable(w->objectName()));
    at = walked.indexOf(w);
  }
  // The comment box takes several lines, so Tab must leave it rather than insert a tab character;
  // otherwise the walk would not come back to the edit.
  QVERIFY(walked.contains(form->comkerlam));
  QVERIFY(!walked.contains(form->grilleresultat2));  // hidden on this tab
  QCOMPARE(form->grilleresultat->Row(), 1);          // Tab did not walk the cells

  // Shift+Tab goes back the same way.
  form->grilleresultat->setFocus();
  QTest::keyClick(form->grilleresultat, Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), form->categorierecherche);
}

void Unit1Test::shortcuts() {
  auto form = OpenWindow(kRecipes);
  form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  // Starts on the ingredient tab, where the edit is hidden, so Ctrl+F has to change the tab before
  // it can give the focus.
  form->PageControl1->setCurrentIndex(2);
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);
  QCOMPARE(form->PageControl1->currentIndex(), 0);
  QCOMPARE(QApplication::focusWidget(), form->rechercheedit);

  // The false makes the dialog answer as if cancelled: the call is counted and nothing is printed.
  // The seam owns the object, so `dialog` is valid only until the next SetPrintDialog.
  auto* dialog = new seams::RecordingPrintDialog(false, dir_->filePath("x.pdf"));
  seams::SetPrintDialog(std::unique_ptr<seams::PrintDialog>(dialog));
  QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
  QCOMPARE(dialog->calls, 1);
  // The shortcut follows the state of the print button: while it is disabled, Ctrl+P must not open
  // the dialog and the count stays at 1.
  form->impkerlambouton->setEnabled(false);
  QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
  QCOMPARE(dialog->calls, 1);
  seams::SetPrintDialog(nullptr);

  QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
  QVERIFY(!form->isVisible());
  QVERIFY(!form->Dbf1.Active());
}

void Unit1Test::listsShowOnlyTheTitles() {
  // A copy with one more record, whose title is too long for a narrow pane. It comes last, so it
  // is the fourth hit for "TARTE".
  std::vector<Recipe> recipes = kRecipes;
  const char* long_title = "Tarte fine aux pommes caramélisées et crème au calvados";
  recipes.push_back({99, long_title, "Longue recette."});
  auto form = OpenWindow(recipes);
  Search(*form, "TARTE");
  // However wide the left pane, only the titles show, over the whole width.
  for (int left : {140, 700}) {
    form->PairSplitter1->setSizes({left, 800 - left});
    QCoreApplication::processEvents();
    for (QTableView* view : {static_cast<QTableView*>(form->grilleresultat),
                             static_cast<QTableView*>(form->dblisterecette)}) {
      // The number column is hidden and not removed: the tests still read the numbers from column
      // 1 with Cell().
      QVERIFY(view->isColumnHidden(1));
      QCOMPARE(view->columnWidth(0), view->viewport()->width());
      QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    }
    QVERIFY(form->grilleresultat->isColumnHidden(2));
  }

  // A cut title shows whole in its tooltip; a title that fits has none.
  form->PairSplitter1->setSizes({140, 660});
  QCoreApplication::processEvents();
  StringGrid* grid = form->grilleresultat;
  // Returns the tooltip text over a grid row, or an empty string if none appears. The previous
  // tooltip has to be gone first, or its text would be taken for the new one; if it stays for two
  // seconds, a marker text makes the comparison fail.
  const auto tip_at = [&](int row) {
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000))
      return QStringLiteral("(a tooltip that does not hide)");
    const QPoint at = grid->visualRect(grid->model()->index(row - 1, 0)).center();
    // sendEvent delivers the event before it returns, so the result can be read at once. The event
    // needs the same point in viewport and in screen coordinates.
    QHelpEvent hover(QEvent::ToolTip, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &hover);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  QCOMPARE(grid->Cell(0, 4), Text(long_title));
  QCOMPARE(tip_at(4), Text(long_title));
  form->PairSplitter1->setSizes({700, 100});
  QCoreApplication::processEvents();
  QCOMPARE(tip_at(1), QString());
}

void Unit1Test::windowLayoutIsRemembered() {
  {
    auto form = OpenWindow(kRecipes);
    form->resize(1200, 800);
    form->PairSplitter1->setSizes({300, 900});
    form->close();
  }
  // The base is still in place from OpenWindow, so it need not be written again. The layout has to
  // be back once the window is shown.
  auto form = std::make_unique<TForm1>(dirs_);
  form->show();
  QCOMPARE(form->size(), QSize(1200, 800));
  QCOMPARE(form->PairSplitter1->sizes().value(0), 300);
}

void Unit1Test::tabsKeepTheirHits() {
  auto form = OpenWindow(kRecipes);
  Search(*form, "RIZ");
  // The recipe list is shared by the base and personal tabs and changes its table here. Back on
  // the base tab it must again hold the five base records, while the hit grid must have kept its
  // single hit.
  form->PageControl1->setCurrentIndex(1);
  QVERIFY(form->grilleresultat2->isVisible());
  form->PageControl1->setCurrentIndex(0);
  QCOMPARE(form->grilleresultat->Cell(0, 1), Text("Gâteau de riz"));
  QCOMPARE(form->grilleresultat->Cell(0, 0), Text("1 Recettes trouvées"));
  QCOMPARE(form->dblisterecette->Model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
           Text("Recettes de Kerlam"));
  QCoreApplication::processEvents();
  QCOMPARE(form->dblisterecette->RowCount(), int(kRecipes.size()));
  QCOMPARE(form->dblisterecette->Cell(0, 3), Text("Gâteau de riz"));
}

void Unit1Test::ingredientTabShowsTheLabels() {
  auto form = OpenWindow(kRecipes);
  form->PageControl1->setCurrentIndex(2);
  for (QWidget* w :
       {static_cast<QWidget*>(form->grilleresultat), static_cast<QWidget*>(form->grilleresultat2),
        static_cast<QWidget*>(form->dblisterecette), static_cast<QWidget*>(form->rechercheedit),
        static_cast<QWidget*>(form->lancerchbouton)})
    QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
  for (QLabel* l :
       {form->Image2, form->resultatavanceebase, form->resultatavanceemoi, form->Label8})
    QVERIFY2(l->isVisible(), qPrintable(l->objectName()));
  QCOMPARE(form->resultatavanceebase->text(), Text("0 \nRecette trouvée\ndans la base"));

  // The ingredient list was read from the working directory's file.
  QCOMPARE(form->listeingredients->RowCount(), 3);
  // This grid has no heading row: "pomme" is row 0 and "riz" row 1. The second column keeps the
  // rest of the file's line, "7;", with its final semicolon.
  QCOMPARE(form->listeingredients->Cell(0, 1), QString("riz"));
  QCOMPARE(form->listeingredients->Cell(1, 1), QString("7;"));
}

void Unit1Test::printButtonPrintsTheShownRecipe() {
  auto form = OpenWindow(kRecipes);
  const QString pdf = dir_->filePath("recette.pdf");
  auto* dialog = new seams::RecordingPrintDialog(false, pdf);
  seams::SetPrintDialog(std::unique_ptr<seams::PrintDialog>(dialog));

  Search(*form, "TARTE");
  // Takes the third hit, recipe 42, so that printing the first record or the first hit would fail
  // the test.
  ClickCell(form->grilleresultat, 0, 3);
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[4].text));
  // This comment is typed but not stored: the print takes what the window shows.
  form->comkerlam->setPlainText(Text("Très bonne, à refaire."));

  // Cancelled: nothing printed.
  QTest::mouseClick(form->impkerlambouton, Qt::LeftButton);
  QCOMPARE(dialog->calls, 1);
  QVERIFY(!QFile::exists(pdf));

  // The new dialog accepts and names the PDF file. Setting it replaces the first one, which
  // `dialog` then no longer points to.
  dialog = new seams::RecordingPrintDialog(true, pdf);
  seams::SetPrintDialog(std::unique_ptr<seams::PrintDialog>(dialog));
  QTest::mouseClick(form->impkerlambouton, Qt::LeftButton);
  QCOMPARE(dialog->calls, 1);
  seams::SetPrintDialog(nullptr);

  // The job carries the upper-case title; the page starts with the title as
  // written.
  const QString info = RunTool("pdfinfo", {pdf});
  QVERIFY2(info.contains(QRegularExpression(Text("Title: +PETITE TARTE SALÉE\n"))),
           qPrintable(info));
  QVERIFY2(info.contains(QRegularExpression("Pages: +1\n")), qPrintable(info));
  const QString text = RunTool("pdftotext", {"-layout", pdf, "-"});
  QVERIFY2(!text.contains(Text("SALÉE")), qPrintable(text));
  QVERIFY2(text.trimmed().startsWith(Text("Petite tarte salée")), qPrintable(text));
  qsizetype at = 0;
  // Each search starts where the previous text was found, so a text that is present but printed
  // too early fails as well.
  for (const QString& line : {Text("Petite tarte salée"), Text(kRecipes[4].text),
                              Text("Vos Commentaires:"), Text("Très bonne, à refaire.")}) {
    at = text.indexOf(line, at);
    QVERIFY2(at >= 0, qPrintable(line + " missing or out of order in:\n" + text));
  }
}

void Unit1Test::quitClosesTheTables() {
  auto form = OpenWindow(kRecipes);
  QVERIFY(form->Dbf1.Active());
  // Quitting hides the window and closes its tables, while the form itself lives until the test
  // ends. That is why its widgets can still be read, and they must be empty once the table is
  // closed.
  QTest::mouseClick(form->quitterbouton, Qt::LeftButton);
  QVERIFY(!form->isVisible());
  QVERIFY(!form->Dbf1.Active());
  QCOMPARE(form->dblisterecette->RowCount(), 0);
  QCOMPARE(form->memokerlam->toPlainText(), QString());
}

// Runs a copy of the program, `exe`, from `working_dir` with its messages on
// standard error. The XDG data directories point nowhere, so that only the
// places beside the copy count.
QProcessEnvironment Unit1Test::ProgramEnvironment() const {
  // Starts from the tests' own environment and replaces single variables. The user's tables go to
  // the install directory, which the access test makes writable for another user.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MIJOTIN_MESSAGES", "stderr");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", dir_->filePath("install"));
  env.insert("XDG_DATA_HOME", dir_->filePath("nowhere"));
  env.insert("XDG_DATA_DIRS", dir_->filePath("nowhere"));
  return env;
}

// A copy of the program in `bin` (made when missing).
QString Unit1Test::CopyProgram(const QString& bin) {
  // The program looks for its files beside its own executable, so a copy in a prepared directory
  // is needed. An empty result means failure; QFile::copy does not overwrite, so a second call for
  // the same directory fails too.
  if (!QDir().mkpath(bin) || !QFile::copy(MIJOTIN_EXE, bin + "/mijotin2")) return {};
  return bin + "/mijotin2";
}

void Unit1Test::missingCrossReferenceEndsTheProcess() {
  // The collection beside the program, the cross-reference file neither there
  // nor in the working directory.
  const QString exe = CopyProgram(dir_->filePath("bin"));
  QVERIFY(!exe.isEmpty());
  WriteBase(dir_->filePath("bin"), kRecipes);
  QProcess p;
  p.setProcessEnvironment(ProgramEnvironment());
  // The directory "exe" is empty here, whereas init put a cross-reference file into "work".
  p.setWorkingDirectory(dir_->filePath("exe"));
  p.start(exe, {});
  QVERIFY(p.waitForFinished(30000));
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  // The missing file ends the program with a message but with exit code 0, so the message has to
  // be checked as well.
  QCOMPARE(p.exitCode(), 0);
  const QStringList lines = QString::fromUtf8(p.readAllStandardError()).split('\n');
  QVERIFY(
      lines.contains(Text("impossible de charger le fichier index des ingredients, "
                          "listecroisee.txt, arrêt du programme")));
}

// An install under a prefix: the program in PREFIX/bin, its files in
// PREFIX/share/mijotin2, started from another directory (and from one that
// holds a cross-reference file of its own, which the one beside the
// collection overrides). MIJOTIN_CHECK_STARTUP ends the run once the window
// is shown.
void Unit1Test::installedProgramFindsItsFiles_data() {
  QTest::addColumn<bool>("xref_in_cwd");
  // The false row starts the program in the empty "exe", the true row in "work", where init wrote
  // a cross-reference file.
  QTest::newRow("working directory without a cross-reference") << false;
  QTest::newRow("working directory with a cross-reference") << true;
}

void Unit1Test::installedProgramFindsItsFiles() {
  QFETCH(bool, xref_in_cwd);
  const QString exe = CopyProgram(dir_->filePath("prefix/bin"));
  QVERIFY(!exe.isEmpty());
  const QString data = dir_->filePath("prefix/share/mijotin2");
  QVERIFY(QDir().mkpath(data));
  WriteBase(data, kRecipes);
  QVERIFY(WriteFile(data + "/listecroisee.txt", "\"pomme\";10;\r\n"));
  // A collection beside the executable too: the prefix's data directory wins.
  WriteBase(dir_->filePath("prefix/bin"), {{1, "Recette locale", "e"}});
  QProcess p;
  QProcessEnvironment env = ProgramEnvironment();
  // Without this the window would stay open and waitForFinished would run into its limit of 30
  // seconds.
  env.insert("MIJOTIN_CHECK_STARTUP", "1");
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(dir_->filePath(xref_in_cwd ? "work" : "exe"));
  p.start(exe, {});
  QVERIFY(p.waitForFinished(30000));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  QCOMPARE(p.exitStatus(), QProcess::NormalExit);
  QVERIFY2(p.exitCode() == 0, qPrintable(err));
  // In this mode the program prints the path of the base it opened, which tells the prefix's data
  // directory from the one beside the executable.
  QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), data + "/recettebase.dbf");
}

// An installed collection belongs to root and is read-only for the user: the
// window must still open it. The check runs the real program as an unprivileged
// user (dropping root's rights when the tests run as root), with the base
// beside a copy of the executable.
void Unit1Test::unwritableBaseOpensReadOnly() {
  const QString bin = dir_->filePath("bin");
  QVERIFY(!CopyProgram(bin).isEmpty());
  WriteBase(bin, kRecipes);
  // Done after all files are written. The data become read-only for everybody, and the program
  // keeps its execute bit.
  for (const QString& f : QDir(bin).entryList(QDir::Files)) {
    const mode_t mode = f == "mijotin2" ? 0555 : 0444;
    QCOMPARE(::chmod(QFile::encodeName(bin + "/" + f).constData(), mode), 0);
  }
  // With the directory itself unwritable, no lock or temporary file can be created beside the
  // base.
  QCOMPARE(::chmod(QFile::encodeName(bin).constData(), 0555), 0);
  // QTemporaryDir creates its directory for the owner alone; another user needs to pass through it
  // to reach the program.
  QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
  // The home and the configuration directory of the child both lie here, so the other user must be
  // able to write to it.
  QCOMPARE(::chmod(QFile::encodeName(dir_->filePath("install")).constData(), 0777), 0);

  QProcess p;
  QProcessEnvironment env = ProgramEnvironment();
  env.insert("HOME", dir_->filePath("install"));
  // Turns off Qt's log messages, because standard error is compared as a whole further down.
  env.insert("QT_LOGGING_RULES", "*=false");
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(dir_->filePath("exe"));  // no listecroisee.txt: the run ends by itself
  // File modes do not hold root back, so without this change of user the test would prove nothing
  // when run as root.
  if (::geteuid() == 0) {
    // This runs in the child between fork and exec, where only plain system calls are allowed. The
    // groups go first, since after setuid the process may no longer change them.
    p.setChildProcessModifier([] {
      const uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
        ::_exit(126);
    });
  }
  p.start(bin + "/mijotin2", {});
  QVERIFY(p.waitForFinished(30000));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  // 126 is the code the child gives when it could not change its user; the program was then not
  // started and there is nothing to check.
  if (p.exitCode() == 126) QSKIP("cannot run as an unprivileged user here");
  QCOMPARE(p.exitCode(), 0);
  // Only the cross-reference message: the base was found and opened.
  QCOMPARE(err.trimmed(), Text("impossible de charger le fichier index des ingredients, "
                               "listecroisee.txt, arrêt du programme"));
  // Files can be deleted only from a writable directory, so cleanup needs this to remove the
  // temporary directory.
  QCOMPARE(::chmod(QFile::encodeName(bin).constData(), 0755), 0);
}

// Supplies a main with the QApplication that the widgets need; the moc output follows because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(Unit1Test)
#include "unit1_test.moc"
