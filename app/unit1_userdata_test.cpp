// The user's tables through the main window's real widgets, offscreen: where
// they are made at start-up, ratings and comments of base recipes, the personal
// recipe book, and what a restart shows.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "app/dbcontrols.h"
#include "app/plaintextbox.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "app/unit1_fixture.h"
#include "recipes/userdata.h"

namespace {

// Physical order: 12, 120, 1200, 5.
const std::vector<FixtureRecipe> kRecipes = {
    {12, "Tarte aux pommes", "Étaler la pâte."},
    {120, "Soupe de potiron", "Cuire le potiron."},
    {1200, "Gratin dauphinois", "Trancher les pommes de terre."},
    {5, "Flan", "Cuire au four."},
};

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// The records of a user table, in physical order, fields joined by "|", read
// by a table of its own.
QStringList Records(const QString& file) {
  dbf::DbfTable t;
  t.SetFilePath(QFileInfo(file).absolutePath().toStdString() + "/");
  t.SetTableName(QFileInfo(file).fileName().toStdString());
  t.SetReadOnly(true);
  t.Open();
  QStringList records;
  for (t.First(); !t.Eof(); t.Next()) {
    QStringList fields;
    for (int i = 0; i < t.FieldCount(); ++i)
      fields << QString::fromStdString(t.Fields(i).AsString());
    records << fields.join('|');
  }
  return records;
}

// Types `text` into `w` key by key; "\n" is the Enter key.
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    if (c == QLatin1Char('\n'))
      QTest::keyClick(w, Qt::Key_Return);
    else
      QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

}  // namespace

class UserTablesTest : public QObject, public WindowWorkplace {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void firstStartCreatesTheTables();
  void missingConfigurationParent();
  void damagedNotesTable();
  void bothVariablesEmpty();
  void ratingsAndComments();
  void failedNotePostKeepsTheComment();
  void personalBook();
  void emptyBookAppendsOnStore();
  void categoryTypedOrForeign();
  void deleteAsksFirst();
  void printPersonalRecipe();
  void restartShowsEverythingAsLeft();
  void childStores();
  void childShows();

 private:
  QString UserFile(const char* name) const { return config_ + "/Mijotin2/" + name; }
  void ShowPersonal(TForm1& form, const char* title);
  void Store(TForm1& form);
  QStringList PersonalList(TForm1& form);
};

void UserTablesTest::init() {
  // A child of restartShowsEverythingAsLeft works in its parent's configuration.
  Enter(kRecipes, "\"pomme\";12;\r\n", qEnvironmentVariable("MIJOTIN_CHILD_CONFIG"));
}

void UserTablesTest::cleanup() {
  const QStringList errors = errors_->shown;
  Leave();
  QCOMPARE(errors, QStringList());
}

// Finds a personal recipe with the title search of the personal tab.
void UserTablesTest::ShowPersonal(TForm1& form, const char* title) {
  form.PageControl1->setCurrentIndex(1);
  form.rechercheedit->clear();
  Type(form.rechercheedit, Text(title));
  QTest::keyClick(form.rechercheedit, Qt::Key_Return);
  QCoreApplication::processEvents();
}

void UserTablesTest::Store(TForm1& form) {
  QVERIFY(form.mesenregbouton->isEnabled());
  QTest::mouseClick(form.mesenregbouton, Qt::LeftButton);
  QCoreApplication::processEvents();
}

// The titles that the recipe list shows on the personal tab.
QStringList UserTablesTest::PersonalList(TForm1& form) {
  form.dblisterecette->Reload();
  QStringList titles;
  for (int r = 0; r < form.dblisterecette->RowCount(); ++r)
    titles << form.dblisterecette->Cell(0, r);
  return titles;
}

void UserTablesTest::firstStartCreatesTheTables() {
  {
    auto form = OpenWindow();
    QCOMPARE(box_->shown, QStringList());
    QVERIFY(form->basecom.Active());
    QVERIFY(form->baseperso.Active());
    for (const char* f : {"mesnotes.dbf", "mesnotes.dbt", "mesnotes.mdx", "mesrecettes.dbf",
                          "mesrecettes.dbt", "mesrecettes.mdx"})
      QVERIFY2(QFile::exists(UserFile(f)), f);
    QCOMPARE(QString::fromStdString(form->basecom.FilePath()), config_ + "/Mijotin2/");
    QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  }
  // A second start opens them as they are.
  auto form = OpenWindow();
  QCOMPARE(Records(UserFile("mesnotes.dbf")), QStringList{"12|0|"});
  QVERIFY(form->noteexiste);
}

