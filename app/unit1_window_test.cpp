// The window as a user meets it, offscreen over small fixtures: the place kept
// in the recipe text, the French explanations of what went wrong, the keyboard
// and the accessible names.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dbcontrols.h"
#include "app/plaintextbox.h"
#include "app/printing.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "app/unit1_fixture.h"
#include "dbf/io/dbf_stream_testutil.h"
#include "recipes/userdata.h"

namespace {

// A recipe text long enough to scroll, its lines broken by CR LF as the
// collection stores them.
std::string LongText(const char* first) {
  std::string text = first;
  for (int i = 1; i <= 80; ++i) text += "\r\nligne " + std::to_string(i);
  return text;
}

const std::string kLong12 = LongText("Tarte: étaler la pâte.");
const std::string kLong120 = LongText("Soupe: cuire le potiron en dés.");

// Writes to the files whose name holds `name_part` fail with `error` while
// `failing` is set.
class FailingWrites : public dbf::testutil::ForwardingStream {
 public:
  FailingWrites(std::unique_ptr<dbf::Stream> inner, const bool* failing, int error)
      : ForwardingStream(std::move(inner)), failing_(failing), error_(error) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    if (*failing_) {
      errno = error_;
      return -1;
    }
    return ForwardingStream::WriteAt(pos, buf, len);
  }

 private:
  const bool* failing_;
  int error_;
};

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

void ClickCell(StringGrid* grid, int col, int row) {
  const QRect cell = grid->visualRect(grid->model()->index(row - grid->FixedRows(), col));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  QCoreApplication::processEvents();
}

// A new personal recipe of that title, stored.
void AddPersonal(TForm1& form, const QString& title) {
  form.PageControl1->setCurrentIndex(1);
  QTest::mouseClick(form.newsrecettebouton, Qt::LeftButton);
  QTest::keyClicks(form.mestitre, title);
  QTest::mouseClick(form.mesenregbouton, Qt::LeftButton);
  QCoreApplication::processEvents();
}

}  // namespace

class WindowTest : public QObject, public WindowWorkplace {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void storingKeepsTheScrollPosition();
  void messages_data();
  void messages();
  void fridgeSearchShowsItsBestResult();
  void tabShortcutsFromEveryPane();
  void everyControlHasAName();
  void pastedTitleFitsTheField();
  void deletedRecipeLeavesTheHits();
  void printingEndsInTheStatusLine();

 private:
  QString UserFile(const char* name) const { return config_ + "/Mijotin2/" + name; }
};

void WindowTest::init() {
  Enter({{12, "Tarte aux pommes", kLong12.c_str()},
         {120, "Soupe de potiron", kLong120.c_str()},
         {5, "Flan", "Cuire au four."}},
        "\"pomme\";120;12;\r\n\"potiron\";120;\r\n");
}

void WindowTest::cleanup() {
  dbf::PagedFile::SetStreamWrapper(nullptr);
  Leave();
}

