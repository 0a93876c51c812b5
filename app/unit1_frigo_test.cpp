// The ingredient tab: composing the fridge list and the fridge search.
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <memory>
#include <sstream>

#include "app/application.h"
#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "app/unit1_fixture.h"
#include "recipes/listecroisee.h"
#include "recipes/textfold.h"

namespace {

// Ten ingredients "ing0" to "ing9"; each recipe text names some of them.
std::string Naming(std::initializer_list<int> which) {
  // A space follows each name, the last one too: Naming({3}) is "Prendre ing3 ", which the test of
  // the shown recipe compares exactly.
  std::string text = "Prendre ";
  for (int i : which) text += "ing" + std::to_string(i) + " ";
  return text;
}

const std::string kAll = Naming({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
// Lacks ing9, so in a search for all ten names it scores 9 where kAll scores 10.
const std::string kNine = Naming({0, 1, 2, 3, 4, 5, 6, 7, 8});
const std::string kOne = Naming({3});
// Three of the ten names count as found: ING0 in capitals, ing1 before a full stop and ing2 with a
// plural s.
const std::string kTwoPunctuated = "ING0, ing1.\ning2s ing30";  // ing3 is not in ing30

// Takes every row, so an expected list includes the heading of the result grid and the empty row
// at the end.
QStringList Column(const StringGrid* g, int col) {
  QStringList out;
  for (int r = 0; r < g->RowCount(); ++r) out << g->Cell(col, r);
  return out;
}

// `row` counts the fixed rows, which the model leaves out: with one fixed row, row 3 is model row
// 2. The grid must be visible, as the click goes to the cell's place on screen.
void ClickCell(StringGrid* grid, int col, int row) {
  const QRect cell = grid->visualRect(grid->model()->index(row - grid->FixedRows(), col));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  QCoreApplication::processEvents();
}

// The finished heading is plural for any count, even 1. The heading set at the start of a search
// is "0 Recette trouvée", so the two tell a finished search from one that stopped.
QString Found(int n) {
  return QString::number(n) + QString::fromUtf8(" Recettes trouvées");
}

}  // namespace

// Runs its tests on a fresh window over a base of six recipes, with the ingredient tab in front.
// Tests fill the fridge list through the window's own buttons and handlers, or directly with
// SetFridge() when they need a particular number list, then search and read the result grid back
// with Column(). Errors are not checked in cleanup(), so a test that cares compares errors_->shown
// itself.
class FrigoTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void addPutsTheNewestOnTop();
  void enterInTheIngredientListAdds();
  void laterActivationKeepsTheLists();
  void everyLineIsLoaded();
  void aLargeFileLoadsInPiecesWhileTheWindowAnswers();
  // Qt Test calls a slot ending in _data first to fill a table, then runs the test of the same
  // name once for each row, with init() and cleanup() around each run.
  void hintsShowOnHover_data();
  void hintsShowOnHover();
  void removeAndMoveKeepTheEmptyRowLast_data();
  void removeAndMoveKeepTheEmptyRowLast();
  void clicksSwitchTheButtons();
  void searchRanksByMatchCount();
  void searchTakesEveryCandidate();
  void numberLists_data();
  void numberLists();
  void selectedResultIsShownOnTheBaseTab();
  void searchWithoutBaseReportsTheError();
  void badNumberStopsTheSearch_data();
  void badNumberStopsTheSearch();
  void emptyFridgeDoesNothing();
  void sampleCollectionRanksAlmondsFirst();

 private:
  // A window over the base in `base_dir`, shown and activated once.
  std::unique_ptr<TForm1> NewForm(const QString& base_dir);
  void SetFridge(const QStringList& names, const QString& base_numbers);

  std::unique_ptr<QTemporaryDir> dir_;
  QString saved_cwd_;
  // This recorder and the next belong to the seams they are handed to, and are valid only until
  // cleanup() resets those.
  seams::RecordingMessageBox* box_ = nullptr;
  seams::RecordingErrorReport* errors_ = nullptr;
  // Declared last, so it is also destroyed before the directory its tables lie in.
  std::unique_ptr<TForm1> form_;
};

void FrigoTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  for (const char* sub : {"base", "work"}) QVERIFY(QDir(dir_->path()).mkdir(sub));
  WriteBase(dir_->filePath("base"), {{1, "Tout", kAll.c_str()},
                                     {2, "Presque tout", kNine.c_str()},
                                     {3, "Un seul", kOne.c_str()},
                                     {4, "Rien", "Sans rien"},
                                     {5, "Presque tout aussi", kNine.c_str()},
                                     {6, "Ponctuation", kTwoPunctuated.c_str()}});
  // One line for each shape of number list: several numbers, one number, an empty list, and a line
  // with no ';' at all.
  QVERIFY(WriteFile(dir_->filePath("work/listecroisee.txt"),
                    "\"sucre\";1;2;3;\r\n\"beurre\";4;\r\n\"lait\";;\r\n\"oeuf\"\r\n"));
  saved_cwd_ = QDir::currentPath();
  // The window reads listecroisee.txt from the working directory, so this must come before
  // NewForm().
  QVERIFY(QDir::setCurrent(dir_->filePath("work")));
  box_ = new seams::RecordingMessageBox;
  seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box_));
  errors_ = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors_));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_->filePath("settings"));
  qputenv("XDG_CONFIG_HOME", dir_->path().toUtf8());  // the user's tables

  form_ = NewForm(dir_->filePath("base"));
  // The ingredient tab must be in front for the simulated clicks to reach its widgets.
  form_->PageControl1->setCurrentIndex(2);
  // A file this small is complete after the first activation, without a turn of the event loop.
  QCOMPARE(form_->listeingredients->RowCount(), 4);
}

