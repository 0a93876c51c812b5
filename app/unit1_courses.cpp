// Portions and the shopping list in the main window: the "Personnes" spin
// boxes of the two recipe tabs, the rescaled views, and the "Liste de courses"
// tab. What is rescaled and merged lives in recipes/portions.* and
// recipes/courses.*; the handlers move text between the widgets and them.
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

#include "app/coursestab.h"
#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/plaintextbox.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "recipes/portions.h"

namespace {

// The names of the ingredient list, once the first activation has filled it.
std::vector<std::string> IngredientNames(const StringGrid& grid) {
  std::vector<std::string> names;
  for (int r = 0; r < grid.RowCount(); ++r) {
    const QString name = grid.Cell(0, r);
    if (!name.isEmpty()) names.push_back(name.toStdString());
  }
  return names;
}

}  // namespace

struct TForm1::Portions : QObject {
  using QObject::QObject;
  recipetext::Recipe kerlam;  // the base recipe shown, as stored
  recipetext::Recipe mes;     // the personal editor's text
  std::unique_ptr<recipetext::IngredientList> list;
  bool storing = false;  // "Enregistrer" is being pressed on the personal tab

  // The ingredient list for matching names, made again when its names change.
  const recipetext::IngredientList* List(const StringGrid& grid) {
    std::vector<std::string> names = IngredientNames(grid);
    if (!list || list->names() != names)
      list = std::make_unique<recipetext::IngredientList>(std::move(names));
    return list.get();
  }
};

namespace {

constexpr int kMostPortions = 99;

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// "Personnes :" [spin box] ... "Ajouter à la liste de courses", above a recipe.
QBoxLayout* PortionsRow(QWidget* page, const char* label_name, QLabel** label,
                        const char* spin_name, QSpinBox** spin, const char* button_name,
                        QPushButton** button) {
  auto* row = new QHBoxLayout();
  *label = Named(new QLabel(QStringLiteral("&Personnes :"), page), label_name);
  *spin = Named(new QSpinBox(page), spin_name);
  (*spin)->setRange(0, kMostPortions);
  // 0 stands for a recipe that does not say for how many it is.
  (*spin)->setSpecialValueText(QStringLiteral("–"));
  (*spin)->setAccessibleName(QStringLiteral("Personnes"));
  (*label)->setBuddy(*spin);
  *button =
      Named(new QPushButton(QStringLiteral("Ajouter à la liste de &courses"), page), button_name);
  (*button)->setAccessibleName(QStringLiteral("Ajouter à la liste de courses"));
  row->addWidget(*label);
  row->addWidget(*spin);
  row->addStretch(1);
  row->addWidget(*button);
  return row;
}

// Sets the spin box to a recipe's servings without running its handler.
void ShowServings(QSpinBox* spin, int servings) {
  const QSignalBlocker quiet(spin);
  spin->setMaximum(std::max(kMostPortions, servings));
  spin->setValue(servings);
  spin->setEnabled(servings > 0);
  spin->setToolTip(
      servings > 0 ? QString() : QStringLiteral("La recette ne dit pas pour combien de personnes"));
}

}  // namespace