// Each change of the recipe shown looks its note up once (memokerlamChange
// makes one FindNote per Change), storing looks nothing up, and the recipe
// text stays where the user scrolled it.
void WindowTest::storingKeepsTheScrollPosition() {
  auto form = OpenWindow();
  QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  QSignalSpy lookups(form->memokerlam, &DBMemo::Change);
  QTest::keyClicks(form->rechercheedit, "O");  // TARTE AUX POMMES, SOUPE DE POTIRON
  QTest::keyClick(form->rechercheedit, Qt::Key_Return);
  QCOMPARE(form->grilleresultat->Cell(1, 2), QString("120"));
  QCOMPARE(lookups.size(), 0);  // the first hit, 12, is the recipe shown since start-up
  for (int i = 0; i < 3; ++i) {
    lookups.clear();
    QTest::keyClick(form->grilleresultat, i % 2 ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(lookups.size(), 1);
  }
  QCOMPARE(FieldText(&form->Dbf1, "NUM"), QString("120"));

  QScrollBar* bar = form->memokerlam->verticalScrollBar();
  QVERIFY(bar->maximum() > 20);
  bar->setValue(bar->maximum() / 2);
  const int place = bar->value();
  lookups.clear();
  QTest::keyClicks(form->comkerlam, "bon");
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(box_->shown.last(), QString("Commentaires ajoute"));
  QTest::keyClicks(form->comkerlam, " et simple");
  QTest::mouseClick(form->enregkerlambouton, Qt::LeftButton);
  QCOMPARE(box_->shown.last(), QString("Modifications terminee"));
  QCoreApplication::processEvents();
  QCOMPARE(lookups.size(), 0);
  QCOMPARE(bar->value(), place);
  QCOMPARE(form->comkerlam->toPlainText(), QString("bon et simple"));
  QCOMPARE(errors_->shown, QStringList());
}

// Each problem the tables raise, as the user reads it: a French sentence that
// names the file, says what happens next and keeps the engine's words as the
// detail, in the error report (a warning box, never the information box); and
// what the window keeps enabled.
using Prepare = std::function<void(const QString& user_dir)>;
using Act = std::function<void(TForm1&, bool* failing)>;
Q_DECLARE_METATYPE(Prepare)
Q_DECLARE_METATYPE(Act)

void WindowTest::messages_data() {
  QTest::addColumn<Prepare>("prepare");
  QTest::addColumn<int>("write_error");  // errno of the failing writes to mesnotes.dbt, or 0
  QTest::addColumn<Act>("act");
  QTest::addColumn<QString>("sentence");  // how the message starts
  QTest::addColumn<QString>("detail");    // the engine's words, after " Détail : "
  QTest::addColumn<bool>("notes");        // the rating and comment stay enabled
  QTest::addColumn<bool>("personal");     // "Vos Recettes" stays enabled

  const Prepare nothing = [](const QString&) {};
  const Act none = [](TForm1&, bool*) {};
  const Act store_comment = [](TForm1& form, bool* failing) {
    *failing = true;
    QTest::keyClicks(form.comkerlam, "bon");
    QTest::mouseClick(form.enregkerlambouton, Qt::LeftButton);
    *failing = false;
  };
  const auto junk = [](const char* file) {
    return Prepare([file](const QString& dir) {
      QVERIFY(QDir().mkpath(dir));
      QVERIFY(WriteFile(dir + file, "pas une table"));
    });
  };
  QTest::newRow("duplicate title")
      << nothing << 0 << Act([](TForm1& form, bool*) {
           AddPersonal(form, "TARTE");
           AddPersonal(form, "TARTE");
         })
      << Text(
             "Ce titre existe déjà dans votre livre de recettes. La recette n'est pas "
             "enregistrée dans mesrecettes.dbf ; ce que vous avez tapé reste dans l'éditeur")
      << "Key violation. (Key already present in file).\r\nIndex: TITRE\r\n"
      << true << true;
  QTest::newRow("damaged notes table")
      << junk("mesnotes.dbf") << 0 << none
      << Text(
             "Le fichier mesnotes.dbf est endommagé : les notes et commentaires sont "
             "désactivés. Le fichier est laissé tel quel.")
      << "Invalid DBF file." << false << true;
  QTest::newRow("damaged personal table")
      << junk("mesrecettes.dbf") << 0 << none
      << Text(
             "Le fichier mesrecettes.dbf est endommagé : l'onglet « Vos Recettes » est "
             "désactivé. Le fichier est laissé tel quel.")
      << "Invalid DBF file." << true << false;
  QTest::newRow("table that is a directory")
      << Prepare([](const QString& dir) { QVERIFY(QDir().mkpath(dir + "mesnotes.dbf")); }) << 0
      << none
      << Text(
             "Le fichier mesnotes.dbf ne peut pas être ouvert (c'est un dossier, pas un "
             "fichier) : les notes et commentaires sont désactivés. Le fichier est laissé tel "
             "quel.")
      << "Cannot open file \"CONFIG/Mijotin2/mesnotes.dbf\": Is a directory" << false << true;
  QTest::newRow("write failure, disk full")
      << nothing << ENOSPC << store_comment
      << Text(
             "L'écriture dans mesnotes.dbt a échoué : le disque est plein. La note et le "
             "commentaire ne sont pas enregistrés dans mesnotes.dbf ; ce qui était enregistré "
             "avant reste intact.")
      << "Error while writing occurred. (Disk full?)" << true << true;
  QTest::newRow("write failure, input-output error")
      << nothing << EIO << store_comment
      << Text(
             "L'écriture dans mesnotes.dbt a échoué : erreur d'entrée-sortie du disque. La note "
             "et le commentaire ne sont pas enregistrés")
      << "Error while writing occurred. (Disk full?)" << true << true;
  QTest::newRow("missing memo file")
      << Prepare([](const QString& dir) {
           QVERIFY(QDir().mkpath(dir));
           dbf::DbfTable notes;
           userdata::OpenNotes(notes, dir.toStdString());
           userdata::StoreNote(notes, false, "12", "3", "bon");
           notes.Close();
           QVERIFY(QFile::remove(dir + "mesnotes.dbt"));
         })
      << 0 << none
      << Text(
             "Le fichier mesnotes.dbt était absent : les textes des commentaires sont vides. Il "
             "est recréé vide ; les notes, titres et autres champs restent tels qu'ils étaient.")
      << QString() << true << true;
}

void WindowTest::messages() {
  QFETCH(Prepare, prepare);
  QFETCH(int, write_error);
  QFETCH(Act, act);
  QFETCH(QString, sentence);
  QFETCH(QString, detail);
  detail.replace("CONFIG", config_);  // the data come before init() makes the directory
  QFETCH(bool, notes);
  QFETCH(bool, personal);
  const QString dir = UserFile("");
  prepare(dir);
  // The user's files that the case made, with their sizes: a file that cannot
  // be used is left as it was.
  QList<QPair<QString, qint64>> before;
  for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files))
    before.append({f.filePath(), f.size()});
  bool failing = false;
  if (write_error != 0) {
    dbf::PagedFile::SetStreamWrapper(
        [&failing, write_error](std::unique_ptr<dbf::Stream> s,
                                const std::string& name) -> std::unique_ptr<dbf::Stream> {
          if (!name.ends_with("mesnotes.dbt")) return s;
          return std::make_unique<FailingWrites>(std::move(s), &failing, write_error);
        });
  }
  {
    auto form = OpenWindow();
    act(*form, &failing);
    dbf::PagedFile::SetStreamWrapper(nullptr);
    QCOMPARE(errors_->shown.size(), 1);
    const QString shown = errors_->shown[0];
    QVERIFY2(shown.startsWith(sentence), qPrintable(shown));
    if (!detail.isEmpty()) QVERIFY2(shown.contains(Text(" Détail : ") + detail), qPrintable(shown));
    QCOMPARE(shown.contains("plein"), write_error == ENOSPC);
    for (const QString& m : box_->shown) QVERIFY2(!m.contains(sentence.left(20)), qPrintable(m));
    for (QWidget* w :
         std::initializer_list<QWidget*>{form->note1, form->comkerlam, form->enregkerlambouton})
      QCOMPARE(w->isEnabled(), notes);
    QCOMPARE(form->PageControl1->isTabEnabled(1), personal);
    QVERIFY(form->memokerlam->isEnabled());
  }
  for (const auto& [path, size] : before) QCOMPARE(QFileInfo(path).size(), size);
}