// FormActivate() is called directly, and it loads the ingredient list. No events are processed
// here, which lets the large file test see a list that is still partly loaded.
std::unique_ptr<TForm1> FrigoTest::NewForm(const QString& base_dir) {
  auto form = std::make_unique<TForm1>(TForm1::BaseDirectories{base_dir.toStdString() + "/"});
  form->show();
  form->FormActivate();
  return form;
}

// The window is closed while its files still exist, and the working directory is moved out of the
// temporary directory before that is removed.
void FrigoTest::cleanup() {
  form_.reset();
  QDir::setCurrent(saved_cwd_);
  seams::SetMessageBox(nullptr);
  seams::SetErrorReport(nullptr);
  dir_.reset();
}

// Keeps the list's rule of one empty row at the end: three names make four rows. Only row 0, the
// base ingredient, gets a number list, because the search takes the other rows by name. The list
// is set as plain text instead of being copied from the ingredient list, so FridgeBaseNumbers()
// returns the cell's text.
void FrigoTest::SetFridge(const QStringList& names, const QString& base_numbers) {
  StringGrid* f = form_->listefrigo;
  f->SetRowCount(names.size() + 1);
  for (int r = 0; r < names.size(); ++r) f->SetCell(0, r, names[r]);
  f->SetCell(1, 0, base_numbers);
}

void FrigoTest::addPutsTheNewestOnTop() {
  // Nothing selected: the first ingredient.
  QTest::mouseClick(form_->ajouteringredientbouton, Qt::LeftButton);
  form_->listeingredients->SetRow(1);
  QTest::mouseClick(form_->ajouteringredientbouton, Qt::LeftButton);
  form_->listeingredients->SetRow(2);
  form_->listeingredientsDblClick();
  QCOMPARE(Column(form_->listefrigo, 0), (QStringList{"lait", "beurre", "sucre", ""}));
  // The number lists move with their names. "lait" has an empty list in the file, which shows as
  // ";".
  QCOMPARE(Column(form_->listefrigo, 1), (QStringList{";", "4;", "1;2;3;", ""}));
}

void FrigoTest::enterInTheIngredientListAdds() {
  form_->listeingredients->SetRow(1);
  QTest::keyClick(form_->listeingredients, Qt::Key_Return);
  form_->listeingredients->SetRow(2);
  // The keypad key has its own key code, so both Enter keys are tried.
  QTest::keyClick(form_->listeingredients, Qt::Key_Enter, Qt::KeypadModifier);
  QCOMPARE(Column(form_->listefrigo, 0), (QStringList{"lait", "beurre", ""}));
  // The key press is consumed by the handler, so the grid doesn't move its current row.
  QCOMPARE(form_->listeingredients->Row(), 2);
}

