// The user's data in and out of the window: "Exporter…", "Importer…" and
// "Exporter la recette…" on the personal tab, "Exporter mes notes…" and
// "Exporter la recette…" beside the base tab's buttons. Files are chosen through
// seams::fileDialog(); the work is done by recipes/exchange.h, and its message (or the import's
// summary) is shown in the message box. An import of more than a few hundred
// recipes shows its progress and may be stopped; the views of the tables it
// writes are held meanwhile, so the recipe list shows the imported recipes
// once, at the end.
#include <QBoxLayout>
#include <QFile>
#include <QLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <memory>

#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/plaintextbox.h"
#include "app/seams.h"
#include "app/unit1.h"
#include "recipes/exchange.h"

namespace {

// Imports of more recipes than this show a progress dialog.
constexpr size_t kProgressFrom = 300;

const QString kJsonFilter = QStringLiteral("JSON-LD (*.json)");

// The box layout, under `layout`, that holds `widget`.
QBoxLayout* LayoutHolding(QLayout* layout, QWidget* widget) {
  if (!layout) return nullptr;
  if (auto* box = qobject_cast<QBoxLayout*>(layout); box && box->indexOf(widget) >= 0) return box;
  for (int i = 0; i < layout->count(); ++i)
    if (QBoxLayout* found = LayoutHolding(layout->itemAt(i)->layout(), widget)) return found;
  return nullptr;
}

// The box layout, under `layout`, that holds the layout `inner` as an item;
// its index goes to `index`.
QBoxLayout* LayoutHolding(QLayout* layout, QLayout* inner, int* index) {
  if (!layout) return nullptr;
  for (int i = 0; i < layout->count(); ++i) {
    QLayout* item = layout->itemAt(i)->layout();
    if (item == inner) {
      *index = i;
      return qobject_cast<QBoxLayout*>(layout);
    }
    if (QBoxLayout* found = LayoutHolding(item, inner, index)) return found;
  }
  return nullptr;
}

// A row of its own under the row of `neighbour`, its buttons to the right:
// the rows of the tabs are full, and the window keeps its narrowest width.
QHBoxLayout* RowBelow(QWidget* neighbour) {
  QLayout* top = neighbour->parentWidget()->layout();
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  int index = 0;
  QBoxLayout* column = LayoutHolding(top, LayoutHolding(top, neighbour), &index);
  if (column)
    column->insertLayout(index + 1, row);
  else if (auto* box = qobject_cast<QBoxLayout*>(top))
    box->addLayout(row);
  return row;
}

QPushButton* AddButton(QHBoxLayout* row, QWidget* parent, const char* name, const QString& caption,
                       const QString& hint) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(hint);
  row->addWidget(button);
  return button;
}

std::string LocalPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

void ShowResult(const exchange::ExportResult& result) {
  seams::messageBox().Show(QString::fromStdString(result.message));
}

}  // namespace

void TForm1::AddExchangeControls() {
  QHBoxLayout* personal = RowBelow(imprimermesrecettebouton);
  exporterbouton = AddButton(personal, page2, "exporterbouton", QStringLiteral("Exporter…"),
                             QStringLiteral("Écrire votre livre de recettes en JSON-LD"));
  importerbouton =
      AddButton(personal, page2, "importerbouton", QStringLiteral("Importer…"),
                QStringLiteral("Ajouter à votre livre des recettes JSON-LD ou Meal-Master"));
  const QString one_hint = QStringLiteral("Écrire la recette affichée en JSON-LD");
  exportermarecettebouton = AddButton(personal, page2, "exportermarecettebouton",
                                      QStringLiteral("Exporter la recette…"), one_hint);
  QHBoxLayout* base = RowBelow(impkerlambouton);
  exporternotesbouton =
      AddButton(base, page1, "exporternotesbouton", QStringLiteral("Exporter mes notes…"),
                QStringLiteral("Écrire vos notes et commentaires en JSON-LD ou en CSV"));
  exporterrecettebouton = AddButton(base, page1, "exporterrecettebouton",
                                    QStringLiteral("Exporter la recette…"), one_hint);
  connect(exporterbouton, &QPushButton::clicked, this, Guarded([this] { exporterboutonClick(); }));
  connect(importerbouton, &QPushButton::clicked, this, Guarded([this] { importerboutonClick(); }));
  connect(exporternotesbouton, &QPushButton::clicked, this,
          Guarded([this] { exporternotesboutonClick(); }));
  for (QPushButton* b : {exporterrecettebouton, exportermarecettebouton})
    connect(b, &QPushButton::clicked, this, Guarded([this] { exporterrecetteboutonClick(); }));
}

