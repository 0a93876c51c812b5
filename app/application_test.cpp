// Qt's own texts in French whatever the locale: the test runs once under
// LANG=C and once under LANG=fr_FR.UTF-8 (app/CMakeLists.txt).
#include "app/application.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <memory>

class ApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before the other slots; if it fails, QtTest skips them, as their texts would still be
  // English.
  void initTestCase() { QVERIFY(Application::LoadQtTranslations(qApp)); }

  void messageBoxButtons() {
    QMessageBox box(QMessageBox::Question, "Mijotin2", "?",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Button texts carry the mnemonic mark, so "&Oui" is compared as "Oui".
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove('&'), QString("Oui"));
    QCOMPARE(box.button(QMessageBox::No)->text().remove('&'), QString("Non"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text().remove('&'), QString("Annuler"));
  }

  void textBoxContextMenu() {
    QLineEdit edit("tarte");
    // The caller owns this menu: the line edit only builds it, so the unique_ptr deletes it.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    // An action's text may hold its shortcut after a tab: "&Copier", a tab and "Ctrl+C" give
    // "Copier".
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) texts << action->text().remove('&').section('\t', 0, 0);
    QVERIFY2(texts.contains("Copier"), qPrintable(texts.join(", ")));
    QVERIFY2(texts.contains("Tout sélectionner"), qPrintable(texts.join(", ")));
  }
};

QTEST_MAIN(ApplicationTest)
#include "application_test.moc"