void UserTablesTest::missingConfigurationParent() {
  config_ = dir_->filePath("absent/config");
  qputenv("XDG_CONFIG_HOME", config_.toUtf8());
  auto form = OpenWindow();
  QCOMPARE(box_->shown, QStringList{"creation des fichiers personnel impossible"});
  QVERIFY(!QDir(dir_->filePath("absent")).exists());
  QVERIFY(!form->basecom.Active());
  QVERIFY(!form->baseperso.Active());
  for (QWidget* w : std::initializer_list<QWidget*>{form->note1, form->note5, form->comkerlam,
                                                    form->enregkerlambouton, form->page2})
    QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
  QVERIFY(!form->PageControl1->isTabEnabled(1));

  // The rest works: search, show, print.
  Type(form->rechercheedit, "SOUPE");
  QTest::keyClick(form->rechercheedit, Qt::Key_Return);
  QCOMPARE(form->grilleresultat->Cell(1, 1), QString("120"));
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[1].text));
  QVERIFY(form->impkerlambouton->isEnabled());
  QCOMPARE(box_->shown.size(), 1);
}

// A notes table that cannot be opened is reported once; the window goes on
// with the base and the personal book, without rating or comment.
void UserTablesTest::damagedNotesTable() {
  QVERIFY(QDir(config_).mkdir("Mijotin2"));
  QVERIFY(WriteFile(UserFile("mesnotes.dbf"), "pas une table"));
  auto form = OpenWindow();
  QCOMPARE(errors_->shown.size(), 1);
  QVERIFY2(errors_->shown[0].startsWith(Text("Le fichier mesnotes.dbf est endommagé")),
           qPrintable(errors_->shown[0]));
  errors_->shown.clear();
  QCOMPARE(box_->shown, QStringList());
  QVERIFY(form->basetrouvee);
  QVERIFY(!form->basecom.Active());
  QVERIFY(form->baseperso.Active());
  for (QWidget* w :
       std::initializer_list<QWidget*>{form->note1, form->comkerlam, form->enregkerlambouton})
    QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
  QVERIFY(form->PageControl1->isTabEnabled(1));
  ShowBaseRow(*form, 1);
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[1].text));
  QCOMPARE(QFile(UserFile("mesnotes.dbf")).size(), qint64(13));  // left as it was
}

// With both variables empty the directory is .config/Mijotin2/ under the
// working directory; only its last level is made.
void UserTablesTest::bothVariablesEmpty() {
  struct RestoredHome {
    QByteArray home = qgetenv("HOME");
    ~RestoredHome() { qputenv("HOME", home); }
  } restored;
  qputenv("XDG_CONFIG_HOME", "");
  qputenv("HOME", "");
  QVERIFY(QDir().mkdir(".config"));
  {
    auto form = OpenWindow();
    QCOMPARE(box_->shown, QStringList());
    QCOMPARE(QString::fromStdString(form->basecom.FilePath()), QString(".config/Mijotin2/"));
  }
  QVERIFY(QFile::exists(dir_->filePath("work/.config/Mijotin2/mesrecettes.dbf")));
}

void UserTablesTest::ratingsAndComments() {
  auto form = OpenWindow();
  ShowBaseRow(*form, 0);  // recipe 12, never rated
  QCOMPARE(form->memokerlam->toPlainText(), Text(kRecipes[0].text));
  QVERIFY(form->note1->isChecked());
  QCOMPARE(form->comkerlam->toPlainText(), QString());
  QVERIFY(!form->noteexiste);

  // The first store adds one record; the second changes it.
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(box_->shown, QStringList{"Commentaires ajoute"});
  QCOMPARE(Records(UserFile("mesnotes.dbf")), QStringList{"12|0|"});
  QTest::mouseClick(form->note3, Qt::LeftButton);
  Type(form->comkerlam, Text("Très bonne"));
  QTest::keyClick(form->comkerlam, Qt::Key_Return);
  QTest::keyClick(form->comkerlam, Qt::Key_Return);
  Type(form->comkerlam, Text("  moins de sucre\u00a0!"));
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(box_->shown.last(), QString("Modifications terminee"));
  QCOMPARE(Records(UserFile("mesnotes.dbf")),
           QStringList{Text("12|2|Très bonne\r\n\r\n  moins de sucre\u00a0!")});
  QVERIFY(!form->basecom.ControlsDisabled() && !form->Dbf1.ControlsDisabled());

  // 120 and 1200 do not see the note of 12.
  ShowBaseRow(*form, 1);
  QVERIFY(form->note1->isChecked());
  QCOMPARE(form->comkerlam->toPlainText(), QString());
  QTest::mouseClick(form->note5, Qt::LeftButton);
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(box_->shown.last(), QString("Commentaires ajoute"));
  ShowBaseRow(*form, 2);
  QVERIFY(form->note1->isChecked());
  QVERIFY(!form->noteexiste);
  QCOMPARE(form->comkerlam->toPlainText(), QString());

  // Back on each: the stored rating and the whole comment, as typed.
  ShowBaseRow(*form, 0);
  QVERIFY(form->note3->isChecked());
  QCOMPARE(TypedText(*form->comkerlam), Text("Très bonne\n\n  moins de sucre\u00a0!"));
  ShowBaseRow(*form, 1);
  QVERIFY(form->note5->isChecked());
  QCOMPARE(Records(UserFile("mesnotes.dbf")).size(), 2);
}

