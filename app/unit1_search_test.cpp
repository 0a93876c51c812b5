// The window's search modes, its category chooser and the tab "Mes recettes
// notées", over a small collection with categories and its production index.
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "app/unit1_fixture.h"
#include "recipes/userdata.h"
#include "recipes/wordindex.h"

namespace {

// The record order is 10, 20, 5, 7, 42, which is neither number order nor title order, so a test
// can tell which order a list uses. The expected counts come from these rows: three desserts and
// two vegetables, "muscade" in 20, 7 and 42, "poire" in 10 and 5.
const std::vector<TestRecipe> kRecipes = {
    {10, "Tarte aux poires", "Desserts", "Disposer les poires sur la pâte.", "TARTE AUX POIRES",
     "DESSERTS"},
    {20, "Gratin dauphinois", "Légumes", "Les pommes de terre, la crème et la muscade.",
     "GRATIN DAUPHINOIS", "LÉGUMES"},
    {5, "Poire Belle-Hélène", "Desserts", "Pocher une poire; napper de chocolat.",
     "POIRE BELLE-HÉLÈNE", "DESSERTS"},
    {7, "Tarte à l'oignon", "Légumes", "Émincer les oignons. Une pointe de muscade.",
     "TARTE À L'OIGNON", "LÉGUMES"},
    {42, "Crème brûlée", "Desserts", "La crème, le sucre, une pointe de muscade.", "CRÈME BRÛLÉE",
     "DESSERTS"},
};

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The titles of a hit grid's data rows.
QStringList Titles(const StringGrid* grid, int col = 0) {
  QStringList out;
  // Row 0 is the heading, and the first empty cell ends the list, which drops the blank row after
  // the hits. With another column, a row whose cell there is empty also cuts off the rows below
  // it.
  for (int r = 1; r < grid->RowCount() && !grid->Cell(col, r).isEmpty(); ++r)
    out << grid->Cell(col, r);
  return out;
}

}  // namespace

// Qt Test runs init before and cleanup after every test function and every data row, so each
// starts with its own directory, base, index and message recorders.
class Unit1SearchTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void chooserListsEachCategoryWithItsCount();
  void choosingACategoryListsItInTitleOrder();
  void categoryFiltersTheSearches();
  void textModeFindsEveryWordRanked();
  void missingOrDamagedWordIndexSaysSoAndScans_data();
  void missingOrDamagedWordIndexSaysSoAndScans();
  void textModeSearchesThePersonalBook();
  void ratedListFollowsEveryStore();
  void ratedListAtStartUpAndItsKeys();

 private:
  std::unique_ptr<TForm1> OpenWindow();
  void Search(TForm1& form, const char* typed);
  // Plain concatenation: it relies on the closing "/" that init puts on both directories.
  std::string Install(const char* name) const { return dirs_[0] + name; }

  std::unique_ptr<QTemporaryDir> dir_;
  QString saved_cwd_;
  // A borrowed pointer: init hands the object to the seam, which owns it. It must not be used once
  // cleanup has replaced it; the same holds for errors_.
  seams::RecordingMessageBox* box_ = nullptr;
  seams::RecordingErrorReport* errors_ = nullptr;
  TForm1::BaseDirectories dirs_;
};

// The environment, the working directory, the seams and the settings path must all be in place
// before a test builds a window, because the window uses them as it starts.
void Unit1SearchTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  for (const char* sub : {"install", "exe", "work", "config"})
    QVERIFY(QDir(dir_->path()).mkdir(sub));
  qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toUtf8());
  dirs_ = {dir_->filePath("install").toStdString() + "/",
           dir_->filePath("exe").toStdString() + "/"};
  // The window reads this file from the working directory and the program stops without it, so it
  // is written before the directory is changed.
  QVERIFY(WriteFile(dir_->filePath("work/listecroisee.txt"), "\"poire\";10;5;\r\n"));
  saved_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_->filePath("work")));
  box_ = new seams::RecordingMessageBox;
  seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box_));
  errors_ = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors_));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_->filePath("settings"));
  WriteTestBase(dirs_[0], kRecipes, true);
  // The word index made as the build makes the collection's.
  dbf::DbfTable base;
  base.SetTableName(Install("recettebase.dbf"));
  base.SetReadOnly(true);
  base.Open();
  wordindex::Write(Install(wordindex::kFileName), base);
}