void FrigoTest::laterActivationKeepsTheLists() {
  form_->listeingredients->SetRow(1);
  form_->ajouteringredientboutonClick();
  // The window becomes active again, as when a message box closes.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(form_.get(), &activate);
  form_->FormActivate();
  QCOMPARE(Column(form_->listeingredients, 0), (QStringList{"sucre", "beurre", "lait", "oeuf"}));
  // The line "oeuf" has no ';', and its hidden cell holds the text after the opening quote,
  // closing quote included.
  QCOMPARE(Column(form_->listeingredients, 1), (QStringList{"1;2;3;", "4;", ";", "oeuf\""}));
  QCOMPARE(form_->listeingredients->Row(), 1);
  QCOMPARE(Column(form_->listefrigo, 0), (QStringList{"beurre", ""}));
}

void FrigoTest::everyLineIsLoaded() {
  // More lines than the list's 250 rows at creation; the last has no line end.
  QByteArray file;
  for (int i = 0; i < 300; ++i)
    file += "\"ing" + QByteArray::number(i) + "\";" + QByteArray::number(i) + ";\r\n";
  // Cuts the last line's "\r\n".
  file.chop(2);
  // Replaces the file from init() in the working directory. form_ has already loaded the old one,
  // so a second window is needed to read this.
  QVERIFY(WriteFile("listecroisee.txt", file));
  auto form = NewForm(dir_->filePath("base"));
  StringGrid* list = form->listeingredients;
  QCOMPARE(list->RowCount(), 300);
  QCOMPARE(list->Cell(0, 250), QString("ing250"));
  QCOMPARE(list->Cell(0, 299), QString("ing299"));
  QCOMPARE(list->Cell(1, 299), QString("299;"));
  QVERIFY(list->isColumnHidden(1));
  QVERIFY(form->listefrigo->isColumnHidden(1));
}

// A file larger than a piece: the first activation lists its first lines, the
// rest come in later turns of the event loop. What is listed can be added and
// searched at once; the list ends as a whole load gives it.
void FrigoTest::aLargeFileLoadsInPiecesWhileTheWindowAnswers() {
  QByteArray file = "\"sucre\";1;2;3;\r\n";
  // Each line carries 2000 bytes of numbers, about 1.2 MB in all, so that one piece can't hold the
  // file. With "sucre" there are 601 lines.
  for (int i = 0; i < 600; ++i)
    file += "\"ing" + QByteArray::number(i) + "\";" + QByteArray("4;").repeated(1000) + "\r\n";
  QVERIFY(WriteFile("listecroisee.txt", file));
  auto form = NewForm(dir_->filePath("base"));
  StringGrid* list = form->listeingredients;
  QVERIFY(!form->IngredientsLoaded());
  QVERIFY(list->RowCount() > 0);
  QVERIFY(list->RowCount() < 601);

  // With nothing selected this adds row 0, "sucre", whose numbers 1, 2 and 3 are all in the base:
  // hence three hits from a list that is still loading.
  form->ajouteringredientboutonClick();
  form->rechercherchefrigoClick();
  QCOMPARE(form->grilleresultat->Cell(0, 0), Found(3));
  QCOMPARE(errors_->shown, QStringList());

  // The wait runs the event loop, and the remaining pieces are loaded in its turns.
  QTRY_VERIFY_WITH_TIMEOUT(form->IngredientsLoaded(), 20000);
  std::istringstream in(file.toStdString());
  // The expected rows come from reading the same bytes in one go, so a line lost, doubled or split
  // between two pieces would show up.
  const std::vector<xref::Entry> entries = xref::ReadEntries(in);
  QStringList names, numbers;
  for (const xref::Entry& e : entries) {
    names << QString::fromStdString(e.name);
    numbers << QString::fromStdString(e.numbers);
  }
  QCOMPARE(Column(list, 0), names);
  QCOMPARE(Column(list, 1), numbers);
  // The fridge list's number list is the ingredient's, wherever it moves.
  list->SetRow(600);
  form->ajouteringredientboutonClick();
  // The newest ingredient, ing599 from row 600, is on top with "sucre" below it. Moving it down
  // swaps the two, and each number list must follow its name.
  form->listefrigo->SetRow(0);
  form->descentboutonClick();
  QCOMPARE(Column(form->listefrigo, 1), (QStringList{"1;2;3;", numbers[600], ""}));
}