// A note stored as new while the recipe has one by now (here one added for
// the same recipe while the window believed there was none, as another copy
// of the program does): that note is changed, nothing refused, nothing held.
void UserTablesTest::failedNotePostKeepsTheComment() {
  auto form = OpenWindow();
  ShowBaseRow(*form, 0);
  Type(form->comkerlam, "premier");
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  form->noteexiste = false;
  Type(form->comkerlam, " et second");
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(box_->shown, (QStringList{"Commentaires ajoute", "Modifications terminee"}));
  QCOMPARE(Records(UserFile("mesnotes.dbf")), QStringList{"12|0|premier et second"});
  QCOMPARE(form->comkerlam->toPlainText(), QString("premier et second"));
  QCOMPARE(form->basecom.State(), db::dsBrowse);
  QVERIFY(!form->basecom.ControlsDisabled() && !form->Dbf1.ControlsDisabled());
  QVERIFY(form->noteexiste);
}

void UserTablesTest::personalBook() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(1);
  QCOMPARE(form->mestitre->text(), QString());

  // No title, no record.
  QTest::mouseClick(form->newsrecettebouton, Qt::LeftButton);
  Store(*form);
  QCOMPARE(box_->shown, QStringList{"Il faut au minimum un titre"});
  QCOMPARE(Records(UserFile("mesrecettes.dbf")), QStringList());

  // TARTE in "Desserts", number 0.
  Type(form->mestitre, "tarte");
  QCOMPARE(form->mestitre->text(), QString("TARTE"));
  QLineEdit* category = form->categoriebox->lineEdit();
  category->selectAll();
  Type(category, "Desserts");
  Type(form->auteuredit, "Marie");
  Type(form->mesmemo, Text("pâte"));
  QTest::keyClick(form->mesmemo, Qt::Key_Return);
  Type(form->mesmemo, "pommes");
  Store(*form);
  QCOMPARE(box_->shown.last(), Text("TARTE Ajoutée"));
  QCOMPARE(Records(UserFile("mesrecettes.dbf")),
           QStringList{Text("0|TARTE|Marie|pâte\r\npommes|10")});
  QVERIFY(!form->nouvellerecette);
  QCOMPARE(form->mesmemo->toPlainText(), Text("pâte\npommes"));

  // A new recipe starts with the author and the category shown before.
  QTest::mouseClick(form->newsrecettebouton, Qt::LeftButton);
  QCOMPARE(form->mestitre->text(), QString());
  QCOMPARE(form->mesmemo->toPlainText(), QString());
  QCOMPARE(form->auteuredit->text(), QString("Marie"));
  QCOMPARE(form->categoriebox->currentIndex(), 10);
  Type(form->mestitre, "BRIOCHE");
  Store(*form);
  QCOMPARE(box_->shown.last(), Text("BRIOCHE Ajoutée"));
  QCOMPARE(Records(UserFile("mesrecettes.dbf")).value(1), QString("1|BRIOCHE|Marie||10"));

  // Listed in title order, whatever the order of creation.
  QCOMPARE(PersonalList(*form), (QStringList{"BRIOCHE", "TARTE"}));

  // A title already in the book is refused; the editor keeps what was typed.
  QTest::mouseClick(form->newsrecettebouton, Qt::LeftButton);
  Type(form->mestitre, "TARTE");
  Type(form->mesmemo, "copie");
  const qsizetype shown = box_->shown.size();
  Store(*form);
  QCOMPARE(box_->shown.size(), shown);
  QCOMPARE(errors_->shown.size(), 1);
  QVERIFY2(
      errors_->shown.last().startsWith(Text("Ce titre existe déjà dans votre livre de recettes.")),
      qPrintable(errors_->shown.last()));
  errors_->shown.clear();
  QCOMPARE(Records(UserFile("mesrecettes.dbf")).size(), 2);
  QCOMPARE(form->mestitre->text(), QString("TARTE"));
  QCOMPARE(form->mesmemo->toPlainText(), QString("copie"));
  QVERIFY(form->nouvellerecette);
  QCOMPARE(form->baseperso.State(), db::dsBrowse);
  QVERIFY(!form->baseperso.ControlsDisabled());

  // Changing the author of the shown recipe changes that record only.
  ShowPersonal(*form, "TARTE");
  QCOMPARE(form->mestitre->text(), QString("TARTE"));
  QCOMPARE(form->mesmemo->toPlainText(), Text("pâte\npommes"));
  QVERIFY(!form->nouvellerecette);
  form->auteuredit->selectAll();
  Type(form->auteuredit, "Paul");
  Store(*form);
  QCOMPARE(box_->shown.last(), QString("TARTE Modifier"));
  QVERIFY(!form->mesenregbouton->isEnabled());
  QCOMPARE(Records(UserFile("mesrecettes.dbf")),
           (QStringList{Text("0|TARTE|Paul|pâte\r\npommes|10"), "1|BRIOCHE|Marie||10"}));
}

