// The search modes and the categories of the left pane: the title search or
// the search of every word in the recipes' titles and texts, and the
// category chooser of the base tab, which lists a category and limits the
// base tab's searches to it. What they find comes from recipes/ (collection,
// fulltext, wordindex); the handlers move text between it and the widgets.
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "recipes/fulltext.h"

namespace {

// Runs a handler when Enter is pressed in the watched control.
class EnterKey : public QObject {
 public:
  EnterKey(QWidget* target, std::function<void()> handler)
      : QObject(target), handler_(std::move(handler)) {
    target->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        handler_();
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> handler_;
};

// Lists the recipes found in a hit grid; returns their count.
int ListFound(StringGrid* grid, const std::vector<fulltext::Found>& found) {
  std::vector<QStringList> rows;
  rows.reserve(found.size());
  for (const fulltext::Found& f : found)
    rows.push_back({QString::fromStdString(f.title), QString::fromStdString(f.number)});
  grid->SetDataRows(rows);
  return int(rows.size());
}

}  // namespace

QWidget* TForm1::BuildSearchOptions(QWidget* parent) {
  auto* options = new QWidget(parent);
  options->setObjectName(QStringLiteral("optionsrecherche"));
  auto* column = new QVBoxLayout(options);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* modes = new QHBoxLayout();
  modetitre = new QRadioButton(QStringLiteral("&Titre"), options);
  modetitre->setObjectName(QStringLiteral("modetitre"));
  modetitre->setChecked(true);
  modetexte = new QRadioButton(QStringLiteral("Te&xte de la recette"), options);
  modetexte->setObjectName(QStringLiteral("modetexte"));
  modetitre->setAccessibleDescription(QStringLiteral("Chercher dans le titre"));
  modetexte->setAccessibleDescription(
      QStringLiteral("Chercher chaque mot dans le titre et le texte des recettes"));
  modes->addWidget(modetitre);
  modes->addWidget(modetexte);
  modes->addStretch(1);
  column->addLayout(modes);
  auto* category_row = new QHBoxLayout();
  Label11 = new QLabel(QStringLiteral("Caté&gorie :"), options);
  Label11->setObjectName(QStringLiteral("Label11"));
  categorierecherche = new QComboBox(options);
  categorierecherche->setObjectName(QStringLiteral("categorierecherche"));
  categorierecherche->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  categorierecherche->setMinimumContentsLength(8);
  categorierecherche->addItem(QStringLiteral("Toutes les catégories"));
  Label11->setBuddy(categorierecherche);
  category_row->addWidget(Label11);
  category_row->addWidget(categorierecherche, 1);
  column->addLayout(category_row);
  return options;
}

// Tab leaves the list of rated recipes rather than walk its cells.
void TForm1::SetSearchKeyboard() {
  listenotees->setTabKeyNavigation(false);
}

void TForm1::ConnectSearchHandlers() {
  connect(categorierecherche, &QComboBox::activated, this, Guarded([this] { categorieChoisie(); }));
  for (QRadioButton* mode : {modetitre, modetexte}) {
    new EnterKey(mode, Guarded([this] { chercherecette(); }));
    mode->setToolTip(mode->accessibleDescription());
  }
  connect(listenotees, &StringGrid::cellClicked, this, Guarded([this] { listenoteesClick(); }));
  connect(listenotees, &StringGrid::RowChangedByKey, this, Guarded([this] { listenoteesClick(); }));
  new EnterKey(listenotees, Guarded([this] { listenoteesEnter(); }));
}

// Which of the search options the active tab offers: both modes on the base
// and personal tabs, the categories on the base tab only; none where the
// search edit is hidden.
void TForm1::ShowSearchOptions() {
  const int tab = PageControl1->currentIndex();
  const bool searching = tab == 0 || tab == 1;
  for (QWidget* w : std::initializer_list<QWidget*>{modetitre, modetexte}) w->setVisible(searching);
  Label11->setVisible(tab == 0);
  categorierecherche->setVisible(tab == 0);
  // The rated recipe's text follows the base table only where it is seen: a
  // hidden memo would read and lay out every recipe shown.
  memonotee->SetDataSource(PageControl1->currentWidget() == TabSheet3 ? &Datasource1 : nullptr);
  if (PageControl1->currentWidget() == TabSheet3) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             grilleresultat, grilleresultat2, dblisterecette, rechercheedit, lancerchbouton})
      w->hide();
  }
}

