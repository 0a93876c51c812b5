// The Qt file dialogs of the file-dialog seam, driven as a user would.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/seams.h"

class FileDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // The Qt file dialogs, answered as a user would: a name typed without an
  // extension takes the chosen filter's; the import dialog has its encoding
  // field.
  void qtFileDialogs() {
    QTemporaryDir dir;
    seams::QtFileDialog dialogs;

    Answer([&](QFileDialog* d) {
      d->selectNameFilter("CSV (*.csv)");
      d->selectFile(dir.filePath("notes"));
      QMetaObject::invokeMethod(d, "accept");  // protected, but a slot
    });
    QCOMPARE(dialogs.SaveFileName("Exporter vos notes", dir.filePath("mes-notes.json"),
                                  "JSON-LD (*.json);;CSV (*.csv)"),
             dir.filePath("notes.csv"));

    // The import dialog offers the encoding field; cancelled, it chooses
    // nothing. (A file chosen in it is taken only once the dialog has listed
    // the file's folder, which a test cannot wait for reliably.)
    bool has_encoding = false;
    Answer([&](QFileDialog* d) {
      auto* encoding = d->findChild<QComboBox*>("encodage");
      has_encoding = encoding && encoding->findText("CP850") >= 0;
      d->reject();
    });
    const seams::FileDialog::Choice choice = dialogs.OpenFiles("Importer des recettes", "Tous (*)");
    QVERIFY(has_encoding);
    QVERIFY(choice.files.isEmpty());
    QVERIFY(choice.encoding.isEmpty());
  }

 private:
  // Answers the next file dialog shown with `answer`, again at every tick
  // until it closes: the dialog lists its folder in a thread of its own, and a
  // choice made before the folder is listed may not be taken yet.
  static void Answer(std::function<void(QFileDialog*)> answer) {
    auto* timer = new QTimer;
    auto target = std::make_shared<QPointer<QFileDialog>>();
    auto claimed = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, target, claimed] {
      if (*claimed) {
        if (*target && (*target)->isVisible()) {
          answer(*target);
        } else {
          timer->stop();
          timer->deleteLater();
        }
        return;
      }
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d || !d->isVisible() || d->property("answered").toBool()) continue;
        d->setProperty("answered", true);
        *target = d;
        *claimed = true;
        answer(d);
        return;
      }
    });
    timer->start(20);
  }
};

QTEST_MAIN(FileDialogTest)
#include "filedialog_test.moc"