// After a fridge search the best result is selected and is the recipe shown,
// not the last candidate looked up.
void WindowTest::fridgeSearchShowsItsBestResult() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(2);
  QCOMPARE(form->listeingredients->Cell(0, 1), QString("potiron"));
  for (int row : {1, 0}) {  // potiron, then pomme: the base ingredient goes first
    ClickCell(form->listeingredients, 0, row);
    QTest::mouseClick(form->ajouteringredientbouton, Qt::LeftButton);
  }
  QCOMPARE(form->listefrigo->Cell(0, 0), QString("pomme"));
  QTest::mouseClick(form->rechercherchefrigo, Qt::LeftButton);
  QCOMPARE(form->grilleresultat->Cell(0, 1), QString("1 Soupe de potiron"));
  QCOMPARE(form->grilleresultat->Cell(0, 2), QString("0 Tarte aux pommes"));
  QCOMPARE(form->grilleresultat->Row(), 1);
  QCOMPARE(FieldText(&form->Dbf1, "NUM"), QString("120"));
  QVERIFY(form->resultatavanceebase->isVisible());
  form->PageControl1->setCurrentIndex(0);
  QCOMPARE(form->grilleresultat->Row(), 1);
  QVERIFY(form->memokerlam->toPlainText().startsWith("Soupe"));
  // The fridge counts show on their own tab only.
  QVERIFY(!form->resultatavanceebase->isVisible());
  QVERIFY(!form->resultatavanceemoi->isVisible());
  QCOMPARE(errors_->shown, QStringList());
}

