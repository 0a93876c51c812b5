/*
 * Tests the about dialog through its public widgets: the exact wording, the licence texts loaded
 * from resources, the read-only memos, and two modal showings of one dialog. The modal test goes
 * through ExecWith, which queues the user's action before entering exec(), since nothing after
 * exec() runs until the dialog closes.
 */
#include "app/unit2.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>
#include <functional>

namespace {

// Shows `dialog` modally and runs `action` inside its modal loop. Returns
// whether the action closed it (if not, it is closed afterwards).
bool ExecWith(QDialog& dialog, const std::function<void()>& action) {
  bool closed = false;
  // A zero timer fires once an event loop runs, so the action starts inside exec(), while the
  // locals captured by reference are still alive.
  QTimer::singleShot(0, &dialog, [&] {
    action();
    // Read before reject(), which hides the dialog too and would make every action look as if it
    // had closed it.
    closed = !dialog.isVisible();
    // Without this, a dialog the action left open would keep exec() from returning and hang the
    // test.
    if (!closed) dialog.reject();
  });
  dialog.exec();
  return closed;
}

}  // namespace

// Each slot builds its own dialog, so a tab selected in one test has no effect on the next.
class AproposTest : public QObject {
  Q_OBJECT

 private slots:
  void texts() {
    Tapropos apropos;
    QCOMPARE(apropos.windowTitle(), QString("A propos de Mijotin2"));
    QCOMPARE(apropos.Label1->text(), QString("Version 0.50 -- juillet 2015"));
    QCOMPARE(apropos.Button1->text(), QString("Fermer"));
    // Also shows that the banner resource was found: a pixmap that fails to load is null and
    // measures 0 by 0.
    QCOMPARE(apropos.Image1->pixmap().size(), QSize(384, 64));
    QCOMPARE(apropos.PageControl1->count(), 3);
    QCOMPARE(apropos.PageControl1->tabText(0), QString("A propos de Mijotin"));
    QCOMPARE(apropos.PageControl1->currentIndex(), 0);

    const QStringList about{
        "Mijotin2 et la version amélioré de Mijotin.",
        "",
        "Avec Mijotin2 vous avez accés à une base de plus de 10 000 recettes",
        "sans photos et pour certaines doublées ou triplées selon les goûts.",
        "La diffusion de cette base m'a été donné il y a plus de 15 ans par",
        "l'auteur pour la version Linux.",
        "",
        "J'y ai ajouté la possibilité de commenter et noter ces recettes ce qui ",
        "vous permet de les modifier sans toucher l'originale.",
        "",
        "Mais aussi une recherche type \"Frigo\" depuis une liste d'ingrédients.",
        "",
        "",
        "Vous pouvez avoir votre propre base de recette, il manque juste",
        " la recherche \"frigo\" qui n'est pas encore opérationnelle.",
        "",
        "",
        "",
        "Voilà j'espère avoir fait assez simple et efficace."};
    // Splitting on each line break keeps the empty lines as empty entries, so a missing or extra
    // blank line fails as well.
    QCOMPARE(apropos.Memo3->toPlainText().split('\n'), about);
  }

  void licenceTabs() {
    Tapropos apropos;
    // simplified() turns each run of spaces and line breaks into one space, so a phrase is found
    // even where the licence wraps in the middle of it. A resource that failed to load leaves the
    // memo empty and fails the first check.
    const QString french = apropos.Memo1->toPlainText().simplified();
    QVERIFY(french.contains("LICENCE PUBLIQUE GÉNÉRALE GNU"));
    QVERIFY(french.contains("Version 2, juin 1991"));
    QVERIFY(french.contains("traduction non officielle"));
    QVERIFY(french.contains("seule la version anglaise"));
    QVERIFY(french.contains("FIN DES TERMES ET CONDITIONS"));
    const QString english = apropos.Memo2->toPlainText().simplified();
    QVERIFY(english.contains("GNU GENERAL PUBLIC LICENSE"));
    QVERIFY(english.contains("Version 2, June 1991"));
    QVERIFY(english.contains("END OF TERMS AND CONDITIONS"));
    QVERIFY(apropos.PageControl1->tabText(1) != apropos.PageControl1->tabText(2));
  }

  void memosScrollAndCannotBeEdited() {
    Tapropos apropos;
    apropos.show();
    for (QPlainTextEdit* memo : {apropos.Memo3, apropos.Memo1, apropos.Memo2}) {
      QVERIFY(memo->isReadOnly());
      QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    // The memo must be on the current tab to be laid out at its real size; the scroll range may
    // settle only after some events, hence the retrying check below.
    apropos.PageControl1->setCurrentIndex(1);
    QTRY_VERIFY(apropos.Memo1->verticalScrollBar()->maximum() > 0);
    const QString before = apropos.Memo1->toPlainText();
    apropos.Memo1->setFocus();
    // Typing, Delete and Backspace try both inserting and removing text.
    QTest::keyClicks(apropos.Memo1, "abc");
    QTest::keyClick(apropos.Memo1, Qt::Key_Delete);
    QTest::keyClick(apropos.Memo1, Qt::Key_Backspace);
    QCOMPARE(apropos.Memo1->toPlainText(), before);
  }

  void shownTwiceKeepsTextsAndTab() {
    Tapropos apropos;
    const QString about = apropos.Memo3->toPlainText();
    // The first showing ends through the button with tab 2 selected, which the second showing must
    // find again.
    QVERIFY(ExecWith(apropos, [&] {
      apropos.PageControl1->setCurrentIndex(2);
      QTest::mouseClick(apropos.Button1, Qt::LeftButton);
    }));

    // Shown again, then closed by the window manager's close control.
    int tab = -1;
    QVERIFY(ExecWith(apropos, [&] {
      // Read inside the second modal loop, before close(), to see the tab as the user would on
      // reopening.
      tab = apropos.PageControl1->currentIndex();
      apropos.close();
    }));
    // The starting value -1 is no tab index, so this fails if the action never stored one.
    QCOMPARE(tab, 2);
    QCOMPARE(apropos.Memo3->toPlainText(), about);
  }
};

// Supplies main() with a QApplication, which must exist before a slot creates widgets.
QTEST_MAIN(AproposTest)
#include "unit2_test.moc"
