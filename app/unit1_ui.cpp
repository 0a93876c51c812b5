// The controls of the main window and their places.
#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedLayout>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>

#include "app/dbcontrols.h"
#include "app/guard.h"
#include "app/plaintextbox.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "recipes/userdata.h"

namespace {

// Turns letters into upper case as they are typed or pasted.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Always answers Acceptable, so no keystroke is refused: the text is rewritten through the
  // reference and the line edit takes over the changed string. "tarte" becomes "TARTE" whether it
  // is typed or pasted.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

// The title of a personal recipe: upper case, one line, at most what the
// title field holds.
class TitleValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Corrects the input instead of rejecting it, so a paste that is too long is cut to fit and not
  // refused as a whole. The length limit lives in userdata::FitTitle; the text passes through
  // UTF-8 on the way there and back.
  State validate(QString& input, int& pos) const override {
    const QString fitted =
        QString::fromStdString(userdata::FitTitle(input.toUpper().toStdString()));
    // Text that already fits is left alone, cursor included. When the title is cut, the cursor
    // must not point past its new end: with the cursor at 14 and a fitted title of 10 characters,
    // pos becomes 10.
    if (fitted != input) {
      pos = std::min<int>(pos, int(fitted.size()));
      input = fitted;
    }
    return Acceptable;
  }
};

// Hands back the pointer with its own type, so a widget can be created, named and stored in one
// expression.
template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// A flat picture button whose hint is kept but not displayed.
QToolButton* PictureButton(QWidget* parent, const char* name, const char* picture, QSize size,
                           const QString& hint) {
  auto* b = Named(new QToolButton(parent), name);
  b->setAutoRaise(true);
  b->setIcon(QIcon(QString::fromLatin1(picture)));
  b->setIconSize(QSize(24, 24));
  b->setFixedSize(size);
  // The hint goes into the accessible description, where assistive tools can read it, and not into
  // setToolTip, which would pop it up under the mouse.
  b->setAccessibleDescription(hint);
  return b;
}

// Without a picture the button shows its caption alone, since the icon is set only for a non-null
// path.
QPushButton* Button(QWidget* parent, const char* name, const QString& caption,
                    const char* picture = nullptr) {
  auto* b = Named(new QPushButton(caption, parent), name);
  if (picture) b->setIcon(QIcon(QString::fromLatin1(picture)));
  return b;
}

QLabel* Label(QWidget* parent, const char* name, const QString& caption) {
  return Named(new QLabel(caption, parent), name);
}

// A count label of the left pane: bold, centred, 15 px "Sans".
QLabel* CountLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = Label(parent, name, text);
  QFont font(QStringLiteral("Sans"));
  font.setPixelSize(15);
  font.setBold(true);
  l->setFont(font);
  l->setAlignment(Qt::AlignCenter);
  return l;
}