// Alt+1, Alt+2, Alt+3 and Ctrl+Tab, Ctrl+Shift+Tab switch tabs wherever the
// focus is; the tabs' tooltips name their keys.
void WindowTest::tabShortcutsFromEveryPane() {
  auto form = OpenWindow();
  form->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form.get()));
  QCOMPARE(form->PageControl1->tabToolTip(1), QString("Vos Recettes (Alt+2)"));
  for (int i = 0; i < form->PageControl1->count(); ++i) {
    QVERIFY(form->PageControl1->tabToolTip(i).endsWith(QString(" (Alt+%1)").arg(i + 1)));
    QTest::keyClick(form.get(), Qt::Key(Qt::Key_1 + i), Qt::AltModifier);
    QCOMPARE(form->PageControl1->currentIndex(), i);
  }
  const std::vector<std::pair<int, QWidget*>> panes{
      {0, form->rechercheedit},    {0, form->grilleresultat}, {0, form->dblisterecette},
      {0, form->memokerlam},       {0, form->comkerlam},      {0, form->note3},
      {1, form->mestitre},         {1, form->mesmemo},        {1, form->grilleresultat2},
      {2, form->listeingredients}, {2, form->listefrigo},     {0, form->PageControl1->tabBar()}};
  for (const auto& [tab, pane] : panes) {
    const QByteArray name = pane->objectName().toUtf8();
    form->PageControl1->setCurrentIndex(tab);
    pane->setFocus();
    QCoreApplication::processEvents();
    QVERIFY2(pane->hasFocus(), name.constData());
    QTest::keyClick(pane, Qt::Key_3, Qt::AltModifier);
    QVERIFY2(form->PageControl1->currentIndex() == 2, name.constData());
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus, Qt::Key_1, Qt::AltModifier);
    QVERIFY2(form->PageControl1->currentIndex() == 0, name.constData());
    form->PageControl1->setCurrentIndex(tab);
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_Tab, Qt::ControlModifier);
    QVERIFY2(form->PageControl1->currentIndex() == (tab + 1) % form->PageControl1->count(),
             name.constData());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY2(form->PageControl1->currentIndex() == tab, name.constData());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::AltModifier);
    QVERIFY2(form->PageControl1->currentIndex() == 1, name.constData());
    QVERIFY2(QApplication::focusWidget() && QApplication::focusWidget()->isVisible(),
             name.constData());
  }
  QCOMPARE(errors_->shown, QStringList());
}

// Whatever tab is shown, every control that Tab reaches has an accessible name.
void WindowTest::everyControlHasAName() {
  auto form = OpenWindow();
  for (int tab = 0; tab < form->PageControl1->count(); ++tab) {
    form->PageControl1->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    int reached = 0;
    for (QWidget* w = form->nextInFocusChain(); w != form.get(); w = w->nextInFocusChain()) {
      if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
      if (w->focusProxy()) continue;  // its proxy is the one reached
      ++reached;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      QVERIFY(a);
      QVERIFY2(!a->text(QAccessible::Name).isEmpty(),
               qPrintable(QString("tab %1: %2 (%3)")
                              .arg(tab)
                              .arg(w->objectName(), w->metaObject()->className())));
    }
    // The walk is not empty: an empty shopping list leaves most of its buttons
    // disabled, the other tabs offer more.
    QVERIFY2(reached >= 5, qPrintable(QString("tab %1: %2 controls").arg(tab).arg(reached)));
  }
  QCOMPARE(form->Label3->buddy(), static_cast<QWidget*>(form->mestitre));
}

