// Portions and the shopping list through the main window's real widgets,
// offscreen: the "Personnes" spin boxes of the two recipe tabs, what is shown
// and printed, and the "Liste de courses" tab across a restart.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/coursestab.h"
#include "app/dbcontrols.h"
#include "app/plaintextbox.h"
#include "app/seams.h"
#include "app/unit1.h"
#include "app/unit1_fixture.h"

namespace {

// The tests drive the main window with synthesized clicks, keys and direct widget changes, then
// check widget text, stored fields, files and printed pages. Around each test, init() builds a
// workplace from these recipes and cleanup() takes it down, so the tests share no window or list
// file. The recipes state 4 servings, 2 servings and none, which covers rescaling, merging of
// shared ingredients and the disabled spin box. Expected amounts in the tests are worked out from
// these texts, so changing a quantity here means recalculating them.
const std::vector<FixtureRecipe> kRecipes = {
    {12, "Crêpes",
     "Pour 4 personnes\r\nIngrédients :\r\n- 200 g de farine\r\n- 2 œufs\r\n- 50 cl de lait\r\n"
     "\r\nRéalisation :\r\n1. Mélanger.\r\n"},
    {20, "Gaufres", "Pour 2 personnes\r\n- 800 g de farine\r\n- 1 œuf\r\n- sel\r\n"},
    {30, "Astuce", "Garder la farine au sec."},
};

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Gives an empty string when the file cannot be opened, so a comparison with non-empty expected
// text fails for a missing file too. The file is opened without text translation, so line ends are
// compared as stored.
QString Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A newline goes in as a Return key press; other characters are sent as text with an unknown key
// code, so accented letters need no matching key. The widget handles each character before the
// next, so the personal editor's recipe is read again after each one.
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    if (c == QLatin1Char('\n'))
      QTest::keyClick(w, Qt::Key_Return);
    else
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Collects the displayed text in row order. Ticks are not part of it and are checked separately
// through checkState().
QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

}  // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() called around each.
// ListFile() sits in the plain private section, so it is not run as a test.
class CoursesTest : public QObject, public WindowWorkplace {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void baseTabRescalesWhatIsShownAndPrinted();
  void personalTabShowsARescaledViewBesideTheEditor();
  void shoppingListMergesTicksExportsAndPrints();
  void listIsKeptAcrossARestart();
  void damagedListFileIsSetAside();
  void keyboard();

 private:
  QString ListFile() const { return config_ + "/Mijotin2/listecourses.txt"; }
};

// The second argument pairs ingredient names with the numbers of recipes that use them. The
// numbers must match kRecipes: flour is in 12, 20 and 30, egg in 12 and 20, salt in 20. Milk is
// left out, though the tests still expect it to be scaled and listed.
void CoursesTest::init() {
  Enter(kRecipes, QByteArray("\"Farine\";12;20;30;\r\n\"\xc5\x92uf\";12;20;\r\n\"sel\";20;\r\n"));
}

// The errors are copied first and compared last. QCOMPARE returns from the function on failure, so
// comparing before Leave() would skip the teardown.
void CoursesTest::cleanup() {
  const QStringList errors = errors_->shown;
  Leave();
  QCOMPARE(errors, QStringList());
}