// The working directory goes back first, because a failed QCOMPARE returns from the function at
// once and the temporary directory is deleted at the end.
void Unit1SearchTest::cleanup() {
  QDir::setCurrent(saved_cwd_);
  QCOMPARE(errors_->shown, QStringList());
  seams::SetMessageBox(nullptr);
  seams::SetErrorReport(nullptr);
  dir_.reset();
}

// The base and its index come from init; a test that needs other files changes them before this
// call. The window has to be shown, since isVisible() is false for every child of a hidden window.
std::unique_ptr<TForm1> Unit1SearchTest::OpenWindow() {
  auto form = std::make_unique<TForm1>(dirs_);
  form->show();
  form->FormActivate();
  QCoreApplication::processEvents();
  return form;
}

// The text is typed key by key, so the edit's own treatment of keys applies, and Return starts the
// search. Mode, tab and category stay as the caller left them. Clearing first keeps the previous
// text from being joined to the new one.
void Unit1SearchTest::Search(TForm1& form, const char* typed) {
  form.rechercheedit->clear();
  QTest::keyClicks(form.rechercheedit, Text(typed));
  QTest::keyClick(form.rechercheedit, Qt::Key_Return);
  QCoreApplication::processEvents();
}

// Item 0 stands for no category, and the counts follow from kRecipes: 10, 5 and 42 give "Desserts
// (3)", 20 and 7 give "Légumes (2)". The tab changes then check ShowSearchOptions.
void Unit1SearchTest::chooserListsEachCategoryWithItsCount() {
  auto form = OpenWindow();
  QComboBox* chooser = form->categorierecherche;
  QStringList items;
  for (int i = 0; i < chooser->count(); ++i) items << chooser->itemText(i);
  QCOMPARE(items,
           QStringList({Text("Toutes les catégories"), Text("Desserts (3)"), Text("Légumes (2)")}));
  QVERIFY(chooser->isVisible());
  // The personal tab offers both search modes but no categories, so the chooser goes while
  // modetexte stays. Tab 2 below hides the modes as well.
  form->PageControl1->setCurrentIndex(1);
  QVERIFY(!chooser->isVisible());
  QVERIFY(form->modetexte->isVisible());
  form->PageControl1->setCurrentIndex(2);
  QVERIFY(!form->modetexte->isVisible());
  form->PageControl1->setCurrentIndex(0);
  QVERIFY(chooser->isVisible());
}

void Unit1SearchTest::choosingACategoryListsItInTitleOrder() {
  auto form = OpenWindow();
  form->categorierecherche->setFocus();
  // A key in the closed chooser emits activated, which runs categorieChoisie; setting the index
  // from code would not. The index goes from 0 to 1.
  QTest::keyClick(form->categorierecherche, Qt::Key_Down);  // Desserts
  QCoreApplication::processEvents();
  // Title order puts 42 first; record order would have begun with "Tarte aux poires".
  QCOMPARE(
      Titles(form->grilleresultat),
      QStringList({Text("Crème brûlée"), Text("Poire Belle-Hélène"), Text("Tarte aux poires")}));
  QCOMPARE(form->grilleresultat->Cell(0, 0), Text("3 Recettes trouvées"));
  QCOMPARE(form->memokerlam->toPlainText(), Text("La crème, le sucre, une pointe de muscade."));
  // categorieChoisie passes false as the last argument of ShowFirstHit, so the focus stays here
  // and the next Down goes on from index 1 to 2.
  QCOMPARE(QApplication::focusWidget(), form->categorierecherche);
  QTest::keyClick(form->categorierecherche, Qt::Key_Down);  // Légumes
  QCoreApplication::processEvents();
  QCOMPARE(Titles(form->grilleresultat),
           QStringList({Text("Gratin dauphinois"), Text("Tarte à l'oignon")}));
  QCOMPARE(box_->shown, QStringList());
}