// Keeps a widget in the bottom right corner of its parent.
class BottomRightAnchor : public QObject {
 public:
  // The target must already have a parent, because the filter is installed on that parent at once.
  // The anchor is a child of the target and dies with it, so callers create it with new and keep
  // no pointer.
  BottomRightAnchor(QWidget* target, int right, int bottom)
      : QObject(target), target_(target), right_(right), bottom_(bottom) {
    target->parentWidget()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The parent already has its new size when the Resize event arrives, so width() and height()
    // can be used directly. A change in the target's own size does not move it until the parent is
    // next resized.
    if (event->type() == QEvent::Resize) {
      const QWidget* parent = target_->parentWidget();
      target_->move(parent->width() - right_ - target_->width(),
                    parent->height() - bottom_ - target_->height());
    }
    // The event is passed on and not consumed, so the parent still handles its own resize.
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* target_;
  int right_;
  int bottom_;
};

// Shows the whole text of a cell that its column cuts, as the cell's tooltip.
class CutTextTips : public QObject {
 public:
  // Tooltip events of an item view arrive at its viewport, so the filter sits there and not on the
  // view. Their positions are then in the same coordinates that indexAt and visualRect use. The
  // view owns the object.
  explicit CutTextTips(QAbstractItemView* view) : QObject(view), view_(view) {
    view->viewport()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QObject::eventFilter(watched, event);
    const auto* help = static_cast<QHelpEvent*>(event);
    // Over an empty area the index is invalid, which gives an empty text and an empty rectangle;
    // the isValid test below then leads to hiding any tip still on screen.
    const QModelIndex index = view_->indexAt(help->pos());
    const QString text = index.data(Qt::DisplayRole).toString();
    const QRect cell = view_->visualRect(index);
    // Item views leave the focus frame margin plus one pixel free on each side of the text, so a
    // text is cut before it is as wide as the cell. With a margin of 2 the padding is 2 * (2 + 1)
    // = 6, and a text of 100 px counts as cut in a cell of 105 px.
    const int padding =
        2 * (view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1);
    if (index.isValid() && view_->fontMetrics().horizontalAdvance(text) + padding > cell.width()) {
      // Passing the cell's rectangle makes the tip vanish as soon as the mouse leaves that cell,
      // so it cannot linger over a neighbour with another text.
      QToolTip::showText(help->globalPos(), text, view_->viewport(), cell);
    } else {
      QToolTip::hideText();
    }
    // The event is consumed in both cases, which keeps the view from running its own tooltip
    // handling afterwards.
    return true;
  }

 private:
  QAbstractItemView* view_;
};

// Where the window keeps its size, position and splitter between runs.
QSettings WindowSettings() {
  return QSettings(QStringLiteral("Mijotin2"), QStringLiteral("Mijotin2"));
}

}  // namespace