// The chooser's items: every category with its recipe count, found once.
void TForm1::LoadCategories() {
  categories_.clear();
  if (basetrouvee) {
    HeldViews base(Dbf1);
    categories_ = collection::Categories(Dbf1);
  }
  categorierecherche->clear();
  categorierecherche->addItem(QStringLiteral("Toutes les catégories"));
  for (const collection::Category& c : categories_)
    categorierecherche->addItem(QString::fromStdString(c.name) + QStringLiteral(" (") +
                                QString::number(c.count) + QStringLiteral(")"));
  categorierecherche->setEnabled(basetrouvee);
}

std::string TForm1::ChosenCategory() const {
  const int i = categorierecherche->currentIndex();
  return i > 0 && size_t(i) <= categories_.size() ? categories_[size_t(i - 1)].key : std::string();
}

// Lists every recipe of the chosen category in title order, in the base
// tab's hit grid; the first becomes current. The focus stays in the chooser,
// so that the arrows go on through the categories.
void TForm1::categorieChoisie() {
  const std::string category = ChosenCategory();
  if (PageControl1->currentIndex() != 0 || !basetrouvee || category.empty()) return;
  HeldViews notes(basecom);
  HeldViews base(Dbf1);
  ResetHits(grilleresultat);
  std::vector<fulltext::Found> rows;
  for (collection::Listed& l : collection::CategoryListing(Dbf1, category))
    rows.push_back({std::move(l.title), std::move(l.number)});
  const int k = ListFound(grilleresultat, rows);
  ShowFirstHit(grilleresultat, Dbf1, k,
               QStringLiteral("pas de ") + categorierecherche->currentText() +
                   QStringLiteral(" dans la base"),
               false);
}

// The collection's word index, beside it; a missing or refused one is said
// once, and the search then reads every text.
void TForm1::OpenWordIndex() {
  if (motsindex_tried_) return;
  motsindex_tried_ = true;
  std::string refusal;
  motsindex_ =
      wordindex::WordIndex::TryOpen(Dbf1.FilePath() + wordindex::kFileName, Dbf1, &refusal);
  if (!motsindex_) {
    seams::messageBox().Show(
        QStringLiteral("L'index des mots de la collection est absent ou endommagé : la recherche "
                       "dans le texte des recettes lit toutes les recettes, plus lentement.\n") +
        QString::fromStdString(refusal));
  }
}

void TForm1::cherchetexte() {
  HeldViews notes(basecom);
  const QString text = rechercheedit->text().trimmed();
  const fulltext::Query query(text.toStdString());
  const QString no_hit = QStringLiteral("pas de ") + text + QStringLiteral(" dans la base");
  const int tab = PageControl1->currentIndex();

  if (tab == 0 && basetrouvee) {
    OpenWordIndex();
    HeldViews base(Dbf1);
    ResetHits(grilleresultat);
    const int k = ListFound(grilleresultat, wordindex::SearchCollection(Dbf1, motsindex_.get(),
                                                                        query, ChosenCategory()));
    ShowFirstHit(grilleresultat, Dbf1, k, no_hit);
  }

  if (tab == 1) {
    ResetHits(grilleresultat2);
    int k = 0;
    if (baseperso.Active()) {
      HeldViews personal(baseperso);
      k = ListFound(grilleresultat2,
                    fulltext::ScanSearch(baseperso, fulltext::kPersonalFields, query));
    }
    ShowFirstHit(grilleresultat2, baseperso, k, no_hit);
  }
}