// A title pasted with line breaks and longer than the field: one line, cut to
// 100 bytes, stored and announced as stored; found by the words it kept.
void WindowTest::pastedTitleFitsTheField() {
  auto form = OpenWindow();
  form->PageControl1->setCurrentIndex(1);
  QTest::mouseClick(form->newsrecettebouton, Qt::LeftButton);
  const QString pasted =
      Text("Tarte\r\naux pommes\nde mamie ") + QString(40, QChar(0xE9)) + QStringLiteral(" FIN");
  QApplication::clipboard()->setText(pasted);
  form->mestitre->setFocus();
  form->mestitre->paste();
  const QString title = form->mestitre->text();
  QVERIFY2(!title.contains('\n') && !title.contains('\r'), qPrintable(title));
  QVERIFY2(title.startsWith("TARTE AUX POMMES DE MAMIE "), qPrintable(title));
  QCOMPARE(title.toUtf8().size(), 26 + 74);  // 37 two-byte letters after the 26 bytes
  QTest::mouseClick(form->mesenregbouton, Qt::LeftButton);
  QCOMPARE(box_->shown.last(), title + Text(" Ajoutée"));
  QCOMPARE(FieldText(&form->baseperso, "TITRE"), title);
  QCOMPARE(errors_->shown, QStringList());
}

// "Supprimer", then "Oui": the recipe leaves the hit grid at once.
void WindowTest::deletedRecipeLeavesTheHits() {
  auto form = OpenWindow();
  AddPersonal(*form, "TARTE");
  AddPersonal(*form, "TARTINE");
  QTest::keyClicks(form->rechercheedit, "TART");
  QTest::keyClick(form->rechercheedit, Qt::Key_Return);
  QCOMPARE(form->grilleresultat2->Cell(0, 0), Text("2 Recettes trouvées"));
  ClickCell(form->grilleresultat2, 0, 1);
  QCOMPARE(form->mestitre->text(), QString("TARTE"));
  box_->answers = {true};
  QTest::mouseClick(form->Button4, Qt::LeftButton);
  QCOMPARE(form->grilleresultat2->Cell(0, 0), Text("1 Recettes trouvées"));
  QCOMPARE(form->grilleresultat2->Cell(0, 1), QString("TARTINE"));
  QCOMPARE(form->grilleresultat2->Cell(0, 2), QString());
  QCOMPARE(errors_->shown, QStringList());
}

void WindowTest::printingEndsInTheStatusLine() {
  auto form = OpenWindow();
  QVERIFY(form->statusBar()->isVisible());
  QVERIFY(form->statusBar()->currentMessage().isEmpty());
  seams::SetPrintDialog(std::make_unique<seams::RecordingPrintDialog>(false));
  QTest::mouseClick(form->impkerlambouton, Qt::LeftButton);
  QVERIFY(form->statusBar()->currentMessage().isEmpty());
  const QString pdf = dir_->filePath("recette.pdf");
  seams::SetPrintDialog(std::make_unique<seams::RecordingPrintDialog>(true, pdf));
  QTest::mouseClick(form->impkerlambouton, Qt::LeftButton);
  QVERIFY(QFile::exists(pdf));
  QCOMPARE(form->statusBar()->currentMessage(), Text("Recette imprimée dans ") + pdf);
  QCOMPARE(printing::PrintedText({true, QString()}), Text("Recette imprimée"));
  QCOMPARE(errors_->shown, QStringList());
}

QTEST_MAIN(WindowTest)
#include "unit1_window_test.moc"