void CoursesTest::baseTabRescalesWhatIsShownAndPrinted() {
  auto form = OpenWindow();
  ShowBaseRow(*form, 0);
  // Kept from before any rescaling, to compare with the text after going to 8 and back.
  const QString stored = form->memokerlam->toPlainText();
  QCOMPARE(form->personneskerlam->value(), 4);
  QVERIFY(form->personneskerlam->isEnabled());

  // The change handler runs inside setValue(), so the text can be read at once. The factor is 8 /
  // 4 = 2: 200 g becomes 400 g, 2 eggs become 4, and 50 cl becomes 100 cl, shown as 1 l. The step
  // number "1." must stay as it is.
  form->personneskerlam->setValue(8);
  const QString shown = form->memokerlam->toPlainText();
  for (const char* line :
       {"Pour 8 personnes", "- 400 g de farine", "- 4 œufs", "- 1 l de lait", "1. Mélanger."})
    QVERIFY2(shown.contains(Text(line)), line);
  // Rescaling changes only the view: the table's field still holds the text for 4.
  QCOMPARE(QString::fromStdString(form->Dbf1.FieldByName("RECETTE").AsString()),
           Text(kRecipes[0].text));

  // Printing prints what is shown.
  const QString pdf = dir_->filePath("base.pdf");
  seams::SetPrintDialog(std::make_unique<seams::RecordingPrintDialog>(true, pdf));
  QTest::mouseClick(form->impkerlambouton, Qt::LeftButton);
  const QString printed = RunTool("pdftotext", {"-layout", pdf, "-"});
  QVERIFY2(printed.contains(Text("400 g de farine")), qPrintable(printed));

  // Back at the stated servings the stored text shows again.
  form->personneskerlam->setValue(4);
  // An exact match is possible because scaling starts from the stored recipe each time, not from
  // the text on display, so rounding cannot build up.
  QCOMPARE(form->memokerlam->toPlainText(), stored);

  // Another recipe brings its own servings; one that states none disables the box.
  form->personneskerlam->setValue(6);
  // The box stands at 6 here. Moving to another row must replace that with the new recipe's 2 and
  // show its flour unscaled at 800 g.
  ShowBaseRow(*form, 1);
  QCOMPARE(form->personneskerlam->value(), 2);
  QVERIFY(form->memokerlam->toPlainText().contains(Text("- 800 g de farine")));
  ShowBaseRow(*form, 2);
  QVERIFY(!form->personneskerlam->isEnabled());
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[2].text));
}

void CoursesTest::personalTabShowsARescaledViewBesideTheEditor() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(1);
  QCoreApplication::processEvents();
  QVERIFY(!form->personnesmes->isEnabled());
  Type(form->mestitre, "SOUPE");
  Type(form->mesmemo, Text("Pour 2 personnes\n- 1 oignon\n- 30 cl de bouillon"));
  // The box took its value from the first typed line, without anything being saved.
  QCOMPARE(form->personnesmes->value(), 2);
  QVERIFY(form->mesportions->isHidden());

  // The factor is 5 / 2 = 2.5, so 1 onion becomes 2 ½ with a plural name, and 30 cl becomes 75 cl.
  form->personnesmes->setValue(5);
  QVERIFY(form->mesportions->isVisible());
  QVERIFY(form->mesportions->isReadOnly());
  QCOMPARE(TypedText(*form->mesportions),
           Text("Pour 5 personnes\n- 2 ½ oignons\n- 75 cl de bouillon"));
  QCOMPARE(TypedText(*form->mesmemo), Text("Pour 2 personnes\n- 1 oignon\n- 30 cl de bouillon"));
  QCOMPARE(form->PersonalShownText(), TypedText(*form->mesportions));

  // The editor goes on being the stored text; the view follows it.
  QTest::keyClick(form->mesmemo, Qt::Key_End, Qt::ControlModifier);
  // The stated servings are still 2, so typing leaves the chosen 5 in place and the new line shows
  // as 2 × 2.5 = 5 carrots.
  Type(form->mesmemo, Text("\n- 2 carottes"));
  QVERIFY(TypedText(*form->mesportions).endsWith(Text("- 5 carottes")));
  // Saving writes the editor's text for 2, with CRLF line ends, not the rescaled view.
  QTest::mouseClick(form->mesenregbouton, Qt::LeftButton);
  QCoreApplication::processEvents();
  QCOMPARE(QString::fromStdString(form->baseperso.FieldByName("RECETTE").AsString()),
           Text("Pour 2 personnes\r\n- 1 oignon\r\n- 30 cl de bouillon\r\n- 2 carottes"));

  const QString pdf = dir_->filePath("perso.pdf");
  seams::SetPrintDialog(std::make_unique<seams::RecordingPrintDialog>(true, pdf));
  QTest::mouseClick(form->imprimermesrecettebouton, Qt::LeftButton);
  const QString printed = RunTool("pdftotext", {"-layout", pdf, "-"});
  // Finding 75 cl also shows that the chosen 5 portions survived the save, since the record change
  // it causes could otherwise reset the box to 2.
  QVERIFY2(printed.contains(Text("75 cl de bouillon")), qPrintable(printed));

  // Choosing the stated servings hides the view, and the shown text is then the editor's own.
  form->personnesmes->setValue(2);
  QVERIFY(form->mesportions->isHidden());
  QCOMPARE(form->PersonalShownText(), TypedText(*form->mesmemo));

  // Added to the list with its portions.
  form->personnesmes->setValue(4);
  QTest::mouseClick(form->coursesmesbouton, Qt::LeftButton);
  const courses::ShoppingList& list = form->TabSheet2->List();
  QCOMPARE(list.recipes().size(), size_t(1));
  QCOMPARE(list.recipes()[0].origin, std::string("perso"));
  QCOMPARE(list.recipes()[0].title, std::string("SOUPE"));
  QCOMPARE(list.recipes()[0].portions, 4);
  // At 4 portions the factor is 2: 1 onion gives 2, 30 cl gives 60 cl and 2 carrots give 4.
  QCOMPARE(Items(form->TabSheet2->coursesarticles),
           (QStringList{"2 oignons", "60 cl de bouillon", "4 carottes"}));
}