void TForm1::exporterboutonClick() {
  if (!baseperso.Active()) return;
  const QString path = seams::fileDialog().SaveFileName(
      QStringLiteral("Exporter vos recettes"), QStringLiteral("mes-recettes.json"), kJsonFilter);
  if (path.isEmpty()) return;
  HeldViews personal(baseperso);
  ShowResult(exchange::ExportPersonal(baseperso, LocalPath(path)));
}

void TForm1::exporternotesboutonClick() {
  if (!basecom.Active()) {
    seams::messageBox().Show(QStringLiteral("Vos notes ne sont pas ouvertes : rien à exporter"));
    return;
  }
  const QString path = seams::fileDialog().SaveFileName(
      QStringLiteral("Exporter vos notes"), QStringLiteral("mes-notes.json"),
      kJsonFilter + QStringLiteral(";;CSV (*.csv)"));
  if (path.isEmpty()) return;
  if (exchange::NotesFormatOf(LocalPath(path)) == exchange::NotesFormat::kNone) {
    seams::messageBox().Show(
        QStringLiteral("Le fichier des notes se termine par .json ou .csv : ") + path);
    return;
  }
  HeldViews notes(basecom);
  HeldViews base(Dbf1);
  ShowResult(exchange::ExportNotes(basecom, basetrouvee ? &Dbf1 : nullptr, LocalPath(path)));
}

// The recipe of the tab shown: the base recipe on display, or the personal
// one as the editor holds it.
void TForm1::exporterrecetteboutonClick() {
  exchange::ShownRecipe recipe;
  if (PageControl1->currentWidget() == page2) {
    recipe.title = mestitre->text().toStdString();
    recipe.author = auteuredit->text().toStdString();
    const int category = SelectedCategory();
    if (category >= 0) recipe.category = std::string(exchange::kCategories[size_t(category)]);
    recipe.text = TypedText(*mesmemo).toStdString();
  } else {
    if (!basetrouvee || Dbf1.IsEmpty()) return;
    recipe.title = FieldText(&Dbf1, "TITREMIN").toStdString();
    recipe.category = FieldText(&Dbf1, "CAT_MIN").toStdString();
    recipe.text = Dbf1.FieldByName("RECETTE").AsString();
  }
  const QString path = seams::fileDialog().SaveFileName(
      QStringLiteral("Exporter la recette"), QStringLiteral("recette.json"), kJsonFilter);
  if (path.isEmpty()) return;
  ShowResult(exchange::ExportRecipe(recipe, LocalPath(path)));
}

void TForm1::importerboutonClick() {
  if (!baseperso.Active()) return;
  const seams::FileDialog::Choice choice = seams::fileDialog().OpenFiles(
      QStringLiteral("Importer des recettes"),
      QStringLiteral("Recettes (*.json *.jsonld *.mmf *.mm *.txt);;Tous les fichiers (*)"));
  if (choice.files.isEmpty()) return;

  std::unique_ptr<QProgressDialog> progress;
  exchange::ImportOptions options;
  options.encoding = choice.encoding.toStdString();
  options.progress = [&](size_t done, size_t total) {
    if (total <= kProgressFrom) return true;
    if (!progress) {
      progress = std::make_unique<QProgressDialog>(QStringLiteral("Importation des recettes…"),
                                                   QStringLiteral("Arrêter"), 0, 1, this);
      progress->setObjectName(QStringLiteral("importprogress"));
      progress->setWindowModality(Qt::WindowModal);
      progress->setMinimumDuration(0);
    }
    progress->setMaximum(int(total));
    progress->setValue(int(done));
    return !progress->wasCanceled();
  };
  exchange::ImportSummary summary;
  {
    HeldViews personal(baseperso);
    HeldViews notes(basecom);
    HeldViews base(Dbf1);
    for (const QString& file : choice.files)
      exchange::ImportFile(
          LocalPath(file),
          {baseperso, basecom.Active() ? &basecom : nullptr, basetrouvee ? &Dbf1 : nullptr},
          options, &summary);
  }
  progress.reset();
  if (summary.notes_imported > 0 && basetrouvee && basecom.Active()) memokerlamChange();
  seams::messageBox().Show(QString::fromStdString(summary.Text()));
}
