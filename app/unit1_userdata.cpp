// The user's own tables in the window: opening them at start-up, storing the
// rating and comment of a base recipe, and the personal recipe book's editor.
// What is done to the tables lives in recipes/userdata.*.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <exception>
#include <optional>

#include "app/coursestab.h"
#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/plaintextbox.h"
#include "app/printing.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "recipes/tablemessages.h"
#include "db/db_numtext.h"
#include "recipes/userdata.h"

void TForm1::ConnectUserHandlers() {
  connect(enregkerlambouton, &QPushButton::clicked, this,
          Guarded([this] { enregkerlamboutonClick(); }));
  connect(DBEdit1, &DBEdit::Change, this, Guarded([this] { DBEdit1Change(); }));
  connect(newsrecettebouton, &QPushButton::clicked, this,
          Guarded([this] { newsrecetteboutonClick(); }));
  connect(mesenregbouton, &QPushButton::clicked, this, Guarded([this] { mesenregboutonClick(); }));
  connect(Button4, &QPushButton::clicked, this, Guarded([this] { Button4Click(); }));
  connect(imprimermesrecettebouton, &QPushButton::clicked, this,
          Guarded([this] { imprimermesrecetteboutonClick(); }));
  // Any change of the editor's content, by the user or by the program, may be
  // stored; a category counts when the user picks or types one.
  const auto store_allowed = [this] { mesenregbouton->setEnabled(true); };
  connect(mestitre, &QLineEdit::textChanged, this, store_allowed);
  connect(auteuredit, &QLineEdit::textChanged, this, store_allowed);
  connect(mesmemo, &QPlainTextEdit::textChanged, this, store_allowed);
  connect(categoriebox, &QComboBox::activated, this, store_allowed);
  connect(categoriebox->lineEdit(), &QLineEdit::textEdited, this, store_allowed);
}

// Stage one of the start-up. The window goes on without a table it could not
// open: the controls that need it are disabled for the run. What went wrong is
// shown once the tables are prepared, so that no other copy of the program
// waits for the creation lock while the user reads.
void TForm1::PrepareUserFiles() {
  const std::string directory = userdata::UserDataDirectory();
  std::optional<userdata::UserTablesPrepared> prepared;
  if (userdata::EnsureDirectory(directory)) {
    RunGuarded([&] { TabSheet2->Open(directory); });
    prepared = userdata::PrepareUserTables(basecom, baseperso, directory);
    if (!prepared->locked) prepared.reset();
  }
  if (!prepared) {
    seams::messageBox().Show(QStringLiteral("creation des fichiers personnel impossible"));
  } else {
    Datasource2.SetEnabled(true);
    ReportUserTables(*prepared);
  }
  if (!basecom.Active()) {
    for (QWidget* w : std::initializer_list<QWidget*>{Panel2, comkerlam, enregkerlambouton})
      w->setEnabled(false);
  }
  if (!baseperso.Active()) PageControl1->setTabEnabled(PageControl1->indexOf(page2), false);
}

void TForm1::ReportUserTables(const userdata::UserTablesPrepared& prepared) {
  for (const std::string& memo : prepared.missing_memos) {
    const userdata::UserTable table =
        memo.starts_with("mesnotes") ? userdata::UserTable::kNotes : userdata::UserTable::kPersonal;
    seams::errorReport().Show(QString::fromStdString(tablemessages::MissingMemo(table, memo)));
  }
  for (const std::exception_ptr& error : {prepared.notes_error, prepared.personal_error})
    if (error) RunGuarded([&] { std::rethrow_exception(error); });
}

std::array<QRadioButton*, 5> TForm1::Stars() const {
  return {note1, note2, note3, note4, note5};
}

// --- Ratings and comments ------------------------------------------------------