// Creates the widgets from the outside in. The order matters: the tab builders use PageControl1 as
// parent, so it must exist before they run, and the keyboard and accessibility steps come last
// because the widgets they deal with must exist by then.
void TForm1::BuildWindow() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Mijotin 2"));
  setWindowIcon(QIcon(QStringLiteral(":/resources/mijotin.png")));
  resize(800, 600);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildBanner());

  PairSplitter1 = Named(new QSplitter(Qt::Horizontal, central), "PairSplitter1");
  // The left pane has to enter the splitter first: the stretch factors, the collapsible flags and
  // the sizes below all go by index, with 0 for the left pane and 1 for the right.
  PairSplitter1->addWidget(BuildLeftPane());
  PairSplitterSide2 = Named(new QWidget(PairSplitter1), "PairSplitterSide2");
  auto* right = new QVBoxLayout(PairSplitterSide2);
  right->setContentsMargins(0, 0, 0, 0);
  PageControl1 = Named(new QTabWidget(PairSplitterSide2), "PageControl1");
  page1 = BuildBaseTab();
  page2 = BuildPersonalTab();
  TabSheet1 = BuildIngredientTab();
  PageControl1->addTab(page1, QStringLiteral("Recettes de Base"));
  PageControl1->addTab(page2, QStringLiteral("Vos Recettes"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Recherche Avancée"));
  PageControl1->addTab(BuildRatedTab(), QStringLiteral("Mes recettes &notées"));
  right->addWidget(PageControl1);
  PairSplitter1->addWidget(PairSplitterSide2);
  // With factors 0 and 1, extra window width goes to the tabs while the left pane keeps the width
  // the user gave it.
  PairSplitter1->setStretchFactor(0, 0);
  PairSplitter1->setStretchFactor(1, 1);
  // Neither pane can be dragged down to nothing; the left one stops at the minimum width set in
  // BuildLeftPane.
  PairSplitter1->setCollapsible(0, false);
  PairSplitter1->setCollapsible(1, false);
  // The two parts, 232 and 568, add up to the 800 pixels of the window's starting width.
  // RestoreWindowLayout may replace them later with the saved state.
  PairSplitter1->setSizes({232, 800 - 232});
  layout->addWidget(PairSplitter1, 1);
  setCentralWidget(central);
  statusBar()->setObjectName(QStringLiteral("barreetat"));
  SetKeyboard();
  SetAccessibility();
}

// Tab and Shift+Tab walk the controls top to bottom, left pane first; the
// hidden ones (other tabs, the third tab's left pane) are skipped.
void TForm1::SetKeyboard() {
  const QList<QWidget*> order{rechercheedit,
                              lancerchbouton,
                              modetitre,
                              modetexte,
                              categorierecherche,
                              grilleresultat,
                              grilleresultat2,
                              dblisterecette,
                              PageControl1,
                              memokerlam,
                              note1,
                              note2,
                              note3,
                              note4,
                              note5,
                              comkerlam,
                              impkerlambouton,
                              enregkerlambouton,
                              mestitre,
                              categoriebox,
                              auteuredit,
                              mesmemo,
                              newsrecettebouton,
                              Button4,
                              mesenregbouton,
                              imprimermesrecettebouton,
                              listeingredients,
                              montebouton,
                              descentbouton,
                              ajouteringredientbouton,
                              retireringredientbouton,
                              listefrigo,
                              rechercherchefrigo,
                              aproposbouton,
                              quitterbouton};
  // Each call places one widget directly after its predecessor, so the pairs must be linked from
  // first to last for the chain to hold. A new control belongs in the list at the place where Tab
  // should reach it.
  for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  // A table view normally uses Tab to step from cell to cell. Switched off, Tab leaves the grid
  // and follows the chain above; otherwise the focus would be held inside the 250 rows of
  // listeingredients.
  for (StringGrid* g : {listeingredients, listefrigo}) g->setTabKeyNavigation(false);
  SetSearchKeyboard();

  // Binds a key sequence to a member function through an invisible action that the window owns.
  // The window context makes it work whichever control in the window has the focus. The handler is
  // captured by value because the parameter is gone once this helper returns.
  const auto shortcut = [this](const char* keys, void (TForm1::*handler)()) {
    auto* action = new QAction(this);
    action->setShortcut(QKeySequence(QString::fromLatin1(keys)));
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connect(action, &QAction::triggered, this, Guarded([this, handler] { (this->*handler)(); }));
  };
  shortcut("Ctrl+F", &TForm1::FocusSearch);
  shortcut("Ctrl+P", &TForm1::PrintShortcut);
  shortcut("Ctrl+Q", &TForm1::quitterboutonClick);
}

// The window's size, position and splitter as the last run left them; the
// design size, centred, the first time.
void TForm1::RestoreWindowLayout() {
  const QSettings settings = WindowSettings();
  // restoreGeometry returns false for the empty array of a first run and also for data it cannot
  // read, so both end up centred. On a free area of 1920 x 1080 the 800 x 600 window moves to (959
  // - 399, 539 - 299) = (560, 240). With no screen known, the position is left as it is.
  if (!restoreGeometry(settings.value(QStringLiteral("fenetre/geometrie")).toByteArray())) {
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  }
  // Needs the splitter and both its panes, so BuildWindow must have run. An empty or unreadable
  // value changes nothing, and the sizes set there stay.
  PairSplitter1->restoreState(settings.value(QStringLiteral("fenetre/separateur")).toByteArray());
}

// The keys must stay the same as in RestoreWindowLayout, or the saved layout is not found again.
// The values are written out at the latest when the local settings object is destroyed.
void TForm1::SaveWindowLayout() {
  QSettings settings = WindowSettings();
  settings.setValue(QStringLiteral("fenetre/geometrie"), saveGeometry());
  settings.setValue(QStringLiteral("fenetre/separateur"), PairSplitter1->saveState());
}

// The height is fixed, so all spare height in the window goes to the splitter below. Inside the
// row, the stretch between the two buttons pushes quitterbouton to the right edge, less the 15
// pixel margin.
QWidget* TForm1::BuildBanner() {
  Panel1 = Named(new QWidget(this), "Panel1");
  Panel1->setFixedHeight(56);
  auto* row = new QHBoxLayout(Panel1);
  row->setContentsMargins(0, 0, 15, 0);
  row->setSpacing(0);
  Image1 = Label(Panel1, "Image1", QString());
  Image1->setPixmap(QPixmap(QStringLiteral(":/resources/banner.png")));
  row->addWidget(Image1, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->addSpacing(15);
  aproposbouton = PictureButton(Panel1, "aproposbouton", ":/resources/apropos.png", QSize(32, 32),
                                QStringLiteral("à propos de Mijotin2"));
  row->addWidget(aproposbouton, 0, Qt::AlignVCenter);
  row->addStretch(1);
  quitterbouton = PictureButton(Panel1, "quitterbouton", ":/resources/quitter.png", QSize(32, 32),
                                QStringLiteral("Quitter Mijotin2"));
  row->addWidget(quitterbouton, 0, Qt::AlignVCenter);
  return Panel1;
}

// Stacks two layers in the same place: a back one with the picture and the match counts, and a
// front one with the search controls and the recipe lists.
QWidget* TForm1::BuildLeftPane() {
  PairSplitterSide1 = Named(new QWidget(this), "PairSplitterSide1");
  PairSplitterSide1->setMinimumWidth(120);
  auto* layers = new QStackedLayout(PairSplitterSide1);
  // StackAll keeps both layers shown at once, where the default mode would hide every layer but
  // the current one. The current layer is merely raised to the top.
  layers->setStackingMode(QStackedLayout::StackAll);

  // Under the controls: seen only where they are hidden (third tab).
  auto* back = new QWidget(PairSplitterSide1);
  auto* back_column = new QVBoxLayout(back);
  Image2 = Label(back, "Image2", QString());
  Image2->setPixmap(QPixmap(QStringLiteral(":/resources/panneau.png")));
  Image2->setScaledContents(true);
  // The picture's own size would otherwise act as a size hint and keep the pane from being
  // narrowed. Ignored drops that hint, and the scaled contents then fill whatever space the layout
  // grants, without keeping the proportions.
  Image2->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  back_column->addWidget(Image2, 2);
  resultatavanceebase =
      CountLabel(back, "resultatavanceebase", QStringLiteral("0 \nRecette trouvée\ndans la base"));
  back_column->addWidget(resultatavanceebase);
  resultatavanceemoi = CountLabel(back, "resultatavanceemoi",
                                  QStringLiteral("0 \nRecette trouvée\ndans votre base"));
  back_column->addWidget(resultatavanceemoi);
  back_column->addStretch(1);
  Label8 = Label(back, "Label8",
                 QStringLiteral("Pour voir le resultat de vos recherches, Cliquez sur les onglets\n"
                                "[ Recette de Base ] \nou [ Vos recette ]"));
  Label8->setAlignment(Qt::AlignCenter);
  Label8->setWordWrap(true);
  back_column->addWidget(Label8);

  // The controls.
  auto* front = new QWidget(PairSplitterSide1);
  auto* column = new QVBoxLayout(front);
  column->setContentsMargins(4, 4, 4, 6);
  column->setSpacing(6);
  auto* search_row = new QHBoxLayout();
  search_row->setSpacing(2);
  rechercheedit = Named(new QLineEdit(front), "rechercheedit");
  // A line edit does not take ownership of its validator, so the field is passed as parent to have
  // it deleted along with the field.
  rechercheedit->setValidator(new UpperCaseValidator(rechercheedit));
  search_row->addWidget(rechercheedit, 1);
  lancerchbouton = PictureButton(front, "lancerchbouton", ":/resources/chercher.png", QSize(36, 32),
                                 QStringLiteral("Lancer la recherche dans le titre"));
  search_row->addWidget(lancerchbouton);
  column->addLayout(search_row);
  column->addWidget(BuildSearchOptions(front));

  auto* grids = new QWidget(front);
  // Both result grids share one cell of this box. Its fixed height keeps dblisterecette below from
  // moving when one grid replaces the other, or when both are hidden.
  grids->setFixedHeight(208);
  auto* same_place = new QGridLayout(grids);
  same_place->setContentsMargins(0, 0, 0, 0);
  grilleresultat = Named(new StringGrid(3, 2, true, grids), "grilleresultat");
  grilleresultat2 = Named(new StringGrid(3, 2, true, grids), "grilleresultat2");
  const int widths[2][3] = {{298, 64, 64}, {292, 64, 64}};
  StringGrid* both[2] = {grilleresultat, grilleresultat2};
  for (int g = 0; g < 2; ++g) {
    for (int c = 0; c < 3; ++c) both[g]->SetColWidth(c, widths[g][c]);
    both[g]->setSelectionBehavior(QAbstractItemView::SelectRows);
    both[g]->setSelectionMode(QAbstractItemView::SingleSelection);
    both[g]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    both[g]->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Only the title is read: it fills the width, the number and the match
    // count stay hidden, and a cut title shows whole in its tooltip.
    both[g]->setColumnHidden(1, true);
    both[g]->setColumnHidden(2, true);
    // Stretch sizes the title column to the view whenever the pane's width changes, which is why
    // the horizontal scroll bar can stay off.
    both[g]->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    new CutTextTips(both[g]);
    same_place->addWidget(both[g], 0, 0);
  }
  grilleresultat->SetCell(0, 0, QStringLiteral("Résultat de la recherche"));
  grilleresultat->SetCell(1, 0, QStringLiteral("numero"));
  grilleresultat2->SetCell(0, 0, QStringLiteral("Résulstat de la recherche"));
  grilleresultat2->SetCell(1, 0, QStringLiteral("num"));
  column->addWidget(grids);

  dblisterecette = Named(new DBGrid(front), "dblisterecette");
  // As with the ingredient grids in SetKeyboard, Tab must leave the list and not walk through its
  // cells.
  dblisterecette->setTabKeyNavigation(false);
  new CutTextTips(dblisterecette);
  column->addWidget(dblisterecette, 1);

  layers->addWidget(back);
  layers->addWidget(front);
  // A stacked layout makes the first widget added its current one, which here is the back layer.
  // Without this call it would lie on top and cover the controls.
  layers->setCurrentWidget(front);
  return PairSplitterSide1;
}

// PageControl1 is the parent, so it must already exist. The recipe text and the comment box share
// the spare height three to one.
QWidget* TForm1::BuildBaseTab() {
  auto* page = Named(new QWidget(PageControl1), "page1");
  auto* column = new QVBoxLayout(page);
  memokerlam = Named(new DBMemo(page), "memokerlam");
  // Tab moves on to the next control and inserts no tab character; the order set in SetKeyboard
  // would otherwise end in this memo.
  memokerlam->setTabChangesFocus(true);
  column->addWidget(memokerlam, 3);

  Panel2 = Named(new QWidget(page), "Panel2");
  auto* rating = new QHBoxLayout(Panel2);
  rating->setContentsMargins(0, 0, 0, 0);
  Label1 = Label(Panel2, "Label1", QStringLiteral("Note:"));
  rating->addWidget(Label1);
  note1 = Named(new QRadioButton(QStringLiteral("*"), Panel2), "note1");
  note2 = Named(new QRadioButton(QStringLiteral("**"), Panel2), "note2");
  note3 = Named(new QRadioButton(QStringLiteral("***"), Panel2), "note3");
  note4 = Named(new QRadioButton(QStringLiteral("****"), Panel2), "note4");
  note5 = Named(new QRadioButton(QStringLiteral("*****"), Panel2), "note5");
  // Radio buttons with the same parent exclude one another, so Panel2 makes these five a single
  // group. Another radio button placed directly in this panel would join it.
  for (QRadioButton* b : {note1, note2, note3, note4, note5}) rating->addWidget(b);
  // Starts the group at one star. Since a click can only move the mark and not clear it, the user
  // always leaves one of the five chosen.
  note1->setChecked(true);
  rating->addStretch(1);
  Label2 = Label(Panel2, "Label2", QStringLiteral("Commentaires :"));
  rating->addWidget(Label2);
  column->addWidget(Panel2);

  comkerlam = Named(new PlainTextBox(page), "comkerlam");
  comkerlam->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  comkerlam->setTabChangesFocus(true);
  column->addWidget(comkerlam, 1);

  auto* buttons = new QHBoxLayout();
  impkerlambouton = Button(page, "impkerlambouton", QStringLiteral("Imprimer la Recette"),
                           ":/resources/imprimer.png");
  enregkerlambouton =
      Button(page, "enregkerlambouton", QStringLiteral("Enregistrer le Commentaire"),
             ":/resources/enregistrer.png");
  buttons->addWidget(impkerlambouton);
  buttons->addStretch(1);
  buttons->addWidget(enregkerlambouton);
  column->addLayout(buttons);
  return page;
}

// Builds the form for the user's own recipes. The text box mesmemo takes the spare height, so the
// title, category and button rows keep their natural height.
QWidget* TForm1::BuildPersonalTab() {
  auto* page = Named(new QWidget(PageControl1), "page2");
  auto* column = new QVBoxLayout(page);

  auto* title_row = new QHBoxLayout();
  Label3 = Label(page, "Label3", QStringLiteral("Titre de la Recette :"));
  title_row->addWidget(Label3);
  auto* title_place = new QGridLayout();
  mestitre = Named(new QLineEdit(page), "mestitre");
  mestitre->setValidator(new TitleValidator(mestitre));
  DBEdit1 = Named(new DBEdit(page), "DBEdit1");
  // DBEdit1 lies in the same grid cell as mestitre and starts hidden. A hidden widget takes no
  // room in a layout, so swapping the two does not shift the row.
  DBEdit1->setVisible(false);
  title_place->addWidget(mestitre, 0, 0);
  title_place->addWidget(DBEdit1, 0, 0);
  title_row->addLayout(title_place, 1);
  column->addLayout(title_row);

  auto* category_row = new QHBoxLayout();
  Label4 = Label(page, "Label4", QStringLiteral("Catégorie :"));
  category_row->addWidget(Label4);
  categoriebox = Named(new QComboBox(page), "categoriebox");
  // An editable box accepts a category that is not in its list, and NoInsert keeps Enter from
  // adding the typed text to that list.
  categoriebox->setEditable(true);
  categoriebox->setInsertPolicy(QComboBox::NoInsert);
  category_row->addWidget(categoriebox, 1);
  Label5 = Label(page, "Label5", QStringLiteral("Auteur :"));
  category_row->addWidget(Label5);
  auteuredit = Named(new QLineEdit(page), "auteuredit");
  category_row->addWidget(auteuredit, 1);
  column->addLayout(category_row);

  mesmemo = Named(new PlainTextBox(page), "mesmemo");
  mesmemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mesmemo->setTabChangesFocus(true);
  column->addWidget(mesmemo, 1);

  auto* buttons = new QHBoxLayout();
  newsrecettebouton = Button(page, "newsrecettebouton", QStringLiteral("Nouvelle Recette"),
                             ":/resources/nouveau.png");
  Button4 = Button(page, "Button4", QStringLiteral("Supprimer"), ":/resources/supprimer.png");
  mesenregbouton =
      Button(page, "mesenregbouton", QStringLiteral("Enregistrer"), ":/resources/enregistrer.png");
  imprimermesrecettebouton =
      Button(page, "imprimermesrecettebouton", QStringLiteral("Imprimer la Recette"),
             ":/resources/imprimer.png");
  for (QPushButton* b : {newsrecettebouton, Button4, mesenregbouton, imprimermesrecettebouton})
    buttons->addWidget(b);
  column->addLayout(buttons);
  return page;
}

// Places its controls by fixed page coordinates and not by a layout, so they do not grow with the
// window. Across the page, listeingredients covers x 5 to 240, the buttons between the lists end
// at 336, and listefrigo covers 349 to 549. Widening one of them means moving its neighbours by
// hand.
QWidget* TForm1::BuildIngredientTab() {
  auto* page = Named(new QWidget(PageControl1), "TabSheet1");
  Label9 = Label(page, "Label9", QStringLiteral("Liste des ingrédients"));
  Label9->move(5, 9);
  listeingredients = Named(new StringGrid(2, 250, false, page), "listeingredients");
  listeingredients->setGeometry(5, 33, 235, 471);
  Label10 = Label(page, "Label10", QStringLiteral("Ingrédients de la recette"));
  Label10->move(344, 9);
  listefrigo = Named(new StringGrid(2, 1, false, page), "listefrigo");
  listefrigo->setGeometry(349, 32, 200, 248);
  for (StringGrid* g : {listeingredients, listefrigo}) {
    // Column 1 holds data that the user does not see; a click still selects the whole row, hidden
    // cell included.
    g->setColumnHidden(1, true);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setShowGrid(false);
    g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Keeps the last column at its own width and not spread over the rest of the view.
    g->horizontalHeader()->setStretchLastSection(false);
  }

  montebouton = Named(new QToolButton(page), "montebouton");
  montebouton->setIcon(QIcon(QStringLiteral(":/resources/monter.png")));
  montebouton->setIconSize(QSize(32, 32));
  montebouton->setGeometry(295, 33, 41, 40);
  montebouton->setToolTip(QStringLiteral("Remonter l'ingredient sélectionné dans le liste"));
  descentbouton = Named(new QToolButton(page), "descentbouton");
  descentbouton->setIcon(QIcon(QStringLiteral(":/resources/descendre.png")));
  descentbouton->setIconSize(QSize(32, 32));
  descentbouton->setGeometry(296, 73, 40, 40);
  descentbouton->setToolTip(QStringLiteral("Redescendre l'ingredient sélectionné dans la liste"));

  ajouteringredientbouton =
      Button(page, "ajouteringredientbouton", QStringLiteral("Ajouter"), ":/resources/ajouter.png");
  // The layout direction affects this button alone and serves only to swap the picture and the
  // caption.
  ajouteringredientbouton->setLayoutDirection(Qt::RightToLeft);  // picture right of the caption
  ajouteringredientbouton->setGeometry(248, 163, 88, 40);
  ajouteringredientbouton->setToolTip(QStringLiteral("Ajouter à la liste de recherche"));
  retireringredientbouton =
      Button(page, "retireringredientbouton", QStringLiteral("Retirer"), ":/resources/retirer.png");
  retireringredientbouton->setGeometry(248, 232, 88, 40);
  retireringredientbouton->setToolTip(QStringLiteral("Retirer de la liste de recherche"));
  rechercherchefrigo = Button(page, "rechercherchefrigo", QStringLiteral("Lancer la Recherche"),
                              ":/resources/frigo.png");
  rechercherchefrigo->setGeometry(347, 288, 204, 40);
  rechercherchefrigo->setToolTip(QStringLiteral("Lancer la recherche"));

  Label7 =
      Label(page, "Label7",
            QStringLiteral("La recherche a pour base le premier ingrédient, le chiffre a coté "
                           "du résultat correspond au nombre d'ingrédient trouvé dans le reste "
                           "de la liste"));
  Label7->setWordWrap(true);
  // The size has to be set before the label is anchored, since the anchor computes the position
  // from it and never changes it. The coordinates hold until the page is first resized.
  Label7->setGeometry(248, 446, 302, 60);
  // On a page of 558 x 514 the label lands at x = 558 - 8 - 302 = 248 and y = 514 - 8 - 60 = 446,
  // just where setGeometry put it; on a larger page it moves right and down with the corner.
  new BottomRightAnchor(Label7, 8, 8);
  return page;
}
