// Start-up, shutdown, tab switching, the title search and the result lists.
#include "app/unit1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/coursestab.h"
#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/printing.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "recipes/datafiles.h"
#include "db/db_numtext.h"
#include "recipes/listecroisee.h"
#include "recipes/textfold.h"
#include "recipes/userdata.h"

namespace {

constexpr const char* kBaseFile = datafiles::kCollectionFile;

const db::LocateOptions kHitLookup{db::loCaseInsensitive, db::loPartialKey};

// Lists in `grid` the hits that `search` passes to its sink (title, number).
// Returns the hit count. The grid is sized once for all the hits; should the
// search fail, the hits found before stay listed.
int ListTitles(StringGrid* grid, const std::function<int(const collection::HitSink&)>& search) {
  std::vector<QStringList> hits;  // title, number; the grid's cells share these texts
  const auto hit = [&hits](std::string_view title, std::string_view number) {
    hits.push_back({QString::fromUtf8(title.data(), qsizetype(title.size())),
                    QString::fromUtf8(number.data(), qsizetype(number.size()))});
  };
  try {
    search(hit);
  } catch (...) {
    grid->SetDataRows(hits);
    throw;
  }
  grid->SetDataRows(hits);
  return int(hits.size());
}

}  // namespace

TForm1::BaseDirectories TForm1::DefaultBaseDirectories() {
  return datafiles::CollectionDirectories(
      datafiles::Environment::FromProcess(QCoreApplication::applicationDirPath().toStdString()));
}