void TForm1::BuildCourses() {
  portions_ = new Portions(this);

  auto* base = qobject_cast<QBoxLayout*>(page1->layout());
  base->insertLayout(base->indexOf(memokerlam),
                     PortionsRow(page1, "Label13", &Label13, "personneskerlam", &personneskerlam,
                                 "courseskerlambouton", &courseskerlambouton));

  // On the personal tab the rescaled view stands beside the editor.
  auto* personal = qobject_cast<QBoxLayout*>(page2->layout());
  const int at = personal->indexOf(mesmemo);
  personal->removeWidget(mesmemo);
  mesportions = Named(new PlainTextBox(page2), "mesportions");
  mesportions->setReadOnly(true);
  mesportions->setTabChangesFocus(true);
  mesportions->setAccessibleName(QStringLiteral("Recette pour le nombre de personnes choisi"));
  mesportions->hide();
  auto* side = new QHBoxLayout();
  side->addWidget(mesmemo, 1);
  side->addWidget(mesportions, 1);
  personal->insertLayout(at, side, 1);
  personal->insertLayout(at, PortionsRow(page2, "Label14", &Label14, "personnesmes", &personnesmes,
                                         "coursesmesbouton", &coursesmesbouton));

  TabSheet2 = new CoursesTab(PageControl1);
  PageControl1->addTab(TabSheet2, QStringLiteral("&Liste de courses"));
  TabSheet2->SetIngredientNames([this] { return IngredientNames(*listeingredients); });
  connect(TabSheet2, &CoursesTab::Changed, this, [this](int items) {
    const QString title = QStringLiteral("&Liste de courses");
    PageControl1->setTabText(PageControl1->indexOf(TabSheet2),
                             items > 0 ? title + QStringLiteral(" (%1)").arg(items) : title);
  });

  // Keyboard: each row comes before the text it rescales; the list's tab after
  // the third one.
  const QList<QWidget*> order{static_cast<QWidget*>(PageControl1), personneskerlam,
                              courseskerlambouton, memokerlam};
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  const QList<QWidget*> mine{static_cast<QWidget*>(auteuredit), personnesmes, coursesmesbouton,
                             mesmemo, mesportions};
  for (qsizetype i = 1; i < mine.size(); ++i) setTabOrder(mine[i - 1], mine[i]);
  const QList<QWidget*> list{static_cast<QWidget*>(rechercherchefrigo),
                             TabSheet2->coursesrecettes,
                             TabSheet2->coursesretirerbouton,
                             TabSheet2->coursesarticles,
                             TabSheet2->coursesimprimerbouton,
                             TabSheet2->coursesexporterbouton,
                             TabSheet2->coursesviderbouton,
                             aproposbouton};
  for (qsizetype i = 1; i < list.size(); ++i) setTabOrder(list[i - 1], list[i]);

  connect(memokerlam, &DBMemo::Change, this, Guarded([this] {
            portions_->kerlam = recipetext::Read(FieldText(&Dbf1, "RECETTE").toStdString());
            ShowServings(personneskerlam, portions_->kerlam.servings);
          }));
  connect(personneskerlam, &QSpinBox::valueChanged, this,
          Guarded([this] { personneskerlamChange(); }));
  connect(courseskerlambouton, &QPushButton::clicked, this,
          Guarded([this] { courseskerlamboutonClick(); }));
  connect(mesmemo, &QPlainTextEdit::textChanged, this, Guarded([this] {
            const int stated = portions_->mes.servings;
            portions_->mes = recipetext::Read(TypedText(*mesmemo).toStdString());
            if (portions_->mes.servings != stated && !portions_->storing)
              ShowServings(personnesmes, portions_->mes.servings);
            ShowPersonalPortions();
          }));
  // Another personal recipe shown: its own servings (after affichemesrecettes,
  // connected first, has filled the editor). Storing the one shown keeps the
  // portions chosen: the store's own record change comes between the button's
  // press and the end of its click handlers (mesenregboutonClick connected first).
  connect(mesenregbouton, &QPushButton::pressed, this, [this] { portions_->storing = true; });
  connect(mesenregbouton, &QPushButton::clicked, this, [this] { portions_->storing = false; });
  connect(DBEdit1, &DBEdit::Change, this, Guarded([this] {
            if (portions_->storing) return;
            ShowServings(personnesmes, portions_->mes.servings);
            ShowPersonalPortions();
          }));
  connect(personnesmes, &QSpinBox::valueChanged, this, Guarded([this] { personnesmesChange(); }));
  connect(coursesmesbouton, &QPushButton::clicked, this,
          Guarded([this] { coursesmesboutonClick(); }));
  ShowServings(personneskerlam, 0);
  ShowServings(personnesmes, 0);
}

void TForm1::personneskerlamChange() {
  const recipetext::Recipe& recipe = portions_->kerlam;
  if (recipe.servings <= 0) return;
  const QString text = QString::fromStdString(
      portions::Scale(recipe, personneskerlam->value(), portions_->List(*listeingredients)));
  if (text == memokerlam->toPlainText()) return;
  const int scrolled = memokerlam->verticalScrollBar()->value();
  memokerlam->setPlainText(text);
  memokerlam->verticalScrollBar()->setValue(scrolled);
}

void TForm1::courseskerlamboutonClick() {
  if (!basetrouvee || !Dbf1.Active() || Dbf1.IsEmpty()) return;
  const recipetext::Recipe& recipe = portions_->kerlam;
  TabSheet2->Add(
      {"base", FieldText(&Dbf1, "NUM").toStdString(), FieldText(&Dbf1, "TITREMIN").toStdString(),
       recipe.servings > 0 ? personneskerlam->value() : 0,
       portions::Scale(recipe, personneskerlam->value(), portions_->List(*listeingredients))});
}

void TForm1::personnesmesChange() {
  ShowPersonalPortions();
}

void TForm1::ShowPersonalPortions() {
  const recipetext::Recipe& recipe = portions_->mes;
  const int wanted = personnesmes->value();
  if (recipe.servings <= 0 || wanted == recipe.servings) {
    mesportions->hide();
    return;
  }
  const int scrolled = mesportions->verticalScrollBar()->value();
  mesportions->setPlainText(
      QString::fromStdString(portions::Scale(recipe, wanted, portions_->List(*listeingredients))));
  mesportions->verticalScrollBar()->setValue(scrolled);
  mesportions->show();
}

QString TForm1::PersonalShownText() const {
  return mesportions->isHidden() ? TypedText(*mesmemo) : TypedText(*mesportions);
}

void TForm1::coursesmesboutonClick() {
  const QString title = mestitre->text().trimmed();
  const std::string number = nouvellerecette || !baseperso.Active() || baseperso.IsEmpty()
                                 ? std::string("0")
                                 : FieldText(&baseperso, "NUM").toStdString();
  const recipetext::Recipe& recipe = portions_->mes;
  TabSheet2->Add(
      {"perso", number, title.isEmpty() ? std::string("Recette sans titre") : title.toStdString(),
       recipe.servings > 0 ? personnesmes->value() : 0, PersonalShownText().toStdString()});
}
