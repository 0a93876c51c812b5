// The "Recherche Avancée" tab: the ingredient list, the fridge list and the
// fridge search.
//
// The fridge list holds the chosen ingredients in rows 0 to n-1 and always ends
// with one empty row; row 0 is the base ingredient. Column 1 (hidden) of both
// lists is the ingredient's number list from the cross-reference file.
//
// The fridge search lists the base recipes whose numbers the base ingredient's
// number list holds, each with the count of the other ingredients that its text
// mentions, by the cross-reference file's own rule (whole words, case, accents
// and plurals ignored: textfold::IngredientPattern). Rows are ranked
// by that count, highest first; equal counts keep the number list's order.
// Numbers that the base table does not hold are left out.
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <charconv>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/guard.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "db/db_numtext.h"
#include "db/db_str.h"
#include "db/db_util.h"
#include "recipes/listecroisee.h"
#include "recipes/textfold.h"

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

// The numbers of a number list, in order: the text before each ';', and a last
// number not followed by ';'. A lone ';' left at the end (an empty last entry)
// gives no number.
std::vector<std::string> SplitNumbers(std::string_view list) {
  std::vector<std::string> numbers;
  while (!list.empty() && list != ";") {
    const size_t semicolon = list.find(';');
    numbers.emplace_back(list.substr(0, semicolon));
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return numbers;
}

// A recipe number as a 32-bit decimal integer.
int32_t ToNumber(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end)
    throw std::invalid_argument(db::Format(db::str::kInvalidInteger, text.c_str()));
  return value;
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
  listefrigo->SetCell(1, 0, listeingredients->Cell(1, from));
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

void TForm1::rechercherchefrigoClick() {
  if (listefrigo->Cell(0, 0).isEmpty()) return;
  StringGrid* grid = grilleresultat;
  grid->SetDataRows({});
  grid->SetCell(0, 0, QStringLiteral("0 Recette trouvée"));
  resultatavanceebase->setText(FrigoCount(0, "dans la base"));
  resultatavanceemoi->setText(FrigoCount(0, "dans votre base"));

  // The other ingredients, each folded once.
  std::vector<textfold::IngredientPattern> others;
  for (int j = 1; !listefrigo->Cell(0, j).isEmpty(); ++j)
    others.emplace_back(listefrigo->Cell(0, j).toStdString());
  textfold::FoldedText recipe;
  std::string recipe_text;  // one buffer for every candidate's memo

  struct Found {
    int matches;
    QStringList cells;  // the row as shown
  };
  std::vector<Found> found;
  const auto show = [grid, &found] {
    std::vector<QStringList> rows;
    rows.reserve(found.size());
    for (const Found& f : found) rows.push_back(f.cells);
    grid->SetDataRows(rows);
  };
  try {
    Dbf1.First();
    HeldViews held(Dbf1);
    db::Field& num = Dbf1.FieldByName("NUM");
    db::Field& title = Dbf1.FieldByName("TITREMIN");
    db::Field& text = Dbf1.FieldByName("RECETTE");
    for (const std::string& number : SplitNumbers(listefrigo->Cell(1, 0).toStdString())) {
      const int32_t value = ToNumber(number);
      if (!Dbf1.Locate("NUM", db::Value(int64_t(value)), {db::loCaseInsensitive, db::loPartialKey}))
        continue;
      recipe.Assign(text.AsStringView(&recipe_text));
      int matches = 0;
      for (const textfold::IngredientPattern& other : others)
        matches += other.FoundIn(recipe) ? 1 : 0;
      const QString count = QString::fromStdString(db::IntText(matches));
      found.push_back({matches,
                       {count + " " + QString::fromStdString(title.AsString()),
                        QString::fromStdString(num.AsString()), count}});
    }
  } catch (...) {
    show();  // the rows found before the error, in the number list's order
    throw;
  }
  // Highest count first; equal counts keep the number list's order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.matches > b.matches; });
  show();
  const int n = int(found.size());
  grid->SetCell(0, 0,
                QString::fromStdString(db::IntText(n)) + QStringLiteral(" Recettes trouvées"));
  resultatavanceebase->setText(FrigoCount(n, "dans la base"));
}
