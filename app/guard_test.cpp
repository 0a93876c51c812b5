#include "app/guard.h"

#include <QPushButton>
#include <QSpinBox>
#include <QtTest>
#include <stdexcept>

#include "app/seams.h"

// A handler that throws through a signal: the error report shows the message,
// the emitter and the handlers after it carry on.
class GuardTest : public QObject {
  Q_OBJECT

 private slots:
  void escapedExceptionsGoToTheErrorReport() {
    auto* report = new seams::RecordingErrorReport;
    seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(report));
    QPushButton button;
    int after = 0;
    connect(&button, &QPushButton::clicked, this,
            Guarded([] { throw std::runtime_error("Record locked."); }));
    connect(&button, &QPushButton::clicked, this, Guarded([&after] { ++after; }));
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(report->shown, (QStringList{"Record locked.", "Record locked."}));
    QCOMPARE(after, 2);

    // The signal's arguments reach a handler that takes them.
    QSpinBox spin;
    int seen = 0;
    connect(&spin, &QSpinBox::valueChanged, this, Guarded([&seen](int v) { seen = v; }));
    spin.setValue(7);
    QCOMPARE(seen, 7);
    seams::SetErrorReport(nullptr);
  }
};

QTEST_MAIN(GuardTest)
#include "guard_test.moc"
