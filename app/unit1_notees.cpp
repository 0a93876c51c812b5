// The tab "Mes recettes notées": every recipe of the collection that the user
// rated or commented, most stars first, then by title, with its stars and
// the start of its comment (recipes/notees.h). It is refilled at start-up and
// after every store of a note. A click or an arrow shows the recipe under the
// list, as a hit does; Enter shows it on the base tab with its note.
#include <QHeaderView>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "recipes/notees.h"

namespace {

// Columns of listenotees: the title and the number where the hit grids have
// them (so a row shows as a hit does), then the stars and the comment.
enum Column { kTitle = 0, kNumber = 1, kStars = 2, kComment = 3 };

}  // namespace

QWidget* TForm1::BuildRatedTab() {
  // Four tabs fit the window's width without scroll buttons, which would
  // stand in the focus chain after the tab bar.
  PageControl1->setUsesScrollButtons(false);
  TabSheet3 = new QWidget(PageControl1);
  TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
  auto* column = new QVBoxLayout(TabSheet3);
  listenotees = new StringGrid(4, 2, true, TabSheet3);
  listenotees->setObjectName(QStringLiteral("listenotees"));
  listenotees->SetCell(kTitle, 0, QStringLiteral("Recette"));
  listenotees->SetCell(kNumber, 0, QStringLiteral("numero"));
  listenotees->SetCell(kStars, 0, QStringLiteral("Note"));
  listenotees->SetCell(kComment, 0, QStringLiteral("Commentaire"));
  listenotees->setColumnHidden(kNumber, true);
  listenotees->setSelectionBehavior(QAbstractItemView::SelectRows);
  listenotees->setSelectionMode(QAbstractItemView::SingleSelection);
  QHeaderView* header = listenotees->horizontalHeader();
  header->moveSection(header->visualIndex(kStars), 0);
  header->setSectionResizeMode(kStars, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(kTitle, QHeaderView::Interactive);
  header->setStretchLastSection(true);
  listenotees->SetColWidth(kTitle, 260);
  auto* list_label = new QLabel(QStringLiteral("Les &recettes que vous avez notées :"), TabSheet3);
  list_label->setBuddy(listenotees);
  listenotees->setAccessibleName(QStringLiteral("Les recettes que vous avez notées"));
  column->addWidget(list_label);
  column->addWidget(listenotees, 2);
  memonotee = new DBMemo(TabSheet3);
  memonotee->setObjectName(QStringLiteral("memonotee"));
  memonotee->setTabChangesFocus(true);
  memonotee->SetDataField("RECETTE");  // bound while its tab is shown (ShowSearchOptions)
  auto* memo_label = new QLabel(QStringLiteral("Rec&ette :"), TabSheet3);
  memo_label->setBuddy(memonotee);
  memonotee->setAccessibleName(QStringLiteral("Recette notée"));
  column->addWidget(memo_label);
  column->addWidget(memonotee, 3);
  return TabSheet3;
}

void TForm1::affichenotees() {
  HeldViews notes(basecom);
  HeldViews base(Dbf1);
  std::vector<QStringList> rows;
  for (const notees::Rated& r : notees::RatedRecipes(basecom, Dbf1)) {
    QStringList row(4);
    row[kTitle] = QString::fromStdString(r.title);
    row[kNumber] = QString::fromStdString(r.numero);
    row[kStars] = QString(r.stars, QLatin1Char('*'));
    row[kComment] = QString::fromStdString(r.comment);
    rows.push_back(row);
  }
  listenotees->SetDataRows(rows);
  listenotees->SetCell(kTitle, 0,
                       rows.empty()
                           ? QStringLiteral("Aucune recette notée")
                           : QString::number(rows.size()) + QStringLiteral(" Recettes notées"));
}

void TForm1::listenoteesClick() {
  ShowHit(listenotees, PageControl1->indexOf(TabSheet3), Dbf1);
}

void TForm1::listenoteesEnter() {
  const int row = listenotees->Row();
  if (row < 1 || listenotees->Cell(kTitle, row).isEmpty()) return;
  listenoteesClick();
  PageControl1->setCurrentWidget(page1);
  memokerlam->setFocus();
}
