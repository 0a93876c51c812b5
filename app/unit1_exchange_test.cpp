// Export and import through the main window's real widgets, offscreen, the
// files chosen through the recording file dialog.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/unit1.h"
#include "app/unit1_fixture.h"
#include "recipes/exchange.h"
#include "recipes/userdata.h"

namespace {

// Works the export and import buttons of a real main window and checks the message box texts, the
// files written and the lists shown. init() enters a workplace with a two-recipe base and installs
// the recording file dialog. The tests open a window, switch to the tab that holds the button,
// queue an answer in files_->opens or files_->saves, and click. A click with nothing queued acts
// as a cancelled dialog, so the answer must be queued first. cleanup() leaves the workplace and
// fails the test if an error was reported.
const std::vector<FixtureRecipe> kRecipes = {
    {12, "Tarte aux pommes", "Pour 4 personnes\r\n\r\nIngrédients :\r\n- 4 pommes\r\n"},
    {5, "Flan", "Cuire au four."},
};

const QString kFixtures = QStringLiteral(MIJOTIN_SOURCE_DIR "/testdata/exchange/");

// A file that can't be opened or parsed gives a null document, whose array() and object() are
// empty, so the caller's comparisons fail on it.
QJsonDocument ReadJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll());
}

// Notes the progress dialogs shown.
class ProgressWatch : public QObject {
 public:
  // Installed on qApp, it sees the events of every widget in the window. It returns false so that
  // the dialogs still get their events.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(watched) &&
        watched->objectName() == "importprogress")
      ++shown;
    return false;
  }
  // Counts show events, not dialogs, so the test compares it only with zero.
  int shown = 0;
};

}  // namespace

class ExchangeWindowTest : public QObject, public WindowWorkplace {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void buttonsSitOnTheirTabs();
  void importShowsTheRecipesAtOnce();
  void exportWritesTheBook();
  void notesAndTheShownRecipe();
  void largeImportShowsItsProgress();

