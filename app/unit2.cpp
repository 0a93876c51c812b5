/*
 * Builds the about dialog in its constructor: a banner on top, three tabs of read-only text in the
 * middle, and a strip with the version and the close button below. The description is compiled in,
 * while both licence texts are read from Qt resources. Nothing here changes the texts afterwards;
 * the button just ends the modal loop.
 */
#include "app/unit2.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/guard.h"

namespace {

// The bytes are decoded as UTF-8, so a resource must be stored in that encoding. One that cannot
// be opened gives a null string: its tab still appears, with an empty memo and no error.
QString ResourceText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

// A tab holding one read-only memo with a vertical scroll bar.
QWidget* MemoTab(QTabWidget* tabs, const QString& caption, const QString& text,
                 QPlainTextEdit** memo) {
  // Qt parents own the page, its layout and the memo, so the pointer handed back through `memo`
  // must not be deleted by the caller.
  auto* tab = new QWidget(tabs);
  auto* layout = new QVBoxLayout(tab);
  layout->setContentsMargins(0, 0, 0, 0);
  *memo = new QPlainTextEdit(tab);
  (*memo)->setReadOnly(true);
  (*memo)->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  (*memo)->setPlainText(text);
  layout->addWidget(*memo);
  tabs->addTab(tab, caption);
  return tab;
}

}  // namespace

// Blank lines and edge spaces count: unit2_test.cpp compares this text line by line, so a change
// here needs the same change there.
QString Tapropos::AboutText() {
  return QStringLiteral(
      "Mijotin2 et la version amélioré de Mijotin.\n"
      "\n"
      "Avec Mijotin2 vous avez accés à une base de plus de 10 000 recettes\n"
      "sans photos et pour certaines doublées ou triplées selon les goûts.\n"
      "La diffusion de cette base m'a été donné il y a plus de 15 ans par\n"
      "l'auteur pour la version Linux.\n"
      "\n"
      "J'y ai ajouté la possibilité de commenter et noter ces recettes ce qui \n"
      "vous permet de les modifier sans toucher l'originale.\n"
      "\n"
      "Mais aussi une recherche type \"Frigo\" depuis une liste d'ingrédients.\n"
      "\n"
      "\n"
      "Vous pouvez avoir votre propre base de recette, il manque juste\n"
      " la recherche \"frigo\" qui n'est pas encore opérationnelle.\n"
      "\n"
      "\n"
      "\n"
      "Voilà j'espère avoir fait assez simple et efficace.");
}

Tapropos::Tapropos(QWidget* parent) : QDialog(parent) {
  setObjectName("apropos");
  setWindowTitle(QStringLiteral("A propos de Mijotin2"));
  resize(500, 500);

  Panel1 = new QWidget(this);
  Panel1->setFixedHeight(66);
  Image1 = new QLabel(Panel1);
  Image1->setPixmap(QPixmap(QStringLiteral(":/resources/banner.png")));
  // Panel1 has no layout, so the banner is placed by hand: 384 by 64 at (64, 1) ends at x 448 and
  // y 65, inside a panel 66 high.
  Image1->setGeometry(64, 1, 384, 64);

  PageControl1 = new QTabWidget(this);
  // The order of these calls fixes the tab indexes 0, 1 and 2; the memo numbers do not follow it.
  TabSheet1 = MemoTab(PageControl1, QStringLiteral("A propos de Mijotin"), AboutText(), &Memo3);
  TabSheet2 = MemoTab(PageControl1, QStringLiteral("Licence (français)"),
                      ResourceText(QStringLiteral(":/resources/gpl-2-fr.txt")), &Memo1);
  TabSheet3 = MemoTab(PageControl1, QStringLiteral("Licence (anglais)"),
                      ResourceText(QStringLiteral(":/licences/GPL-2")), &Memo2);
  PageControl1->setCurrentIndex(0);

  Panel2 = new QWidget(this);
  Panel2->setFixedHeight(50);
  auto* bottom = new QHBoxLayout(Panel2);
  Label1 = new QLabel(QStringLiteral("Version 0.50 -- juillet 2015"), Panel2);
  Button1 = new QPushButton(QStringLiteral("Fermer"), Panel2);
  Button1->setFixedSize(75, 25);
  bottom->addWidget(Label1);
  bottom->addStretch();
  bottom->addWidget(Button1);
  connect(Button1, &QPushButton::clicked, this, Guarded([this] { Button1Click(); }));

  auto* layout = new QVBoxLayout(this);
  // With no margins or spacing and both panels fixed in height, the tabs get the rest: 500 - 66 -
  // 50 = 384 pixels at the initial size.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(PageControl1);
  layout->addWidget(Panel2);
}

// accept() hides the dialog and makes exec() return without destroying it, so it can be shown
// again.
void Tapropos::Button1Click() {
  accept();
}