void UserTablesTest::emptyBookAppendsOnStore() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(1);
  Type(form->mestitre, "SOUPE");
  Store(*form);
  QCOMPARE(box_->shown, QStringList{"SOUPE Modifier"});
  QCOMPARE(Records(UserFile("mesrecettes.dbf")), QStringList{"0|SOUPE|||0"});
}

// A category typed that names no item is stored as -1 and shown as none; so
// is a value that is no number, written by other software.
void UserTablesTest::categoryTypedOrForeign() {
  {
    dbf::DbfTable personal;
    const std::string directory = config_.toStdString() + "/Mijotin2/";
    QVERIFY(userdata::EnsureDirectory(directory));
    userdata::OpenPersonal(personal, directory);
    personal.Append();
    personal.FieldByName("TITRE").SetAsString("FLAN");
    personal.FieldByName("AUTEUR").SetAsString("Jeanne");
    personal.FieldByName("CATEGORIE").SetAsString("xy");
    personal.Post();
  }
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(1);
  QCOMPARE(form->mestitre->text(), QString("FLAN"));
  QCOMPARE(form->auteuredit->text(), QString("Jeanne"));
  QCOMPARE(form->categoriebox->currentIndex(), -1);

  QTest::mouseClick(form->newsrecettebouton, Qt::LeftButton);
  Type(form->mestitre, "CAKE");
  QLineEdit* category = form->categoriebox->lineEdit();
  category->selectAll();
  Type(category, "Divers");
  Store(*form);
  QVERIFY(Records(UserFile("mesrecettes.dbf")).contains("1|CAKE|Jeanne||-1"));
  ShowPersonal(*form, "FLAN");
  form->categoriebox->setCurrentIndex(3);
  ShowPersonal(*form, "CAKE");
  QCOMPARE(form->mestitre->text(), QString("CAKE"));
  QCOMPARE(form->categoriebox->currentIndex(), -1);
}

void UserTablesTest::deleteAsksFirst() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(1);
  QTest::mouseClick(form->Button4, Qt::LeftButton);  // an empty book: nothing to ask
  QCOMPARE(box_->asked, QStringList());
  for (const char* title : {"TARTE", "BRIOCHE"}) {
    QTest::mouseClick(form->newsrecettebouton, Qt::LeftButton);
    Type(form->mestitre, title);
    Store(*form);
  }
  ShowPersonal(*form, "TARTE");

  box_->answers = {false};
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  QCOMPARE(box_->asked, QStringList{Text("Supprimer la recette « TARTE » ?")});
  QCOMPARE(Records(UserFile("mesrecettes.dbf")).size(), 2);
  QCOMPARE(form->mestitre->text(), QString("TARTE"));

  box_->answers = {true};
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  QCOMPARE(box_->asked.size(), 2);
  QCoreApplication::processEvents();
  QCOMPARE(PersonalList(*form), QStringList{"BRIOCHE"});
  QCOMPARE(form->mestitre->text(), QString("BRIOCHE"));
}

