/*
 * Tests the seams from both sides: that calls made through the accessors reach the installed
 * recorders, and that the Qt file dialogs return what a user chose. The Qt dialogs block until
 * they are closed, so each answer is scheduled with Answer() before the call that opens the
 * dialog.
 */
#include "app/seams.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <stdexcept>

class SeamsTest : public QObject {
  Q_OBJECT

 private slots:
  void installedRecordersReceiveTheCalls() {
    auto* box = new seams::RecordingMessageBox;
    auto* report = new seams::RecordingErrorReport;
    seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box));
    seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(report));

    seams::messageBox().Show("Recette enregistrée");
    // Takes the overload for exceptions, which reaches the recorder through the virtual
    // Show(QString). The expected text shows that this message passes through the explanation
    // unchanged.
    seams::errorReport().Show(std::runtime_error("Open: file not found: \"/tmp/é.dbf\"."));
    QCOMPARE(box->shown, QStringList{"Recette enregistrée"});
    QCOMPARE(report->shown, QStringList{"Open: file not found: \"/tmp/é.dbf\"."});

    box->answers = {true};
    QVERIFY(seams::messageBox().Ask("Supprimer ?"));
    QVERIFY(!seams::messageBox().Ask("Encore ?"));  // no answer left: "Non"
    QCOMPARE(box->asked, (QStringList{"Supprimer ?", "Encore ?"}));
  }

  void printDialogConfiguresPdfOutputOnlyWhenAccepted() {
    // Both dialogs get the same printer, the refusing one first, so an empty file name after it
    // proves that a cancel leaves the printer alone.
    QPrinter printer;
    seams::RecordingPrintDialog cancel(false, "/tmp/a.pdf");
    QVERIFY(!cancel.Execute(printer));
    QVERIFY(printer.outputFileName().isEmpty());

    seams::RecordingPrintDialog accept(true, "/tmp/a.pdf");
    QVERIFY(accept.Execute(printer));
    QCOMPARE(printer.outputFormat(), QPrinter::PdfFormat);
    QCOMPARE(printer.outputFileName(), QString("/tmp/a.pdf"));
    QCOMPARE(cancel.calls + accept.calls, 2);
  }

  // The Qt file dialogs, answered as a user would: a name typed without an
  // extension takes the chosen filter's; the encoding field is returned.
  void qtFileDialogs() {
    QTemporaryDir dir;
    const QString existing = dir.filePath("recettes.mmf");
    // The file has to exist, since OpenFiles accepts existing files only; its content is never
    // read.
    QFile f(existing);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    seams::QtFileDialog dialogs;

    Answer([&](QFileDialog* d) {
      d->selectNameFilter("CSV (*.csv)");
      d->selectFile(dir.filePath("notes"));
      QMetaObject::invokeMethod(d, "accept");  // protected, but a slot
    });
    QCOMPARE(dialogs.SaveFileName("Exporter vos notes", dir.filePath("mes-notes.json"),
                                  "JSON-LD (*.json);;CSV (*.csv)"),
             dir.filePath("notes.csv"));

    Answer([&](QFileDialog* d) {
      auto* encoding = d->findChild<QComboBox*>("encodage");
      QVERIFY(encoding);
      encoding->setCurrentText("CP850");
      d->selectFile(existing);
      QMetaObject::invokeMethod(d, "accept");  // protected, but a slot
    });
    seams::FileDialog::Choice choice = dialogs.OpenFiles("Importer des recettes", "Tous (*)");
    QCOMPARE(choice.files, QStringList{existing});
    QCOMPARE(choice.encoding, QString("CP850"));

    Answer([](QFileDialog* d) { d->reject(); });
    choice = dialogs.OpenFiles("Importer des recettes", "Tous (*)");
    QVERIFY(choice.files.isEmpty());
  }

 private:
  // Runs `answer` on the file dialog once it is shown.
  static void Answer(std::function<void(QFileDialog*)> answer) {
    // The timer fires in the event loop that the modal dialog runs, and tries again every 20 ms
    // until a file dialog is active. It stops before answering so that one dialog gets one answer.
    // It is freed with deleteLater because the running lambda belongs to its connection.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
      if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        timer->stop();
        timer->deleteLater();
        answer(d);
      }
    });
    timer->start(20);
  }
};

// QTEST_MAIN creates the application object the dialogs need. The .moc file is included because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(SeamsTest)
#include "seams_test.moc"
