// What the window offers screen readers and the keyboard beyond its design:
// an accessible name for every control (its label as buddy where it has one),
// the tab shortcuts, and the fridge counts kept to their own tab.
#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/stringgrid.h"
#include "app/unit1.h"

namespace {

// A label's caption without its trailing colon, as a name to read out.
QString Caption(const QLabel* label) {
  QString text = label->text();
  while (text.endsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(':'))) text.chop(1);
  return text;
}

// Names `w` by `label`, which becomes its buddy.
void Labelled(QLabel* label, QWidget* w) {
  label->setBuddy(w);
  w->setAccessibleName(Caption(label));
}

// Names `w` by its hint, which also describes it.
void Hinted(QWidget* w, const QString& hint) {
  w->setAccessibleName(hint);
  w->setAccessibleDescription(hint);
}

}  // namespace

void TForm1::SetAccessibility() {
  Hinted(aproposbouton, QStringLiteral("à propos de Mijotin2"));
  Hinted(quitterbouton, QStringLiteral("Quitter Mijotin2"));
  Hinted(rechercheedit, QStringLiteral("Rechercher dans les titres"));
  Hinted(lancerchbouton, QStringLiteral("Lancer la recherche dans le titre"));
  Hinted(grilleresultat, QStringLiteral("Résultats de la recherche dans la base"));
  Hinted(grilleresultat2, QStringLiteral("Résultats de la recherche dans vos recettes"));
  Hinted(dblisterecette, QStringLiteral("Liste des recettes"));
  Hinted(PageControl1->tabBar(), QStringLiteral("Onglets"));

  Hinted(memokerlam, QStringLiteral("Texte de la recette"));
  Panel2->setAccessibleName(Caption(Label1));
  const QStringList stars{
      QStringLiteral("Note : une étoile"), QStringLiteral("Note : deux étoiles"),
      QStringLiteral("Note : trois étoiles"), QStringLiteral("Note : quatre étoiles"),
      QStringLiteral("Note : cinq étoiles")};
  const std::array<QRadioButton*, 5> buttons = Stars();
  for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->setAccessibleName(stars[qsizetype(i)]);
  Labelled(Label2, comkerlam);

  Labelled(Label3, mestitre);
  Labelled(Label4, categoriebox);
  Labelled(Label5, auteuredit);
  Hinted(mesmemo, QStringLiteral("Texte de votre recette"));

  Labelled(Label9, listeingredients);
  Labelled(Label10, listefrigo);
  for (QToolButton* b : {montebouton, descentbouton}) Hinted(b, b->toolTip());
  for (QPushButton* b : {ajouteringredientbouton, retireringredientbouton, rechercherchefrigo})
    b->setAccessibleDescription(b->toolTip());
}

// Alt+1, Alt+2, Alt+3 show the tab of that rank, and Ctrl+Tab (Ctrl+Shift+Tab)
// the next (previous) one, wherever the focus is in the window; each tab's
// tooltip names its key.
void TForm1::SetTabShortcuts() {
  const auto shortcut = [this](const QKeySequence& keys, auto handler) {
    auto* action = new QAction(this);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connect(action, &QAction::triggered, this, Guarded(handler));
  };
  for (int i = 0; i < PageControl1->count(); ++i) {
    const QKeySequence keys(Qt::ALT | Qt::Key(Qt::Key_1 + i));
    PageControl1->setTabToolTip(
        i, QString(PageControl1->tabText(i)).remove(QLatin1Char('&')) + QStringLiteral(" (") +
               keys.toString(QKeySequence::NativeText) + QStringLiteral(")"));
    shortcut(keys, [this, i] { ShowTab(i); });
  }
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab),
           [this] { ShowTab(PageControl1->currentIndex() + 1); });
  shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
           [this] { ShowTab(PageControl1->currentIndex() - 1); });
}

// Shows tab `index` (taken round the tabs), skipping a disabled one, and
// puts the focus in it when it was in a pane that the change hides.
void TForm1::ShowTab(int index) {
  const int count = PageControl1->count();
  const int step = index < PageControl1->currentIndex() ? -1 : 1;
  for (int tried = 0; tried < count; ++tried, index += step) {
    const int i = ((index % count) + count) % count;
    if (!PageControl1->isTabEnabled(i)) continue;
    PageControl1->setCurrentIndex(i);
    QWidget* focus = focusWidget();
    if (!focus || !focus->isVisible() || !focus->isEnabled()) PageControl1->tabBar()->setFocus();
    return;
  }
}

void TForm1::ShowCountLabels() {
  const bool fridge_tab = PageControl1->currentWidget() == TabSheet1;
  for (QWidget* w : {resultatavanceebase, resultatavanceemoi}) w->setVisible(fridge_tab);
}