void FrigoTest::hintsShowOnHover_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QString>("hint");
  QTest::addColumn<bool>("shown");
  // The control's object name doubles as the row's tag, and the test finds the widget by it.
  const auto row = [](const char* control, const char* hint, bool shown) {
    QTest::newRow(control) << QString(control) << QString::fromUtf8(hint) << shown;
  };
  row("montebouton", "Remonter l'ingredient sélectionné dans le liste", true);
  row("descentbouton", "Redescendre l'ingredient sélectionné dans la liste", true);
  row("ajouteringredientbouton", "Ajouter à la liste de recherche", true);
  row("retireringredientbouton", "Retirer de la liste de recherche", true);
  row("rechercherchefrigo", "Lancer la recherche", true);
  // These buttons keep their hints without displaying them.
  row("aproposbouton", "à propos de Mijotin2", false);
  row("quitterbouton", "Quitter Mijotin2", false);
  row("lancerchbouton", "Lancer la recherche dans le titre", false);
}

void FrigoTest::hintsShowOnHover() {
  QFETCH(QString, control);
  QFETCH(QString, hint);
  QFETCH(bool, shown);
  form_->PageControl1->setCurrentIndex(0);
  form_->PageControl1->setCurrentIndex(2);
  auto* w = form_->findChild<QWidget*>(control);
  QVERIFY(w);
  const QPoint at = w->rect().center();
  QHelpEvent hover(QEvent::ToolTip, at, w->mapToGlobal(at));
  // Sent straight to the widget, so the tip is shown or not by the time this returns, without the
  // usual hover delay.
  QApplication::sendEvent(w, &hover);
  if (shown) {
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), hint);
  } else {
    // A tip left over from another control may still be visible, so only this control's hint is
    // ruled out.
    QVERIFY(!QToolTip::isVisible() || QToolTip::text() != hint);
  }
}

void FrigoTest::removeAndMoveKeepTheEmptyRowLast_data() {
  QTest::addColumn<int>("current");
  QTest::addColumn<QString>("action");
  QTest::addColumn<QStringList>("expected");
  QTest::addColumn<int>("current_after");
  const QStringList abc{"A", "B", "C", ""};
  // B goes, C moves up into row 1, and the current row number stays 1.
  QTest::newRow("remove middle") << 1 << "remove" << QStringList{"A", "C", ""} << 1;
  QTest::newRow("remove the empty row: nothing") << 3 << "remove" << abc << 3;
  QTest::newRow("up") << 2 << "up" << QStringList{"A", "C", "B", ""} << 1;
  QTest::newRow("up from the top: nothing") << 0 << "up" << abc << 0;
  QTest::newRow("down") << 0 << "down" << QStringList{"B", "A", "C", ""} << 1;
  // Row 2 of four is the last ingredient: the move is refused from row 4 - 2 = 2 on, or the empty
  // row would no longer be last.
  QTest::newRow("down from the last ingredient: nothing") << 2 << "down" << abc << 2;
  QTest::newRow("down from the empty row: nothing") << 3 << "down" << abc << 3;
  QTest::newRow("up from the empty row: nothing") << 3 << "up" << abc << 3;
}

void FrigoTest::removeAndMoveKeepTheEmptyRowLast() {
  QFETCH(int, current);
  QFETCH(QString, action);
  QFETCH(QStringList, expected);
  QFETCH(int, current_after);
  SetFridge({"A", "B", "C"}, "1;");
  form_->listefrigo->SetRow(current);
  // Called directly, so the result doesn't depend on whether the button is enabled at this point.
  if (action == "remove") form_->retireringredientboutonClick();
  if (action == "up") QTest::mouseClick(form_->montebouton, Qt::LeftButton);
  if (action == "down") QTest::mouseClick(form_->descentbouton, Qt::LeftButton);
  QCOMPARE(Column(form_->listefrigo, 0), expected);
  QCOMPARE(form_->listefrigo->Row(), current_after);

  // Only the empty row left: removing changes nothing.
  SetFridge({}, QString());
  form_->listefrigoDblClick();
  QCOMPARE(form_->listefrigo->RowCount(), 1);
}

