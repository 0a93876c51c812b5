#include "app/seams.h"

#include <QPrinter>
#include <QtTest>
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
    seams::errorReport().Show(std::runtime_error("Open: file not found: \"/tmp/é.dbf\"."));
    QCOMPARE(box->shown, QStringList{"Recette enregistrée"});
    QCOMPARE(report->shown, QStringList{"Open: file not found: \"/tmp/é.dbf\"."});

    box->answers = {true};
    QVERIFY(seams::messageBox().Ask("Supprimer ?"));
    QVERIFY(!seams::messageBox().Ask("Encore ?"));  // no answer left: "Non"
    QCOMPARE(box->asked, (QStringList{"Supprimer ?", "Encore ?"}));
  }

  void printDialogConfiguresPdfOutputOnlyWhenAccepted() {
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
};

QTEST_MAIN(SeamsTest)
#include "seams_test.moc"