 private:
  QStringList PersonalList(TForm1& form);
  // QVERIFY returns from Click() only, not from the test that called it. A hidden or disabled
  // button is recorded as a failure and the caller's next lines still run.
  void Click(QPushButton* button) {
    QVERIFY(button->isVisible() && button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
  }

  // Not owned here: init() hands the object to SetFileDialog(), and Leave() takes it out of use.
  seams::RecordingFileDialog* files_ = nullptr;
};

void ExchangeWindowTest::init() {
  Enter(kRecipes, "\"pomme\";12;\r\n");
  files_ = new seams::RecordingFileDialog;
  seams::SetFileDialog(std::unique_ptr<seams::FileDialog>(files_));
}

void ExchangeWindowTest::cleanup() {
  // The errors are copied before Leave(), which removes the recorder, and compared after it,
  // because a failing QCOMPARE returns and would skip the restoring of the working directory and
  // the dialogs.
  const QStringList errors = errors_->shown;
  Leave();
  QCOMPARE(errors, QStringList());
}

// dblisterecette also lists the base recipes while page1 is current, so callers switch to page2
// first.
QStringList ExchangeWindowTest::PersonalList(TForm1& form) {
  QStringList titles;
  for (int r = 0; r < form.dblisterecette->RowCount(); ++r)
    titles << form.dblisterecette->Cell(0, r);
  return titles;
}

void ExchangeWindowTest::buttonsSitOnTheirTabs() {
  auto form = OpenWindow();
  for (QPushButton* b : {form->exporterbouton, form->importerbouton, form->exportermarecettebouton})
    QVERIFY(form->page2->isAncestorOf(b));
  for (QPushButton* b : {form->exporternotesbouton, form->exporterrecettebouton})
    QVERIFY(form->page1->isAncestorOf(b));
  QCOMPARE(form->exporterbouton->text(), QString("Exporter…"));
  QCOMPARE(form->importerbouton->text(), QString("Importer…"));
  QCOMPARE(form->exporternotesbouton->text(), QString("Exporter mes notes…"));
  // The import maps categories to the list the window shows.
  QCOMPARE(form->categoriebox->count(), int(exchange::kCategories.size()));
  // Runs after the two sizes are found equal, so i stays within kCategories.
  for (int i = 0; i < form->categoriebox->count(); ++i)
    QCOMPARE(form->categoriebox->itemText(i),
             QString::fromUtf8(exchange::kCategories[size_t(i)].data(),
                               qsizetype(exchange::kCategories[size_t(i)].size())));
}

void ExchangeWindowTest::importShowsTheRecipesAtOnce() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentWidget(form->page2);
  QCoreApplication::processEvents();
  QCOMPARE(PersonalList(*form), QStringList());
  files_->opens.append(
      {{kFixtures + "web_array.json", kFixtures + "mealmaster_utf8.mmf"}, QString()});
  Click(form->importerbouton);
  QCOMPARE(files_->asked, QStringList{"Importer des recettes"});
  // Two recipes come from each file: the later import of web_array.json alone reports 2, which
  // leaves 2 for the other.
  QCOMPARE(box_->shown, QStringList{"4 recettes importées, 0 ignorées"});
  QCOMPARE(PersonalList(*form),
           (QStringList{"CRÈME BRÛLÉE", "PÂTES AU PISTOU", "RATATOUILLE", "SALADE NIÇOISE"}));
  // The editor shows the current record, and the next import names the same
  // titles apart.
  QVERIFY(!form->mestitre->text().isEmpty());
  files_->opens.append({{kFixtures + "web_array.json"}, QStringLiteral("UTF-8")});
  Click(form->importerbouton);
  // Recipes already held are not ignored: both are stored again, and a taken title gets a number,
  // as in "CRÈME BRÛLÉE (2)".
  QCOMPARE(box_->shown.last(), QString("2 recettes importées, 0 ignorées"));
  QVERIFY(PersonalList(*form).contains("CRÈME BRÛLÉE (2)"));
  // Cancelled: nothing happens.
  Click(form->importerbouton);
  QCOMPARE(box_->shown.size(), 2);
}

void ExchangeWindowTest::exportWritesTheBook() {
  auto form = OpenWindow();
  for (const char* title : {"TARTE", "CAKE"}) {
    userdata::StorePersonal(form->baseperso, true, {title, "moi", "Pour 2 personnes", 10});
  }
  form->PageControl1->setCurrentWidget(form->page2);
  QCoreApplication::processEvents();
  const QString path = dir_->filePath("livre.json");
  files_->saves.append(path);
  Click(form->exporterbouton);
  QCOMPARE(box_->shown, QStringList{"2 recettes exportées dans « " + path + " »"});
  const QJsonArray book = ReadJson(path).array();
  QCOMPARE(book.size(), 2);
  // TARTE was stored first, yet CAKE comes first in the file, so the export doesn't follow the
  // order of storing.
  QCOMPARE(book[0].toObject()["name"].toString(), QString("CAKE"));
  QCOMPARE(book[1].toObject()["recipeCategory"].toString(), QString("Desserts"));
  // Cancelled: nothing written, nothing shown.
  Click(form->exporterbouton);
  QCOMPARE(box_->shown.size(), 1);
}