void CoursesTest::shoppingListMergesTicksExportsAndPrints() {
  auto form = OpenWindow();
  CoursesTab* tab = form->TabSheet2;
  QCOMPARE(tab->coursescompte->text(), Text("La liste de courses est vide"));
  QVERIFY(!tab->coursesimprimerbouton->isEnabled());

  ShowBaseRow(*form, 0);
  form->personneskerlam->setValue(8);
  QTest::mouseClick(form->courseskerlambouton, Qt::LeftButton);
  ShowBaseRow(*form, 1);
  QTest::mouseClick(form->courseskerlambouton, Qt::LeftButton);
  ShowBaseRow(*form, 2);
  QTest::mouseClick(form->courseskerlambouton, Qt::LeftButton);

  form->PageControl1->setCurrentWidget(tab);
  QCoreApplication::processEvents();
  QCOMPARE(Items(tab->coursesrecettes),
           (QStringList{Text("Crêpes (8 personnes)"), "Gaufres (2 personnes)", "Astuce"}));
  // Flour adds up to 400 g + 800 g = 1,2 kg and eggs to 4 + 1 = 5. "Astuce" counts as a recipe but
  // brings no line, and has no portions after its title.
  QCOMPARE(Items(tab->coursesarticles),
           (QStringList{"1,2 kg de farine", Text("5 œufs"), "1 l de lait", "sel"}));
  QCOMPARE(tab->coursescompte->text(), Text("3 recettes, 4 articles"));
  // The tab title counts the 4 merged lines, not the 3 recipes.
  QCOMPARE(form->PageControl1->tabText(form->PageControl1->indexOf(tab)),
           Text("&Liste de courses (4)"));

  // A line is ticked off with the space bar.
  tab->coursesarticles->setFocus();
  tab->coursesarticles->setCurrentRow(1);
  QTest::keyClick(tab->coursesarticles, Qt::Key_Space);
  QCOMPARE(tab->coursesarticles->item(1)->checkState(), Qt::Checked);
  QCOMPARE(tab->coursescompte->text(), Text("3 recettes, 4 articles, 1 coché"));

  // Exported as plain text.
  const QString exported = dir_->filePath("courses.txt");
  // The seam takes ownership just below; the raw pointer is kept to change the answer later, and
  // is usable only while this dialog stays installed.
  auto* files = new seams::RecordingFileDialog(exported);
  seams::SetFileDialog(std::unique_ptr<seams::FileDialog>(files));
  QTest::mouseClick(tab->coursesexporterbouton, Qt::LeftButton);
  QCOMPARE(Read(exported),
           Text("Liste de courses\n\nRecettes :\n- Crêpes (8 personnes)\n- Gaufres (2 personnes)\n"
                "- Astuce\n\n[ ] 1,2 kg de farine\n[x] 5 œufs\n[ ] 1 l de lait\n[ ] sel\n"));
  QCOMPARE(box_->shown.size(), 1);
  QVERIFY(box_->shown[0].contains(exported));
  files->answer.clear();  // cancelled: nothing written, nothing said
  QTest::mouseClick(tab->coursesexporterbouton, Qt::LeftButton);
  QCOMPARE(box_->shown.size(), 1);

  // Printed, on the printer the dialog chose.
  const QString pdf = dir_->filePath("courses.pdf");
  auto* dialog = new seams::RecordingPrintDialog(true, pdf);
  seams::SetPrintDialog(std::unique_ptr<seams::PrintDialog>(dialog));
  QTest::mouseClick(tab->coursesimprimerbouton, Qt::LeftButton);
  QCOMPARE(dialog->calls, 1);
  const QString printed = RunTool("pdftotext", {"-layout", pdf, "-"});
  for (const char* line : {"Liste de courses", "[ ] 1,2 kg de farine", "[x] 5 œufs"})
    QVERIFY2(printed.contains(Text(line)), qPrintable(printed));

  // Removing a recipe recomputes the lines; the tick stays with its ingredient.
  tab->coursesrecettes->setCurrentRow(0);
  // Without the pancakes, the waffles' own amounts remain. The egg line changes from "5 œufs" to
  // "1 œuf" yet keeps its tick, so ticks cannot be tied to the line's text.
  QTest::mouseClick(tab->coursesretirerbouton, Qt::LeftButton);
  QCOMPARE(Items(tab->coursesarticles), (QStringList{"800 g de farine", Text("1 œuf"), "sel"}));
  QCOMPARE(tab->coursesarticles->item(1)->checkState(), Qt::Checked);

  // Emptied only when the user says yes.
  QTest::mouseClick(tab->coursesviderbouton, Qt::LeftButton);
  // No answer has been set yet, and the list must keep its two remaining recipes.
  QCOMPARE(tab->coursesrecettes->count(), 2);
  box_->answers = {true};
  QTest::mouseClick(tab->coursesviderbouton, Qt::LeftButton);
  QCOMPARE(tab->coursesrecettes->count(), 0);
  QCOMPARE(box_->asked,
           (QStringList{"Vider la liste de courses ?", "Vider la liste de courses ?"}));
  QCOMPARE(form->PageControl1->tabText(form->PageControl1->indexOf(tab)),
           Text("&Liste de courses"));
}