TForm1::TForm1(const BaseDirectories& directories, QWidget* parent)
    : QMainWindow(parent), directories_(directories) {
  // The base table as designed: its fields and declared indexes.
  Dbf1.SetTableName(kBaseFile);
  Dbf1.SetTableLevel(4);
  Dbf1.AddField("NUM", db::ftLargeint).SetDisplayWidth(10);
  Dbf1.AddField("TITREMIN", db::ftString, 60).SetDisplayWidth(60);
  Dbf1.AddField("TITREMAJ", db::ftString, 60).SetDisplayWidth(60);
  Dbf1.AddField("CAT_MIN", db::ftString, 21).SetDisplayWidth(21);
  Dbf1.AddField("CAT_MAJ", db::ftString, 21).SetDisplayWidth(21);
  db::Field& recette = Dbf1.AddField("RECETTE", db::ftMemo);
  recette.SetDisplayWidth(10);
  recette.SetTransliterate(false);
  for (const char* name : {"TITREMAJ", "NUM", "CAT_MAJ"})
    Dbf1.IndexDefs().Add(name, name, {db::ixDescending, db::ixExpression});
  basecom.SetTableLevel(4);
  baseperso.SetTableLevel(7);
  Datasource1.SetDataSet(&Dbf1);
  Datasource2.SetDataSet(&basecom);
  Datasource3.SetDataSet(&baseperso);

  BuildWindow();
  memokerlam->SetDataSource(&Datasource1);
  memokerlam->SetDataField("RECETTE");
  DBEdit1->SetDataSource(&Datasource3);
  DBEdit1->SetDataField("TITRE");
  dblisterecette->SetDataSource(&Datasource1);
  ConnectHandlers();
  RestoreWindowLayout();

  // Errors of the start-up go to the error report, as from any handler.
  RunGuarded([this] { startup_ = FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::ConnectHandlers() {
  connect(aproposbouton, &QToolButton::clicked, this, Guarded([this] { aproposboutonClick(); }));
  connect(quitterbouton, &QToolButton::clicked, this, Guarded([this] { quitterboutonClick(); }));
  connect(PageControl1, &QTabWidget::currentChanged, this,
          Guarded([this] { PageControl1Change(); }));
  connect(rechercheedit, &QLineEdit::returnPressed, this, Guarded([this] { chercherecette(); }));
  connect(lancerchbouton, &QToolButton::clicked, this, Guarded([this] { lancerchboutonClick(); }));
  connect(grilleresultat, &StringGrid::cellClicked, this,
          Guarded([this] { grilleresultatClick(); }));
  connect(grilleresultat2, &StringGrid::cellClicked, this,
          Guarded([this] { grilleresultat2Click(); }));
  connect(grilleresultat, &StringGrid::RowChangedByKey, this,
          Guarded([this] { grilleresultatClick(); }));
  connect(grilleresultat2, &StringGrid::RowChangedByKey, this,
          Guarded([this] { grilleresultat2Click(); }));
  connect(memokerlam, &DBMemo::Change, this, Guarded([this] { memokerlamChange(); }));
  connect(impkerlambouton, &QPushButton::clicked, this,
          Guarded([this] { impkerlamboutonClick(); }));
  ConnectUserHandlers();
  ConnectIngredientHandlers();
  BuildCourses();
  ConnectSearchHandlers();
  SetTabShortcuts();  // once every tab is there
  AddExchangeControls();
}

// --- Start-up and shutdown -------------------------------------------------

TForm1::StartupResult TForm1::FormCreate() {
  PrepareUserFiles();

  const datafiles::Located found = datafiles::Locate(directories_);
  if (!found.collection_dir.empty()) {
    OpenBase(found.collection_dir);
  } else {
    seams::messageBox().Show(QStringLiteral("Fichier recettebase.dbf introuvable"));
    basetrouvee = false;
  }

  categoriebox->clear();
  categoriebox->addItems({QStringLiteral("Base - Trucs et Astuces"), QStringLiteral("Apéritifs"),
                          QStringLiteral("Entrées"), QStringLiteral("Salades"),
                          QStringLiteral("Sauces"), QStringLiteral("Légumes - Gratins"),
                          QStringLiteral("Pâtes -  Riz"), QStringLiteral("Plats Principaux"),
                          QStringLiteral("Viandes"), QStringLiteral("Poisson"),
                          QStringLiteral("Desserts")});
  categoriebox->setCurrentIndex(0);

  PageControl1->setCurrentWidget(page1);
  grilleresultat->show();
  grilleresultat2->hide();
  ShowCountLabels();
  rechercheedit->setFocus();

  if (basetrouvee) SetBaseListColumns();
  LoadCategories();
  affichenotees();

  if (found.cross_reference.empty()) {
    seams::messageBox().Show(QStringLiteral(
        "impossible de charger le fichier index des ingredients, listecroisee.txt, arrêt du "
        "programme"));
    return {.quit = true, .exit_code = 0};
  }
  listecroisee_ = std::make_unique<std::ifstream>(found.cross_reference, std::ios::binary);
  return {};
}

// The collection is only read: opened read-only, whether or not the user may
// write it (an installed copy usually is not writable), it stays as it is.
// No process changes it (it is installed with the program, never written), so
// it opens unchanging: no locks, nothing re-read before each move or locate.
// Its production index opens with it, and lookups by NUM go through the NUM
// tag that the declared index definitions name. A copy without its index
// opens all the same, nothing created or changed, and lookups scan.
void TForm1::OpenBase(const std::string& directory) {
  Dbf1.SetFilePath(directory);
  Dbf1.SetTableName(kBaseFile);
  Dbf1.SetTableLevel(4);
  Dbf1.SetReadOnly(true);
  Dbf1.SetUnchanging(true);
  Dbf1.Open();
  basetrouvee = true;
}

void TForm1::FormActivate() {
  if (!basetrouvee) DisableBaseControls();
  if (!activated_) {
    activated_ = true;
    LoadIngredients();
  }
}

// Fills the ingredient list from the cross-reference file, once. The first
// piece is read at once, the rest a piece per turn of the event loop, so that
// the window answers while a large file loads. A row appears when its line is
// complete: what the user can pick and search is always whole.
void TForm1::LoadIngredients() {
  for (StringGrid* list : {listeingredients, listefrigo}) {
    list->SetColWidth(0, list->width());
    list->SetColWidth(1, 31000);  // the hidden number list
  }
  if (!listecroisee_) return;
  listeingredients->SetRowCount(0);
  ingredient_loader_ = new QTimer(this);
  ingredient_loader_->setInterval(0);
  connect(ingredient_loader_, &QTimer::timeout, this, [this] { LoadIngredientPiece(); });
  LoadIngredientPiece();
  if (!ingredients_.Finished()) ingredient_loader_->start();
}

void TForm1::LoadIngredientPiece() {
  constexpr size_t kPieceBytes = 256 * 1024;
  const bool more = ingredients_.ReadPiece(*listecroisee_, kPieceBytes);
  const int loaded = int(ingredients_.Size());
  const StringGrid::KeyText numbers = [this](int line) { return IngredientNumbers(line); };
  const int from = listeingredients->RowCount();
  listeingredients->SetRowCount(loaded);
  for (int r = from; r < loaded; ++r) {
    const std::string_view name = ingredients_.Name(size_t(r));
    listeingredients->SetCell(0, r, QString::fromUtf8(name.data(), qsizetype(name.size())));
    listeingredients->SetCellKey(1, r, r, numbers);
  }
  if (!more) ingredient_loader_->stop();
}

QString TForm1::IngredientNumbers(int line) const {
  const std::string numbers = ingredients_.Numbers(size_t(line));
  return QString::fromUtf8(numbers.data(), qsizetype(numbers.size()));
}

void TForm1::FormClose() {
  Dbf1.Close();
  basecom.Close();
  baseperso.Close();
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  SaveWindowLayout();
  FormClose();
  event->accept();
}

// --- Tabs and buttons --------------------------------------------------------

void TForm1::DisableBaseControls() {
  for (QWidget* w :
       std::initializer_list<QWidget*>{rechercheedit, lancerchbouton, dblisterecette, memokerlam,
                                       comkerlam, enregkerlambouton, impkerlambouton})
    w->setEnabled(false);
}

void TForm1::SetBaseListColumns() {
  dblisterecette->SetColumns({{"TITREMIN", QStringLiteral("Recettes de Kerlam")}, {"NUM", {}}});
}

void TForm1::PageControl1Change() {
  const QList<QWidget*> search{rechercheedit, lancerchbouton, dblisterecette};
  switch (PageControl1->currentIndex()) {
    case 0:
      if (!basetrouvee) {
        DisableBaseControls();
      } else {
        dblisterecette->SetDataSource(&Datasource1);
        for (QWidget* w : search) {
          w->show();
          w->setEnabled(true);
        }
        SetBaseListColumns();
      }
      grilleresultat->show();
      grilleresultat2->hide();
      break;
    case 1:
      dblisterecette->SetDataSource(&Datasource3);
      for (QWidget* w : search) {
        w->show();
        w->setEnabled(true);
      }
      mesenregbouton->setEnabled(false);
      grilleresultat->hide();
      grilleresultat2->show();
      dblisterecette->SetColumn(0, {"TITRE", QStringLiteral("Vos recettes")});
      affichemesrecettes();
      break;
    case 2:
      for (QWidget* w : {grilleresultat, grilleresultat2}) w->hide();
      for (QWidget* w : search) w->hide();
      break;
    default:
      break;
  }
  ShowCountLabels();
  ShowSearchOptions();
}

void TForm1::quitterboutonClick() {
  close();
}

void TForm1::aproposboutonClick() {
  if (apropos_) apropos_->exec();
}

void TForm1::impkerlamboutonClick() {
  ShowPrinted(printing::PrintRecipe(FieldText(&Dbf1, "TITREMAJ"), FieldText(&Dbf1, "TITREMIN"),
                                    printing::MemoLines(memokerlam->toPlainText()),
                                    printing::MemoLines(comkerlam->toPlainText())));
}

void TForm1::ShowPrinted(const printing::Printed& printed) {
  if (printed) statusBar()->showMessage(printing::PrintedText(printed));
}

void TForm1::FocusSearch() {
  if (PageControl1->currentIndex() >= 2) PageControl1->setCurrentIndex(0);
  if (!rechercheedit->isEnabled()) return;
  rechercheedit->setFocus(Qt::ShortcutFocusReason);
  rechercheedit->selectAll();
}

void TForm1::PrintShortcut() {
  if (PageControl1->currentWidget() == TabSheet2) {
    if (TabSheet2->coursesimprimerbouton->isEnabled()) TabSheet2->coursesimprimerboutonClick();
  } else if (PageControl1->currentIndex() == 1) {
    if (imprimermesrecettebouton->isEnabled()) imprimermesrecetteboutonClick();
  } else if (impkerlambouton->isEnabled()) {
    impkerlamboutonClick();
  }
}

// --- Title search --------------------------------------------------------------

void TForm1::chercherecette() {
  if (modetexte->isChecked()) {
    cherchetexte();
    return;
  }
  HeldViews notes(basecom);
  const QString text = rechercheedit->text().trimmed();
  const std::string fragment = textfold::Fold(text.toStdString());
  const QString no_hit = QStringLiteral("pas de ") + text + QStringLiteral(" dans la base");
  const int tab = PageControl1->currentIndex();

  if (tab == 0 && basetrouvee) {
    HeldViews base(Dbf1);
    ResetHits(grilleresultat);
    const std::string category = ChosenCategory();
    const int k = ListTitles(grilleresultat, [&](const collection::HitSink& hit) {
      return category.empty()
                 ? collection::SearchTitles(Dbf1, collection::kBaseTitles, fragment, hit)
                 : collection::SearchTitlesInCategory(Dbf1, category, fragment, hit);
    });
    ShowFirstHit(grilleresultat, Dbf1, k, no_hit);
  }

  if (tab == 1) {
    ResetHits(grilleresultat2);
    int k = 0;
    if (baseperso.Active()) {
      HeldViews personal(baseperso);
      k = ListTitles(grilleresultat2, [&](const collection::HitSink& hit) {
        return collection::SearchTitles(baseperso, collection::kPersonalTitles, fragment, hit);
      });
    }
    ShowFirstHit(grilleresultat2, baseperso, k, no_hit);
  }
}

// Empties the data rows of a hit grid and writes the empty count.
void TForm1::ResetHits(StringGrid* grid) {
  grid->SetDataRows({});
  grid->SetCell(0, 0, QStringLiteral("0 Recette trouvée"));
}

// After a search that listed `hits` recipes of `table` in `grid`: the count in
// the header and the first hit shown, or the message `no_hit` and the table's
// first record.
void TForm1::ShowFirstHit(StringGrid* grid, dbf::DbfTable& table, int hits, const QString& no_hit,
                          bool focus) {
  if (hits > 0) {
    grid->SetCell(0, 0, QString::number(hits) + QStringLiteral(" Recettes trouvées"));
    if (focus) grid->setFocus();
    table.Locate("NUM", db::Value(grid->Cell(1, 1).toStdString()), kHitLookup);
  } else {
    seams::messageBox().Show(no_hit);
    rechercheedit->setFocus();
    if (table.Active()) table.First();
  }
}

// --- Result lists and the recipe shown ---------------------------------------

void TForm1::ShowHit(StringGrid* grid, int tab, dbf::DbfTable& table) {
  const int row = grid->Row();
  if (PageControl1->currentIndex() != tab || row < 1) return;
  if (grid->Cell(0, row).isEmpty()) return;
  table.Locate("NUM", db::Value(grid->Cell(1, row).toStdString()), kHitLookup);
}

void TForm1::grilleresultatClick() {
  ShowHit(grilleresultat, 0, Dbf1);
}

void TForm1::grilleresultat2Click() {
  ShowHit(grilleresultat2, 1, baseperso);
}

// Shows the rating and comment stored for the recipe now shown. A notes table
// that is not open holds no note.
void TForm1::memokerlamChange() {
  comkerlam->clear();
  const std::optional<userdata::Note> note =
      userdata::FindNote(basecom, FieldText(&Dbf1, "NUM").toStdString());
  noteexiste = note.has_value();
  if (!noteexiste) {
    note1->setChecked(true);
    return;
  }
  comkerlam->setPlainText(QString::fromStdString(note->comment));
  const std::array<QRadioButton*, 5> stars = Stars();
  for (size_t i = 0; i < stars.size(); ++i) {
    if (note->notation == db::IntText(i)) stars[i]->setChecked(true);
  }
}