void TForm1::enregkerlamboutonClick() {
  HeldViews notes(basecom);
  HeldViews base(Dbf1);
  std::string notation;
  const std::array<QRadioButton*, 5> stars = Stars();
  for (size_t i = 0; i < stars.size(); ++i) {
    if (stars[i]->isChecked()) notation = db::IntText(i);
  }
  const bool added = userdata::StoreNote(basecom, noteexiste, FieldText(&Dbf1, "NUM").toStdString(),
                                         notation, TypedText(*comkerlam).toStdString());
  noteexiste = true;
  affichenotees();
  seams::messageBox().Show(added ? QStringLiteral("Commentaires ajoute")
                                 : QStringLiteral("Modifications terminee"));
}

// --- The personal recipe book ----------------------------------------------------

void TForm1::affichemesrecettes() {
  if (PageControl1->currentIndex() == PageControl1->indexOf(page2)) {
    const userdata::PersonalRecipe shown = userdata::ReadPersonal(baseperso, categoriebox->count());
    mesmemo->clear();
    mestitre->clear();
    mestitre->setText(QString::fromStdString(shown.titre));
    mesmemo->setPlainText(QString::fromStdString(shown.recette));
    if (!mestitre->text().isEmpty()) categoriebox->setCurrentIndex(shown.categorie);
    auteuredit->setText(QString::fromStdString(shown.auteur));
  }
  nouvellerecette = false;
}

void TForm1::newsrecetteboutonClick() {
  mestitre->clear();
  mesmemo->clear();
  mesenregbouton->setEnabled(true);
  nouvellerecette = true;
}

// The item whose text the category box shows; -1 when the text typed into it
// names none.
int TForm1::SelectedCategory() const {
  return categoriebox->findText(categoriebox->currentText(),
                                Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TForm1::mesenregboutonClick() {
  HeldViews personal(baseperso);
  const QString titre = mestitre->text();
  if (titre.isEmpty()) {
    seams::messageBox().Show(QStringLiteral("Il faut au minimum un titre"));
    return;
  }
  const bool append = nouvellerecette;
  userdata::StorePersonal(baseperso, append,
                          {titre.toStdString(), auteuredit->text().toStdString(),
                           TypedText(*mesmemo).toStdString(), SelectedCategory()});
  if (append) nouvellerecette = false;
  mesenregbouton->setEnabled(false);
  // The title as the table holds it now.
  seams::messageBox().Show(FieldText(&baseperso, "TITRE") +
                           (append ? QStringLiteral(" Ajoutée") : QStringLiteral(" Modifier")));
}

// Deletes the stored recipe that is current (not a new one being typed), once
// the user has agreed. An empty book has nothing to delete.
void TForm1::Button4Click() {
  if (!baseperso.Active() || baseperso.IsEmpty()) return;
  const QString question = QStringLiteral("Supprimer la recette « ") +
                           FieldText(&baseperso, "TITRE") + QStringLiteral(" » ?");
  if (!seams::messageBox().Ask(question)) return;
  const QString number = FieldText(&baseperso, "NUM");
  baseperso.Delete();
  DropHit(grilleresultat2, number);
}

// Takes the hit of recipe `number` out of `grid` and counts the hits again.
void TForm1::DropHit(StringGrid* grid, const QString& number) {
  int hits = 0;
  for (int row = grid->RowCount() - 1; row >= grid->FixedRows(); --row) {
    if (grid->Cell(0, row).isEmpty()) continue;
    if (grid->Cell(1, row) == number)
      grid->DeleteRow(row);
    else
      ++hits;
  }
  const QString header = grid->Cell(0, 0);
  if (!header.isEmpty() && header.front().isDigit())
    grid->SetCell(0, 0,
                  hits > 0 ? QString::number(hits) + QStringLiteral(" Recettes trouvées")
                           : QStringLiteral("0 Recette trouvée"));
}

void TForm1::imprimermesrecetteboutonClick() {
  ShowPrinted(printing::PrintRecipe(mestitre->text(), mestitre->text(),
                                    printing::MemoLines(PersonalShownText())));
}