void CoursesTest::listIsKeptAcrossARestart() {
  {
    // The inner block destroys the first window before the second opens, which stands for a
    // restart on the same files.
    auto form = OpenWindow();
    ShowBaseRow(*form, 1);
    form->personneskerlam->setValue(3);
    QTest::mouseClick(form->courseskerlambouton, Qt::LeftButton);
    form->TabSheet2->coursesarticles->item(0)->setCheckState(Qt::Checked);
    // Checked while the window is still open: the file must not wait for closing to be written.
    QVERIFY(QFile::exists(ListFile()));
  }
  auto form = OpenWindow();
  QCOMPARE(box_->shown, QStringList());
  CoursesTab* tab = form->TabSheet2;
  form->PageControl1->setCurrentWidget(tab);
  QCoreApplication::processEvents();
  QCOMPARE(Items(tab->coursesrecettes), QStringList{"Gaufres (3 personnes)"});
  // The factor is 3 / 2 = 1.5: 800 g becomes 1,2 kg and 1 egg becomes 1 ½, still singular. Salt
  // has no amount to scale.
  QCOMPARE(Items(tab->coursesarticles), (QStringList{"1,2 kg de farine", Text("1 ½ œuf"), "sel"}));
  QCOMPARE(tab->coursesarticles->item(0)->checkState(), Qt::Checked);
  QCOMPARE(tab->coursescompte->text(), Text("1 recette, 3 articles, 1 coché"));
}

