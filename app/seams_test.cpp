#include "app/seams.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPrinter>
#include <QTimer>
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

  // The Qt boxes as shown: the error report with a warning icon, the question
  // with its keyboard letters, a long text without spaces wrapped in the box.
  void qtBoxes() {
    struct Seen {
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      QStringList buttons;
      int label_lines = 0;
      int label_width = 0;
    };
    const auto shown = [](auto show) {
      Seen seen;
      QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        seen.label_width = label->width();
        seen.label_lines = label->height() / label->fontMetrics().lineSpacing();
        box->reject();
      });
      show();
      return seen;
    };
    const QString long_text = QStringLiteral("pas de ") + QString(300, QLatin1Char('X')) +
                              QStringLiteral(" dans la base");
    seams::QtErrorReport report;
    const Seen error = shown([&] { report.Show(long_text); });
    QCOMPARE(error.icon, QMessageBox::Warning);
    QVERIFY2(error.label_lines >= 3, qPrintable(QString::number(error.label_lines)));
    QVERIFY(error.label_width < 800);
    seams::QtMessageBox box;
    const Seen message = shown([&] { box.Show(long_text); });
    QCOMPARE(message.icon, QMessageBox::Information);
    QVERIFY(message.label_lines >= 3);
    const Seen question = shown([&] { QVERIFY(!box.Ask(QStringLiteral("Supprimer ?"))); });
    QCOMPARE(question.icon, QMessageBox::Question);
    QVERIFY(question.buttons.contains(QStringLiteral("&Oui")));
    QVERIFY(question.buttons.contains(QStringLiteral("&Non")));
    QCOMPARE(seams::Wrappable(QStringLiteral("a b")), QStringLiteral("a b"));
    QCOMPARE(seams::Wrappable(long_text).remove(QChar(0x200B)), long_text);
  }
};

QTEST_MAIN(SeamsTest)
#include "seams_test.moc"