void FrigoTest::clicksSwitchTheButtons() {
  SetFridge({"A"}, "1;");
  const QRect fridge_cell = form_->listefrigo->visualRect(form_->listefrigo->model()->index(0, 0));
  // Item views take mouse events on their viewport, so the click is aimed there and not at the
  // grid itself.
  QTest::mouseClick(form_->listefrigo->viewport(), Qt::LeftButton, {}, fridge_cell.center());
  QVERIFY(!form_->ajouteringredientbouton->isEnabled());
  QVERIFY(form_->retireringredientbouton->isEnabled());
  // A double click still adds while "Ajouter" is disabled.
  form_->listeingredientsDblClick();
  // "A", the ingredient just added and the empty row.
  QCOMPARE(form_->listefrigo->RowCount(), 3);

  const QRect cell =
      form_->listeingredients->visualRect(form_->listeingredients->model()->index(1, 0));
  QTest::mouseClick(form_->listeingredients->viewport(), Qt::LeftButton, {}, cell.center());
  QVERIFY(form_->ajouteringredientbouton->isEnabled());
  QVERIFY(!form_->retireringredientbouton->isEnabled());
}

void FrigoTest::searchRanksByMatchCount() {
  // "sucre" is the base ingredient and supplies only the number list. The ten names after it are
  // the ones counted, so 10 is the highest score.
  const QStringList names{"sucre", "ING0", "ing1", "ing2", "ing3", "ing4",
                          "ing5",  "ing6", "ing7", "ing8", "ing9"};
  // 99 is not in the base; the last number has no ';'.
  SetFridge(names, "6;3;4;2;99;5;1");
  QTest::mouseClick(form_->rechercherchefrigo, Qt::LeftButton);

  StringGrid* g = form_->grilleresultat;
  QCOMPARE(errors_->shown, QStringList());
  // Below the heading: recipe 1 has all ten names, 2 and 5 have nine, 6 has three, 3 has one and 4
  // has none.
  QCOMPARE(Column(g, 2), (QStringList{"", "10", "9", "9", "3", "1", "0", ""}));
  // Equal scores keep the order of the number list: 2 stands before 5 there. 99 gives no row and
  // no error, which leaves six hits.
  QCOMPARE(Column(g, 1), (QStringList{"numero", "1", "2", "5", "6", "3", "4", ""}));
  QCOMPARE(g->Cell(0, 0), Found(6));
  QCOMPARE(g->Cell(0, 1), QString("10 Tout"));
  QCOMPARE(g->Cell(0, 4), QString("3 Ponctuation"));
  QCOMPARE(g->Cell(0, 5), QString("1 Un seul"));
  QCOMPARE(form_->resultatavanceebase->text(),
           QString::fromUtf8("6\nRecettes trouvées\ndans la base"));
  QCOMPARE(form_->resultatavanceemoi->text(),
           QString::fromUtf8("0\nRecettes trouvées\ndans votre base"));
  // The base table stays on the last candidate looked up.
  QCOMPARE(form_->Dbf1.FieldByName("NUM").AsString(), std::string("1"));

  // A second search starts from an emptied grid.
  SetFridge({"sucre"}, "4;");
  form_->rechercherchefrigoClick();
  QCOMPARE(Column(g, 0), (QStringList{Found(1), "0 Rien", ""}));
}

void FrigoTest::searchTakesEveryCandidate() {
  QString numbers;
  // 6001 numbers that the base doesn't hold come before the only one it does, so a limit on the
  // candidates looked up would lose recipe 3.
  for (int i = 0; i < 6001; ++i) numbers += "77;";
  numbers += "3;";
  SetFridge({"sucre", "ing3"}, numbers);
  form_->rechercherchefrigoClick();
  QCOMPARE(Column(form_->grilleresultat, 0), (QStringList{Found(1), "1 Un seul", ""}));
}