void CoursesTest::damagedListFileIsSetAside() {
  // No window has run in this workplace yet, so the test makes the folder itself before planting
  // the bad file.
  QVERIFY(QDir(config_).mkdir("Mijotin2"));
  QVERIFY(WriteFile(ListFile(), "pas une liste\n"));
  auto form = OpenWindow();
  QCOMPARE(box_->shown.size(), 1);
  QVERIFY2(box_->shown[0].contains(ListFile() + Text(".abimee")), qPrintable(box_->shown[0]));
  QVERIFY(box_->shown[0].startsWith(Text("La liste de courses « ") + ListFile()));
  // The unreadable content must survive unchanged under the new name, while the window starts with
  // an empty list.
  QCOMPARE(Read(ListFile() + ".abimee"), QString("pas une liste\n"));
  QCOMPARE(form->TabSheet2->coursesrecettes->count(), 0);
  // The fresh list is kept in its place.
  ShowBaseRow(*form, 0);
  QTest::mouseClick(form->courseskerlambouton, Qt::LeftButton);
  QVERIFY(Read(ListFile()).startsWith("Mijotin2 liste de courses 1\n"));
}

void CoursesTest::keyboard() {
  auto form = OpenWindow();
  form->activateWindow();
  // Focus checks and Alt shortcuts depend on the window being active, so the test waits for that
  // first.
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  ShowBaseRow(*form, 0);
  // Tab walks from the spin box to the add button, then the recipe.
  form->personneskerlam->setFocus();
  for (QWidget* next :
       std::initializer_list<QWidget*>{form->courseskerlambouton, form->memokerlam}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY2(next->hasFocus(), qPrintable(next->objectName()));
  }

  // Alt+P reaches the spin box, Alt+C adds the recipe, Alt+L shows the list.
  QTest::keyClick(form.get(), Qt::Key_P, Qt::AltModifier);
  QVERIFY(form->personneskerlam->hasFocus());
  QTest::keyClick(form->personneskerlam, Qt::Key_Up);
  // One step up from the recipe's stated 4.
  QCOMPARE(form->personneskerlam->value(), 5);
  QTest::keyClick(form.get(), Qt::Key_C, Qt::AltModifier);  // a mnemonic clicks after a moment
  QTRY_COMPARE(form->TabSheet2->List().recipes().size(), size_t(1));
  QCOMPARE(form->TabSheet2->List().recipes()[0].portions, 5);
  QTest::keyClick(form.get(), Qt::Key_L, Qt::AltModifier);
  QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet2);
  QTest::keyClick(form.get(), Qt::Key_A, Qt::AltModifier);
  QVERIFY(form->TabSheet2->coursesarticles->hasFocus());

  // Ctrl+P prints the list on its tab.
  const QString pdf = dir_->filePath("ctrlp.pdf");
  auto* dialog = new seams::RecordingPrintDialog(true, pdf);
  seams::SetPrintDialog(std::unique_ptr<seams::PrintDialog>(dialog));
  QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
  QCOMPARE(dialog->calls, 1);
  // The list was filled at 5 portions, so 2 eggs × 5 / 4 = 2 ½.
  QVERIFY(RunTool("pdftotext", {pdf, "-"}).contains(Text("2 ½ œufs")));
}

// Supplies main() with the QApplication that widgets need. The generated moc file is included
// after it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(CoursesTest)
#include "unit1_courses_test.moc"