void Unit1SearchTest::categoryFiltersTheSearches() {
  auto form = OpenWindow();
  Search(*form, "TARTE");
  QCOMPARE(Titles(form->grilleresultat),
           QStringList({Text("Tarte aux poires"), Text("Tarte à l'oignon")}));
  // setCurrentIndex does not emit activated, so the grid keeps the old hits until the next search,
  // which reads the index through ChosenCategory: index 2 is categories_[1].
  form->categorierecherche->setCurrentIndex(2);  // Légumes, without listing it
  Search(*form, "TARTE");
  QCOMPARE(Titles(form->grilleresultat), QStringList({Text("Tarte à l'oignon")}));
  form->modetexte->setChecked(true);
  // Three recipes contain the word, 20, 7 and 42; the category still chosen drops 42. With
  // Desserts, below, the same search leaves 42 alone.
  Search(*form, "muscade");
  QCOMPARE(Titles(form->grilleresultat),
           QStringList({Text("Gratin dauphinois"), Text("Tarte à l'oignon")}));
  form->categorierecherche->setCurrentIndex(1);  // Desserts
  Search(*form, "muscade");
  QCOMPARE(Titles(form->grilleresultat), QStringList({Text("Crème brûlée")}));
  QCOMPARE(box_->shown, QStringList());
}

void Unit1SearchTest::textModeFindsEveryWordRanked() {
  auto form = OpenWindow();
  form->activateWindow();
  // Mnemonics such as Alt+X work in the active window only, so the key must wait for the
  // activation.
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_X, Qt::AltModifier);  // "Te&xte de la recette"
  QTRY_VERIFY(form->modetexte->isChecked());
  // The singular finds the plural too: recipe 10 has "poires" in its title and its text.
  Search(*form, "POIRE");
  // Both in the title and once in the text: in record order.
  QCOMPARE(Titles(form->grilleresultat),
           QStringList({Text("Tarte aux poires"), Text("Poire Belle-Hélène")}));
  QCOMPARE(form->grilleresultat->Cell(0, 0), Text("2 Recettes trouvées"));
  QCOMPARE(form->memokerlam->toPlainText(), Text("Disposer les poires sur la pâte."));
  // Both words are required, which excludes recipe 7, where only "muscade" occurs. Recipe 42 comes
  // before 20 despite its later record, as it also has "crème" in its title. Accents do not count.
  Search(*form, "creme muscade");
  QCOMPARE(Titles(form->grilleresultat),
           QStringList({Text("Crème brûlée"), Text("Gratin dauphinois")}));
  // "de" and "la" occur in the recipes but "truffe" in none, and one unmatched word is enough for
  // no hit. The message quotes the typed text whole.
  Search(*form, "DE LA TRUFFE");
  QCOMPARE(box_->shown, QStringList({Text("pas de DE LA TRUFFE dans la base")}));
  QCOMPARE(form->grilleresultat->Cell(0, 0), Text("0 Recette trouvée"));
  // Enter on the mode runs the search in that mode.
  box_->shown.clear();
  form->rechercheedit->setText(QStringLiteral("TARTE"));
  form->modetitre->setFocus();
  // Space selects the title mode; Return is then caught by the EnterKey filter on the button,
  // which calls chercherecette without the focus going back to the edit.
  QTest::keyClick(form->modetitre, Qt::Key_Space);
  QTest::keyClick(form->modetitre, Qt::Key_Return);
  QVERIFY(form->modetitre->isChecked());
  QCOMPARE(Titles(form->grilleresultat),
           QStringList({Text("Tarte aux poires"), Text("Tarte à l'oignon")}));
  QCOMPARE(box_->shown, QStringList());
}

void Unit1SearchTest::missingOrDamagedWordIndexSaysSoAndScans_data() {
  QTest::addColumn<int>("damage");
  QTest::addColumn<QString>("reason");
  // The number selects what is done to the index file, and the text is a part of the refusal that
  // the message must quote.
  QTest::newRow("absent") << 0 << "no such file";
  QTest::newRow("damaged") << 1 << "damaged";
  QTest::newRow("foreign") << 2 << "not a word index";
}