void FrigoTest::numberLists_data() {
  QTest::addColumn<QString>("numbers");
  QTest::addColumn<QStringList>("listed");  // column 0 of the result grid
  // The fridge holds only the base ingredient in these rows, so nothing is counted: every hit
  // shows 0 and the hits stay in the order of the list.
  QTest::newRow("empty") << "" << QStringList{Found(0), ""};
  QTest::newRow("an empty last entry gives nothing") << ";" << QStringList{Found(0), ""};
  QTest::newRow("after a number, too") << "3;;" << QStringList{Found(1), "0 Un seul", ""};
  QTest::newRow("base ingredient alone")
      << "4;3;" << QStringList{Found(2), "0 Rien", "0 Un seul", ""};
  QTest::newRow("last number without ';'")
      << "2;5" << QStringList{Found(2), "0 Presque tout", "0 Presque tout aussi", ""};
  // Negative numbers and zero are valid integers that match no recipe. They are passed over
  // without an error.
  QTest::newRow("numbers the base does not hold")
      << "99;-3;1;0;" << QStringList{Found(1), "0 Tout", ""};
  // Repeated numbers are not merged: the recipe is listed, and counted, twice.
  QTest::newRow("a number listed twice")
      << "3;3;" << QStringList{Found(2), "0 Un seul", "0 Un seul", ""};
}

void FrigoTest::numberLists() {
  QFETCH(QString, numbers);
  QFETCH(QStringList, listed);
  SetFridge({"sucre"}, numbers);
  QTest::mouseClick(form_->rechercherchefrigo, Qt::LeftButton);
  QCOMPARE(errors_->shown, QStringList());
  QCOMPARE(Column(form_->grilleresultat, 0), listed);
  // Two entries of `listed` are not hits, the heading and the empty last row: "4;3;" expects four
  // entries and so a count of 2.
  QCOMPARE(
      form_->resultatavanceebase->text(),
      QString::number(listed.size() - 2) + QString::fromUtf8("\nRecettes trouvées\ndans la base"));
}

void FrigoTest::selectedResultIsShownOnTheBaseTab() {
  // Ranked: 3 and 2 (one match each, in list order), then 4.
  SetFridge({"sucre", "ing3"}, "4;3;2;");
  QTest::mouseClick(form_->rechercherchefrigo, Qt::LeftButton);
  QCOMPARE(Column(form_->grilleresultat, 1), (QStringList{"numero", "3", "2", "4", ""}));
  // The best result is selected and shown, not the last candidate looked up.
  QCOMPARE(form_->grilleresultat->Row(), 1);
  // The text of recipe 3, though recipe 2 was the last number looked up.
  QCOMPARE(form_->memokerlam->toPlainText(), QString("Prendre ing3 "));

  form_->PageControl1->setCurrentIndex(0);
  QVERIFY(form_->grilleresultat->isVisible());
  // Row 3 is recipe 4, the one with no match. The click must move the base table to it, and the
  // next one back to recipe 3.
  ClickCell(form_->grilleresultat, 0, 3);
  QCOMPARE(form_->memokerlam->toPlainText(), QString("Sans rien"));
  ClickCell(form_->grilleresultat, 0, 1);
  QCOMPARE(form_->memokerlam->toPlainText(), QString::fromStdString(kOne));
}

void FrigoTest::badNumberStopsTheSearch_data() {
  QTest::addColumn<QString>("numbers");
  QTest::addColumn<QString>("error");
  // An empty entry is an error only when another number follows it; at the end of the list, as in
  // "3;;", it gives nothing.
  QTest::newRow("empty entry") << "3;;4;"
                               << "'' is not a valid integer value";
  // One more than 2147483647, the largest signed 32-bit integer.
  QTest::newRow("beyond 32 bits") << "3;2147483648;4;"
                                  << "'2147483648' is not a valid integer value";
  QTest::newRow("not a number") << "3;x;4;"
                                << "'x' is not a valid integer value";
}

void FrigoTest::badNumberStopsTheSearch() {
  QFETCH(QString, numbers);
  QFETCH(QString, error);
  SetFridge({"lait"}, numbers);
  QTest::mouseClick(form_->rechercherchefrigo, Qt::LeftButton);
  QCOMPARE(errors_->shown, QStringList{error});
  // The rows filled so far stay; the counts keep their texts from before.
  StringGrid* g = form_->grilleresultat;
  // Recipe 3 was found before the bad entry and is still shown; recipe 4, after it, is never
  // reached. The singular heading shows that the search didn't finish.
  QCOMPARE(Column(g, 0), (QStringList{QString::fromUtf8("0 Recette trouvée"), "0 Un seul", ""}));
  QCOMPARE(form_->resultatavanceebase->text(),
           QString::fromUtf8("0\nRecettes trouvées\ndans la base"));
  errors_->shown.clear();
}

