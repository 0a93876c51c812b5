// Pasting into the window's text boxes from a clipboard or selection that holds
// no data does nothing, and pasting real text still works.
//
// The suite runs this twice: offscreen, where the test puts an empty clipboard
// in place itself, and on a real X server (Xvfb, -platform xcb), where a fresh
// server's clipboard and primary selection have no owner at all, as in a new
// session or after the program that owned them has quit.
#include "app/plaintextbox.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/application.h"
#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/unit1.h"
#include "app/unit1_fixture.h"

namespace {

enum class Paste { CtrlV, ShiftInsert, MiddleClick };

bool OnX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The widget that receives the keys and clicks of a text control.
QWidget* Surface(QWidget* control) {
  // A scroll area takes its mouse clicks on the viewport; keys the viewport leaves unhandled
  // propagate to the box itself.
  if (auto* box = qobject_cast<QPlainTextEdit*>(control)) return box->viewport();
  // Only an editable combo has a line edit; for another one this returns null.
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->lineEdit();
  return control;
}

QString TextOf(const QWidget* control) {
  if (auto* box = qobject_cast<const QPlainTextEdit*>(control)) return box->toPlainText();
  if (auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
  // The control must be one of the three kinds: the last cast is dereferenced unchecked.
  return qobject_cast<const QLineEdit*>(control)->text();
}

}  // namespace

// Lets the test table carry Paste values: addColumn<Paste>() and QFETCH need the metatype.
Q_DECLARE_METATYPE(Paste)

class PlainTextBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();

  // Qt Test runs the slots in declaration order, and all of them share one window and one
  // clipboard.
  void everyPlainTextBoxIsGuarded();
  void pasteFromEmptyClipboard_data();
  void pasteFromEmptyClipboard();
  void pasteOfRealTextStillWorks();  // last: it gives the clipboard an owner

 private:
  QWidget* Control(const QString& name) const;

  // Declared before form_, so the folder is removed only after the window that works in it is
  // destroyed.
  QTemporaryDir dir_;
  QString saved_cwd_;
  // Borrowed: the unique_ptr given to seams::SetErrorReport owns it, so it is not to be used after
  // cleanupTestCase.
  seams::RecordingErrorReport* errors_ = nullptr;
  std::unique_ptr<TForm1> form_;
};

void PlainTextBoxTest::initTestCase() {
  QVERIFY(dir_.isValid());
  QVERIFY(QDir(dir_.path()).mkdir("config"));
  // Set before the window exists, so that configuration looked up through this variable falls in
  // the temporary folder.
  qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
  WriteBase(dir_.path(), {{1, "Tarte aux pommes", "Étaler la pâte."}});
  QVERIFY(WriteFile(dir_.filePath("listecroisee.txt"), "\"pomme\";1;\r\n"));
  saved_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(dir_.path()));
  seams::SetMessageBox(std::make_unique<seams::RecordingMessageBox>());
  errors_ = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors_));

  // The path is passed with a trailing slash, which QTemporaryDir::path() does not supply.
  form_ = std::make_unique<TForm1>(TForm1::BaseDirectories{dir_.path().toStdString() + "/"});
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  QVERIFY(form_->basetrouvee);

  QClipboard* clipboard = QGuiApplication::clipboard();
  if (OnX11()) {
    // A fresh X server: nobody owns the clipboard or the primary selection.
    QVERIFY(clipboard->supportsSelection());
    for (QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
      const QMimeData* data = clipboard->mimeData(mode);
      QVERIFY2(!data || data->formats().isEmpty(), "the X clipboard is not empty");
    }
  } else {
    // A new QMimeData offers no format, which is the non-null case HoldsData refuses. The
    // clipboard takes ownership of it.
    clipboard->setMimeData(new QMimeData);
  }
}

void PlainTextBoxTest::cleanupTestCase() {
  // The window goes first, while the recording message box and error report are still installed to
  // receive anything it shows as it closes.
  form_.reset();
  QDir::setCurrent(saved_cwd_);
  seams::SetMessageBox(nullptr);
  seams::SetErrorReport(nullptr);
}