void Unit1SearchTest::missingOrDamagedWordIndexSaysSoAndScans() {
  QFETCH(int, damage);
  QFETCH(QString, reason);
  const std::string path = Install(wordindex::kFileName);
  if (damage == 0) {
    std::filesystem::remove(path);
  } else {
    // Opening for both reading and writing keeps the contents, so one byte changes and the length
    // does not. A change at offset 3 is refused as "not a word index", one at offset 100 as
    // "damaged". The block closes the file before the window reads it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(damage == 1 ? 100 : 3);
    f.put('#');
  }
  auto form = OpenWindow();
  // OpenWordIndex runs on the first text search of the base tab, so a user who searches titles
  // only is not told.
  QCOMPARE(box_->shown, QStringList());  // said when the index is first needed
  form->modetexte->setChecked(true);
  Search(*form, "poire");
  QCOMPARE(box_->shown.size(), 1);
  QVERIFY2(box_->shown[0].startsWith(Text("L'index des mots de la collection est absent ou "
                                          "endommagé")),
           qPrintable(box_->shown[0]));
  QVERIFY2(box_->shown[0].contains(reason), qPrintable(box_->shown[0]));
  QVERIFY(box_->shown[0].contains(QString::fromStdString(path)));
  // Without an index, SearchCollection gets a null pointer and reads the texts; the hits and their
  // order must equal those of the indexed search.
  QCOMPARE(Titles(form->grilleresultat),
           QStringList({Text("Tarte aux poires"), Text("Poire Belle-Hélène")}));
  // motsindex_tried_ was set by the first attempt, so the index is not tried again and the count
  // of messages stays at one.
  Search(*form, "muscade");  // said once
  QCOMPARE(box_->shown.size(), 1);
  QCOMPARE(
      Titles(form->grilleresultat),
      QStringList({Text("Gratin dauphinois"), Text("Tarte à l'oignon"), Text("Crème brûlée")}));
}

void Unit1SearchTest::textModeSearchesThePersonalBook() {
  auto form = OpenWindow();
  // "RIZ" is there to be left out by the search. The other two come back in an order that differs
  // from the order of storing.
  for (const auto& [title, text] :
       {std::pair{"SOUPE DE POIRES", "Des poires, du bouillon."},
        std::pair{"POIRES AU VIN", "Une poire par personne."}, std::pair{"RIZ", "Du riz."}})
    userdata::StorePersonal(form->baseperso, true, {title, "", text, -1});
  form->PageControl1->setCurrentIndex(1);
  form->modetexte->setChecked(true);
  Search(*form, "poire");
  QCOMPARE(Titles(form->grilleresultat2),
           QStringList({Text("POIRES AU VIN"), Text("SOUPE DE POIRES")}));
  QCOMPARE(form->mestitre->text(), Text("POIRES AU VIN"));
  // The two tabs have separate hit grids, and a search fills the one of the current tab.
  QCOMPARE(Titles(form->grilleresultat), QStringList());  // the base tab's hits untouched
}

void Unit1SearchTest::ratedListFollowsEveryStore() {
  auto form = OpenWindow();
  StringGrid* list = form->listenotees;
  QCOMPARE(Titles(list), QStringList());
  QCOMPARE(list->Cell(0, 0), Text("Aucune recette notée"));
  // The search makes its first hit, recipe 10, the current record, and the note stored below
  // belongs to that record.
  Search(*form, "TARTE");  // Tarte aux poires shown
  QTest::mouseClick(form->note3, Qt::LeftButton);
  form->comkerlam->setPlainText(QStringLiteral("Très bonne\navec de la cannelle"));
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(Titles(list), QStringList({Text("Tarte aux poires")}));
  QCOMPARE(Titles(list, 2), QStringList({Text("***")}));
  // The list shows the first line of a comment of several lines.
  QCOMPARE(Titles(list, 3), QStringList({Text("Très bonne")}));
  QCOMPARE(list->Cell(0, 0), Text("1 Recettes notées"));

  // The title search ignores accents, so this finds "Crème brûlée". Its five stars put it above
  // the three of the first recipe, although it was stored later.
  Search(*form, "CREME");
  QTest::mouseClick(form->note5, Qt::LeftButton);
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(Titles(list), QStringList({Text("Crème brûlée"), Text("Tarte aux poires")}));
  // One star now moves it below the first recipe: the list is sorted anew after a change as well
  // as after an addition.
  QTest::mouseClick(form->note1, Qt::LeftButton);  // changed: fewer stars
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(Titles(list), QStringList({Text("Tarte aux poires"), Text("Crème brûlée")}));
  QCOMPARE(Titles(list, 2), QStringList({Text("***"), Text("*")}));
  // Storing again changes the record the search found, not another.
  QCOMPARE(box_->shown, QStringList({Text("Commentaires ajoute"), Text("Commentaires ajoute"),
                                     Text("Modifications terminee")}));
  // Three stores leave two records, since the third changed the existing one, as its different
  // message also shows.
  QCOMPARE(form->basecom.RecordCount(), 2);
}