void UserTablesTest::printPersonalRecipe() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(1);
  Type(form->mestitre, "TARTE FINE");
  Type(form->mesmemo, Text("Étaler la pâte."));
  QTest::keyClick(form->mesmemo, Qt::Key_Return);
  Type(form->mesmemo, "Cuire.");
  Store(*form);
  const QString pdf = dir_->filePath("perso.pdf");
  auto* dialog = new seams::RecordingPrintDialog(true, pdf);
  seams::SetPrintDialog(std::unique_ptr<seams::PrintDialog>(dialog));
  QTest::mouseClick(form->imprimermesrecettebouton, Qt::LeftButton);
  QCOMPARE(dialog->calls, 1);

  const QString info = RunTool("pdfinfo", {pdf});
  QVERIFY2(info.contains(QRegularExpression("Title: +TARTE FINE\n")), qPrintable(info));
  const QString text = RunTool("pdftotext", {"-layout", pdf, "-"});
  qsizetype at = 0;
  for (const QString& line : {QString("TARTE FINE"), Text("Étaler la pâte."), QString("Cuire.")}) {
    at = text.indexOf(line, at);
    QVERIFY2(at >= 0, qPrintable(line + " missing or out of order in:\n" + text));
  }
  QVERIFY2(!text.contains("Vos Commentaires"), qPrintable(text));

  // Ctrl+P prints the recipe of the tab shown.
  form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  QVERIFY(QFile::remove(pdf));
  QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
  QCOMPARE(dialog->calls, 2);
  QVERIFY(RunTool("pdftotext", {pdf, "-"}).contains("TARTE FINE"));
}

// The two children run in processes of their own over this test's
// configuration: the first rates, comments and adds two personal recipes, then
// quits; the second starts again and finds everything as it was left.
void UserTablesTest::restartShowsEverythingAsLeft() {
  if (qEnvironmentVariableIsSet("MIJOTIN_CHILD_CONFIG")) QSKIP("in a child");
  for (const char* child : {"childStores", "childShows"}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MIJOTIN_CHILD_CONFIG", config_);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {child});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(out));
    QVERIFY2(out.contains(QString("PASS   : UserTablesTest::") + child), qPrintable(out));
  }
}

void UserTablesTest::childStores() {
  if (!qEnvironmentVariableIsSet("MIJOTIN_CHILD_CONFIG"))
    QSKIP("run by restartShowsEverythingAsLeft");
  auto form = OpenWindow();
  ShowBaseRow(*form, 0);
  QTest::mouseClick(form->note4, Qt::LeftButton);
  Type(form->comkerlam, "ligne 1");
  QTest::keyClick(form->comkerlam, Qt::Key_Return);
  Type(form->comkerlam, "ligne 2");
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  form->PageControl1->setCurrentIndex(1);
  for (const char* title : {"TARTE", "BRIOCHE"}) {
    QTest::mouseClick(form->newsrecettebouton, Qt::LeftButton);
    Type(form->mestitre, title);
    Type(form->mesmemo, QString(title).toLower());
    Store(*form);
  }
  QTest::mouseClick(form->quitterbouton, Qt::LeftButton);
  QVERIFY(!form->basecom.Active() && !form->baseperso.Active());
  QCOMPARE(box_->shown,
           (QStringList{"Commentaires ajoute", Text("TARTE Ajoutée"), Text("BRIOCHE Ajoutée")}));
}

void UserTablesTest::childShows() {
  if (!qEnvironmentVariableIsSet("MIJOTIN_CHILD_CONFIG"))
    QSKIP("run by restartShowsEverythingAsLeft");
  auto form = OpenWindow();
  ShowBaseRow(*form, 1);
  ShowBaseRow(*form, 0);
  QVERIFY(form->note4->isChecked());
  QCOMPARE(form->comkerlam->toPlainText(), QString("ligne 1\nligne 2"));
  form->PageControl1->setCurrentIndex(1);
  QCOMPARE(PersonalList(*form), (QStringList{"BRIOCHE", "TARTE"}));
  ShowPersonal(*form, "TARTE");
  QCOMPARE(form->mestitre->text(), QString("TARTE"));
  QCOMPARE(form->mesmemo->toPlainText(), QString("tarte"));
  QCOMPARE(box_->shown, QStringList());
}

QTEST_MAIN(UserTablesTest)
#include "unit1_userdata_test.moc"
