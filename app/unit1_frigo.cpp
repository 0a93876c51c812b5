// The "Recherche Avancée" tab: the ingredient list, the fridge list and the
// fridge search.
//
// The fridge list holds the chosen ingredients in rows 0 to n-1 and always ends
// with one empty row; row 0 is the base ingredient. Column 1 (hidden) of both
// lists is the ingredient's number list from the cross-reference file.
//
// The fridge search (recipes/frigo.h) ranks the base recipes by the chosen
// ingredients; the handler shows its hits in grilleresultat.
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "app/guard.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "db/db_numtext.h"
#include "recipes/frigo.h"

namespace {

// Passes the events of `target` to `handler` first; the handler returns true
// for an event it has consumed.
class EventHandler : public QObject {
 public:
  EventHandler(QWidget* target, std::function<bool(QEvent*)> handler)
      : QObject(target), handler_(std::move(handler)) {
    target->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    return handler_(event) || QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool(QEvent*)> handler_;
};

bool IsEnterKey(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

int CurrentRowOrFirst(const StringGrid* grid) {
  return std::max(grid->Row(), 0);
}

QString FrigoCount(int n, const char* where) {
  return QString::fromStdString(db::IntText(n)) + QStringLiteral("\nRecettes trouvées\n") +
         QString::fromUtf8(where);
}

}  // namespace

void TForm1::ConnectIngredientHandlers() {
  connect(listeingredients, &StringGrid::cellClicked, this,
          Guarded([this] { listeingredientsClick(); }));
  new EventHandler(listeingredients, [this](QEvent* event) {
    if (event->type() == QEvent::FocusIn) listeingredientsClick();
    if (!IsEnterKey(event)) return false;
    ajouteringredientboutonClick();  // Enter adds, as a double click does
    return true;
  });
  connect(listefrigo, &StringGrid::cellClicked, this, Guarded([this] { listefrigoClick(); }));
  new EventHandler(listefrigo, [this](QEvent* event) {
    if (event->type() == QEvent::FocusIn) listefrigoClick();
    return false;
  });
  connect(ajouteringredientbouton, &QPushButton::clicked, this,
          Guarded([this] { ajouteringredientboutonClick(); }));
  connect(listeingredients, &StringGrid::cellDoubleClicked, this,
          Guarded([this] { listeingredientsDblClick(); }));
  connect(retireringredientbouton, &QPushButton::clicked, this,
          Guarded([this] { retireringredientboutonClick(); }));
  connect(listefrigo, &StringGrid::cellDoubleClicked, this,
          Guarded([this] { listefrigoDblClick(); }));
  connect(montebouton, &QToolButton::clicked, this, Guarded([this] { monteboutonClick(); }));
  connect(descentbouton, &QToolButton::clicked, this, Guarded([this] { descentboutonClick(); }));
  connect(rechercherchefrigo, &QPushButton::clicked, this,
          Guarded([this] { rechercherchefrigoClick(); }));
}

void TForm1::listeingredientsClick() {
  listeingredients->setFocus();
  ajouteringredientbouton->setEnabled(true);
  retireringredientbouton->setEnabled(false);
}

void TForm1::listefrigoClick() {
  listefrigo->setFocus();
  ajouteringredientbouton->setEnabled(false);
  retireringredientbouton->setEnabled(true);
}

void TForm1::ajouteringredientboutonClick() {
  if (listeingredients->RowCount() == 0) return;
  const int from = CurrentRowOrFirst(listeingredients);
  const int current = listefrigo->Row();
  listefrigo->InsertRow(0);
  listefrigo->SetCell(0, 0, listeingredients->Cell(0, from));
  // The number list stays a key into the cross-reference held by the window.
  listefrigo->CopyCell(1, 0, *listeingredients, 1, from);
  if (current >= 0) listefrigo->SetRow(current);  // the current row keeps its number
}

void TForm1::retireringredientboutonClick() {
  const int row = CurrentRowOrFirst(listefrigo);
  if (listefrigo->RowCount() > 1 && !listefrigo->Cell(0, row).isEmpty()) listefrigo->DeleteRow(row);
}

void TForm1::monteboutonClick() {
  const int row = CurrentRowOrFirst(listefrigo);
  if (listefrigo->Cell(0, row).isEmpty() || row < 1) return;
  listefrigo->ExchangeRows(row, row - 1);
  listefrigo->SetRow(row - 1);
}

void TForm1::descentboutonClick() {
  const int row = CurrentRowOrFirst(listefrigo);
  if (listefrigo->Cell(0, row).isEmpty() || row >= listefrigo->RowCount() - 2) return;
  listefrigo->ExchangeRows(row, row + 1);
  listefrigo->SetRow(row + 1);
}

// The base ingredient's number list: read where it is held, or the text the
// cell was given.
std::string TForm1::FridgeBaseNumbers() const {
  const int line = listefrigo->CellKey(1, 0);
  return line >= 0 ? ingredients_.Numbers(size_t(line)) : listefrigo->Cell(1, 0).toStdString();
}

void TForm1::rechercherchefrigoClick() {
  if (listefrigo->Cell(0, 0).isEmpty()) return;
  StringGrid* grid = grilleresultat;
  grid->SetDataRows({});
  grid->SetCell(0, 0, QStringLiteral("0 Recette trouvée"));
  resultatavanceebase->setText(FrigoCount(0, "dans la base"));
  resultatavanceemoi->setText(FrigoCount(0, "dans votre base"));

  std::vector<std::string> others;
  for (int j = 1; !listefrigo->Cell(0, j).isEmpty(); ++j)
    others.push_back(listefrigo->Cell(0, j).toStdString());
  std::vector<recipes::FridgeHit> found;
  const auto show = [grid, &found] {
    std::vector<QStringList> rows;
    rows.reserve(found.size());
    for (const recipes::FridgeHit& f : found) {
      const QString count = QString::number(f.matches);
      rows.push_back(
          {count + " " + QString::fromStdString(f.title), QString::fromStdString(f.number), count});
    }
    grid->SetDataRows(rows);
  };
  try {
    Dbf1.First();
    HeldViews held(Dbf1);
    recipes::RankFridge(Dbf1, FridgeBaseNumbers(), others, found);
  } catch (...) {
    show();  // the rows found before the error, in the number list's order
    throw;
  }
  show();
  const int n = int(found.size());
  grid->SetCell(0, 0,
                QString::fromStdString(db::IntText(n)) + QStringLiteral(" Recettes trouvées"));
  resultatavanceebase->setText(FrigoCount(n, "dans la base"));
  // The best result is selected and shown, not the last candidate looked up.
  if (n > 0) {
    grid->SetRow(1);
    Dbf1.Locate("NUM", db::Value(grid->Cell(1, 1).toStdString()),
                {db::loCaseInsensitive, db::loPartialKey});
  }
}