QWidget* PlainTextBoxTest::Control(const QString& name) const {
  return form_->findChild<QWidget*>(name);
}

void PlainTextBoxTest::everyPlainTextBoxIsGuarded() {
  // The three named boxes are checked first because the loop alone would pass on an empty list.
  const QList<QPlainTextEdit*> boxes = form_->findChildren<QPlainTextEdit*>();
  QVERIFY(boxes.contains(form_->comkerlam));
  QVERIFY(boxes.contains(form_->mesmemo));
  QVERIFY(boxes.contains(form_->memokerlam));
  for (QPlainTextEdit* box : boxes)
    QVERIFY2(qobject_cast<PlainTextBox*>(box), qPrintable(box->objectName()));
}

// Seven controls times three ways give 21 rows, named like "comkerlam, Ctrl+V". Line edits and a
// combo box are included beside the plain-text boxes. The tab column is the page that must be in
// front for the control to be usable.
void PlainTextBoxTest::pasteFromEmptyClipboard_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<int>("tab");
  QTest::addColumn<Paste>("paste");
  const struct {
    const char* name;
    int tab;
  } controls[] = {{"comkerlam", 0}, {"memokerlam", 0}, {"rechercheedit", 0}, {"mesmemo", 1},
                  {"mestitre", 1},  {"auteuredit", 1}, {"categoriebox", 1}};
  const struct {
    const char* name;
    Paste paste;
  } ways[] = {{"Ctrl+V", Paste::CtrlV},
              {"Shift+Insert", Paste::ShiftInsert},
              {"middle click", Paste::MiddleClick}};
  for (const auto& c : controls) {
    for (const auto& w : ways)
      QTest::addRow("%s, %s", c.name, w.name) << QString::fromLatin1(c.name) << c.tab << w.paste;
  }
}

void PlainTextBoxTest::pasteFromEmptyClipboard() {
  QFETCH(QString, control);
  QFETCH(int, tab);
  QFETCH(Paste, paste);
  // A control on a hidden page cannot take the focus, so its page comes to the front before
  // anything is typed.
  form_->PageControl1->setCurrentIndex(tab);
  QWidget* target = Control(control);
  QVERIFY(target);
  QWidget* surface = Surface(target);
  surface->setFocus();
  QTest::keyClicks(surface, "ab");
  // Read after typing and compared with itself later, not with "ab": the rows share the window, so
  // a control may still hold text from earlier rows.
  const QString before = TextOf(target);

  switch (paste) {
    case Paste::CtrlV:
      QTest::keyClick(surface, Qt::Key_V, Qt::ControlModifier);
      break;
    case Paste::ShiftInsert:
      QTest::keyClick(surface, Qt::Key_Insert, Qt::ShiftModifier);
      break;
    case Paste::MiddleClick:
      QTest::mouseClick(surface, Qt::MiddleButton, {}, surface->rect().center());
      break;
  }
  // Delivers events still queued by the paste, so that a late change or error is seen by the
  // checks below.
  QCoreApplication::processEvents();

  QCOMPARE(TextOf(target), before);
  // No row may add a report, and the list is never cleared here, so an error in one row also fails
  // the rows after it.
  QCOMPARE(errors_->shown, QStringList());
}

void PlainTextBoxTest::pasteOfRealTextStillWorks() {
  form_->PageControl1->setCurrentIndex(0);
  QPlainTextEdit* box = form_->comkerlam;
  box->clear();
  box->setFocus();
  // From here on the application owns a clipboard with a text format, so HoldsData lets the paste
  // through to the toolkit. The accented letters also show that the text arrives unchanged.
  QGuiApplication::clipboard()->setText(QStringLiteral("crème brûlée"));
  QTest::keyClick(box->viewport(), Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(box->toPlainText(), QStringLiteral("crème brûlée"));
  QGuiApplication::clipboard()->clear();
}

// Written out instead of QTEST_MAIN, which would create a plain QApplication; the window is tested
// under the program's own Application class.
int main(int argc, char** argv) {
  Application app(argc, argv);
  PlainTextBoxTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "plaintextbox_test.moc"