void ExchangeWindowTest::notesAndTheShownRecipe() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentWidget(form->page1);
  // Row 0 is recipe 12, the first one written to the base, although Flan comes before it by number
  // and by title. The CSV line below relies on this.
  form->dblisterecette->setCurrentIndex(form->dblisterecette->model()->index(0, 0));
  QCoreApplication::processEvents();
  form->note4->setChecked(true);
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  // Drops whatever saving the note displayed, since the next check compares the whole list.
  box_->shown.clear();
  const QString csv = dir_->filePath("notes.csv");
  files_->saves.append(csv);
  Click(form->exporternotesbouton);
  QCOMPARE(box_->shown, QStringList{"1 notes exportées dans « " + csv + " »"});
  QFile f(csv);
  QVERIFY(f.open(QIODevice::ReadOnly));
  // Flan has no note and gets no line. The empty comment leaves the comma at the end of the line.
  QCOMPARE(QString::fromUtf8(f.readAll()),
           QString("numéro,titre,étoiles,commentaire\r\n12,Tarte aux pommes,4,\r\n"));
  files_->saves.append(dir_->filePath("notes.txt"));
  Click(form->exporternotesbouton);
  QVERIFY(box_->shown.last().startsWith("Le fichier des notes se termine par .json ou .csv"));

  const QString one = dir_->filePath("une.json");
  files_->saves.append(one);
  Click(form->exporterrecettebouton);
  // A single recipe is written as a bare object, where the whole book is an array.
  const QJsonObject recipe = ReadJson(one).object();
  QCOMPARE(recipe["@type"].toString(), QString("Recipe"));
  QCOMPARE(recipe["name"].toString(), QString("Tarte aux pommes"));
  // The "- " before the ingredient in the recipe text is dropped.
  QCOMPARE(recipe["recipeIngredient"].toArray().first().toString(), QString("4 pommes"));

  // The notes backup comes back into an empty notes table; the recipe shown
  // stays the one shown.
  const QString json = dir_->filePath("notes.json");
  files_->saves.append(json);
  Click(form->exporternotesbouton);
  // The window goes first so that its tables are closed when their files are removed. The next
  // window then starts without the note, and note4 can only come back through the import.
  form.reset();
  for (const char* f : {"mesnotes.dbf", "mesnotes.dbt", "mesnotes.mdx"})
    QVERIFY(QFile::remove(dir_->filePath("config/Mijotin2/") + f));
  form = OpenWindow();
  form->PageControl1->setCurrentWidget(form->page2);
  QCoreApplication::processEvents();
  files_->opens.append({{json}, QString()});
  box_->shown.clear();
  Click(form->importerbouton);
  QCOMPARE(box_->shown, QStringList{"0 recettes importées, 0 ignorées\n1 notes importées"});
  form->PageControl1->setCurrentWidget(form->page1);
  form->dblisterecette->setCurrentIndex(form->dblisterecette->model()->index(0, 0));
  QCoreApplication::processEvents();
  QVERIFY(form->note4->isChecked());
}

void ExchangeWindowTest::largeImportShowsItsProgress() {
  QByteArray json = "[";
  for (int i = 0; i < 400; ++i)
    json += (i ? "," : "") + QByteArray(R"({"@type":"Recipe","name":"Recette )") +
            QByteArray::number(i) + R"(","recipeIngredient":["1 oeuf"]})";
  json += "]";
  QVERIFY(WriteFile(dir_->filePath("beaucoup.json"), json));
  auto form = OpenWindow();
  form->PageControl1->setCurrentWidget(form->page2);
  QCoreApplication::processEvents();
  ProgressWatch watch;
  qApp->installEventFilter(&watch);
  files_->opens.append({{dir_->filePath("beaucoup.json")}, QString()});
  Click(form->importerbouton);
  // Reached even when Click() fails, as its checks return only from Click() itself.
  qApp->removeEventFilter(&watch);
  QVERIFY(watch.shown > 0);
  QCOMPARE(box_->shown, QStringList{"400 recettes importées, 0 ignorées"});
  QCOMPARE(PersonalList(*form).size(), 400);
  // A small import shows none.
  watch.shown = 0;
  qApp->installEventFilter(&watch);
  files_->opens.append({{kFixtures + "web_single.json"}, QString()});
  Click(form->importerbouton);
  qApp->removeEventFilter(&watch);
  QCOMPARE(watch.shown, 0);
}

QTEST_MAIN(ExchangeWindowTest)
#include "unit1_exchange_test.moc"