void FrigoTest::searchWithoutBaseReportsTheError() {
  QVERIFY(QDir(dir_->path()).mkdir("nobase"));
  // The window opens even without a base table; it only reports the missing file, and the search
  // then meets a closed table.
  auto form = NewForm(dir_->filePath("nobase"));
  QCOMPARE(box_->shown, QStringList{"Fichier recettebase.dbf introuvable"});
  form->PageControl1->setCurrentIndex(2);
  form->listefrigo->SetRowCount(2);
  form->listefrigo->SetCell(0, 0, "sucre");
  form->listefrigo->SetCell(1, 0, "1;");
  // A marker that must be gone afterwards: the grid is emptied before the base table is touched.
  form->grilleresultat->SetCell(0, 1, "avant");
  QTest::mouseClick(form->rechercherchefrigo, Qt::LeftButton);
  QCOMPARE(errors_->shown,
           QStringList{QString::fromUtf8("L'action en cours est abandonnée, rien d'autre n'est "
                                         "changé. Détail : Cannot perform this operation on a "
                                         "closed dataset")});
  QCOMPARE(Column(form->grilleresultat, 0),
           (QStringList{QString::fromUtf8("0 Recette trouvée"), ""}));
  QCOMPARE(form->resultatavanceebase->text(),
           QString::fromUtf8("0\nRecettes trouvées\ndans la base"));
  errors_->shown.clear();
}

void FrigoTest::emptyFridgeDoesNothing() {
  form_->grilleresultat->SetCell(0, 1, "avant");
  form_->rechercherchefrigoClick();
  // The search returns on an empty first row before it clears the grid, so the earlier content
  // stays.
  QCOMPARE(form_->grilleresultat->Cell(0, 1), QString("avant"));
  QCOMPARE(errors_->shown, QStringList());
}

// On the sample collection: Abricot, then Amande. The recipes that mention
// almonds (by the cross-reference file's rule) come first, with 1.
void FrigoTest::sampleCollectionRanksAlmondsFirst() {
  const QString sample = QString(MIJOTIN_BINARY_DIR) + "/app";
  // The same directory serves as the base directory and as the working directory where the
  // cross-reference file is read.
  QVERIFY(QDir::setCurrent(sample));
  auto form = NewForm(sample);
  StringGrid* list = form->listeingredients;
  // Returns false for a name that is not listed, so the QVERIFY around the call reports it.
  const auto add = [&](const char* name) {
    for (int r = 0; r < list->RowCount(); ++r) {
      if (list->Cell(0, r) == name) {
        list->SetRow(r);
        form->ajouteringredientboutonClick();
        return true;
      }
    }
    return false;
  };
  // The newest ingredient goes on top, so Abricot, added second, becomes the base ingredient and
  // Amande the one that is counted.
  QVERIFY(add("Amande"));
  QVERIFY(add("Abricot"));
  form->rechercherchefrigoClick();
  QCOMPARE(errors_->shown, QStringList());

  const StringGrid* g = form->grilleresultat;
  const textfold::IngredientPattern almond("Amande");
  int with_almonds = 0;
  // Leaves out the heading in row 0 and the empty row at the end.
  for (int r = 1; r < g->RowCount() - 1; ++r) {
    // Moves the window's own base table to the hit, so that its text can be read on the next line.
    QVERIFY(form->Dbf1.Locate("NUM", db::Value(g->Cell(1, r).toStdString()), {}));
    const bool found = almond.FoundIn(form->Dbf1.FieldByName("RECETTE").AsString());
    QCOMPARE(g->Cell(2, r), QString(found ? "1" : "0"));
    if (found) {
      // The k-th recipe with almonds must stand in row k. If row 2 had none and row 3 had some,
      // the count would be 2 at row 3 and the comparison would fail.
      QCOMPARE(r, ++with_almonds);  // all of them before the others
    }
  }
  QVERIFY2(with_almonds > 0, "no recipe with apricots mentions almonds");
  // Some hits must lack almonds as well, or the order of the two groups would prove nothing.
  QVERIFY(g->RowCount() - 2 > with_almonds);
}

// The application object reports the errors that escape a handler.
int main(int argc, char** argv) {
  Application app(argc, argv);
  FrigoTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "unit1_frigo_test.moc"