void Unit1SearchTest::ratedListAtStartUpAndItsKeys() {
  {
    dbf::DbfTable notes;
    QVERIFY(userdata::EnsureDirectory(userdata::UserDataDirectory()));
    userdata::OpenNotes(notes, userdata::UserDataDirectory());
    // The value "4" comes back as note5 being checked further down, so these values start at 0.
    userdata::StoreNote(notes, false, "5", "4", "Superbe");
    userdata::StoreNote(notes, false, "20", "1", "");
    // A note whose recipe number has no match in the base is left out of the list, hence two
    // titles for three notes.
    userdata::StoreNote(notes, false, "999", "4", "ailleurs");  // not in the base
    notes.Close();
  }
  auto form = OpenWindow();
  StringGrid* list = form->listenotees;
  QCOMPARE(Titles(list), QStringList({Text("Poire Belle-Hélène"), Text("Gratin dauphinois")}));
  form->PageControl1->setCurrentWidget(form->TabSheet3);
  QVERIFY(!form->rechercheedit->isVisible());
  // Tab from the tab bar reaches the list, then the recipe under it.
  form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  form->PageControl1->tabBar()->setFocus();
  QTest::keyClick(form->PageControl1->tabBar(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), list);
  // Row 0 is the heading, so Home goes to row 1. Down and Up emit RowChangedByKey, which runs
  // listenoteesClick and so changes the recipe shown in memonotee.
  QTest::keyClick(list, Qt::Key_Home);
  QCOMPARE(list->Row(), 1);
  QTest::keyClick(list, Qt::Key_Down);
  QCOMPARE(list->Row(), 2);
  QCOMPARE(form->memonotee->toPlainText(), Text("Les pommes de terre, la crème et la muscade."));
  QTest::keyClick(list, Qt::Key_Up);
  QCOMPARE(form->memonotee->toPlainText(), Text("Pocher une poire; napper de chocolat."));
  // SetSearchKeyboard turned off Tab navigation between cells; with it, Tab would move inside the
  // list instead of reaching memonotee.
  QTest::keyClick(list, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), form->memonotee);
  // Enter shows it on the base tab, with its note.
  list->setFocus();
  // The EnterKey filter on the list calls listenoteesEnter, which switches the tab as well as the
  // record.
  QTest::keyClick(list, Qt::Key_Return);
  QCOMPARE(form->PageControl1->currentWidget(), form->page1);
  QCOMPARE(form->memokerlam->toPlainText(), Text("Pocher une poire; napper de chocolat."));
  QVERIFY(form->note5->isChecked());
  QCOMPARE(form->comkerlam->toPlainText(), Text("Superbe"));
  // Alt+N goes to the tab, Alt+R to the list, Alt+E to the recipe.
  QTest::keyClick(form.get(), Qt::Key_N, Qt::AltModifier);
  QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet3);
  QTest::keyClick(form.get(), Qt::Key_E, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), form->memonotee);
  QTest::keyClick(form.get(), Qt::Key_R, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), list);
  QCOMPARE(form->memonotee->toPlainText(), Text("Pocher une poire; napper de chocolat."));
  // G is the mnemonic of Label11, whose buddy is the chooser. A hidden label's mnemonic does
  // nothing, and on the base tab the same keys reach the chooser.
  QTest::keyClick(form.get(), Qt::Key_G, Qt::AltModifier);  // hidden here: nothing
  QCOMPARE(QApplication::focusWidget(), list);
  QTest::keyClick(form.get(), Qt::Key_F, Qt::ControlModifier);  // to the search edit
  QCOMPARE(form->PageControl1->currentWidget(), form->page1);
  QCOMPARE(QApplication::focusWidget(), form->rechercheedit);
  QTest::keyClick(form.get(), Qt::Key_G, Qt::AltModifier);
  QCOMPARE(QApplication::focusWidget(), form->categorierecherche);
  QCOMPARE(box_->shown, QStringList());
}

// The macro supplies a main with a QApplication, which widgets need. The moc output is included
// after the class because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(Unit1SearchTest)
#include "unit1_search_test.moc"
