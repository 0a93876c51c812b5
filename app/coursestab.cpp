/*
 * Keeps a shopping list in step in memory, on disk and on screen. list_ is the master copy: the
 * handlers that add, remove or empty change it, write it with Keep() and then rebuild the widgets
 * with Refresh(), which derives items_ from it and emits Changed. Ticking an article is the
 * exception, updating the affected entry without a rebuild. Rows of the two list widgets match the
 * indexes of list_.recipes() and items_, and the handlers rely on that. Printing and export read
 * list_ rather than the widgets, through the same plain lines.
 */
#include "app/coursestab.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/guard.h"
#include "app/printing.h"
#include "app/seams.h"

namespace {

template <typename W>
W* Named(W* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

QString Utf8(const std::string& text) {
  return QString::fromStdString(text);
}

// "1 recette", "2 articles"
QString Counted(qsizetype n, const char* one, const char* many) {
  return QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(n == 1 ? one : many);
}

}  // namespace

CoursesTab::CoursesTab(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TabSheet2"));
  auto* column = new QVBoxLayout(this);
  coursescompte = Named(new QLabel(this), "coursescompte");
  column->addWidget(coursescompte);

  auto* lists = new QHBoxLayout();
  auto* left = new QVBoxLayout();
  Label11 = Named(new QLabel(QStringLiteral("Rec&ettes :"), this), "Label11");
  coursesrecettes = Named(new QListWidget(this), "coursesrecettes");
  // The buddy makes the label's mnemonic, Alt+E, move the focus to the list.
  Label11->setBuddy(coursesrecettes);
  coursesretirerbouton =
      Named(new QPushButton(QStringLiteral("&Retirer la recette"), this), "coursesretirerbouton");
  left->addWidget(Label11);
  left->addWidget(coursesrecettes, 1);
  left->addWidget(coursesretirerbouton);
  auto* right = new QVBoxLayout();
  Label12 = Named(new QLabel(QStringLiteral("&Articles à acheter :"), this), "Label12");
  coursesarticles = Named(new QListWidget(this), "coursesarticles");
  Label12->setBuddy(coursesarticles);
  right->addWidget(Label12);
  right->addWidget(coursesarticles, 1);
  lists->addLayout(left, 1);
  lists->addLayout(right, 2);
  column->addLayout(lists, 1);

  auto* buttons = new QHBoxLayout();
  coursesimprimerbouton =
      Named(new QPushButton(QStringLiteral("&Imprimer la liste"), this), "coursesimprimerbouton");
  coursesimprimerbouton->setIcon(QIcon(QStringLiteral(":/resources/imprimer.png")));
  coursesexporterbouton =
      Named(new QPushButton(QStringLiteral("E&xporter la liste…"), this), "coursesexporterbouton");
  coursesviderbouton =
      Named(new QPushButton(QStringLiteral("&Vider la liste"), this), "coursesviderbouton");
  buttons->addWidget(coursesimprimerbouton);
  buttons->addWidget(coursesexporterbouton);
  buttons->addStretch(1);
  buttons->addWidget(coursesviderbouton);
  column->addLayout(buttons);

  // The cast holds because everything in this list other than the two list widgets is a button;
  // one more widget of another type would need its own case.
  for (QWidget* w : std::initializer_list<QWidget*>{coursesrecettes, coursesretirerbouton,
                                                    coursesarticles, coursesimprimerbouton,
                                                    coursesexporterbouton, coursesviderbouton})
    w->setAccessibleName(w == coursesrecettes   ? QStringLiteral("Recettes de la liste")
                         : w == coursesarticles ? QStringLiteral("Articles à acheter")
                                                : static_cast<QPushButton*>(w)->text().remove('&'));
  setTabOrder(coursesrecettes, coursesretirerbouton);
  setTabOrder(coursesretirerbouton, coursesarticles);
  setTabOrder(coursesarticles, coursesimprimerbouton);
  setTabOrder(coursesimprimerbouton, coursesexporterbouton);
  setTabOrder(coursesexporterbouton, coursesviderbouton);

  connect(coursesretirerbouton, &QPushButton::clicked, this,
          Guarded([this] { coursesretirerboutonClick(); }));
  connect(coursesimprimerbouton, &QPushButton::clicked, this,
          Guarded([this] { coursesimprimerboutonClick(); }));
  connect(coursesexporterbouton, &QPushButton::clicked, this,
          Guarded([this] { coursesexporterboutonClick(); }));
  connect(coursesviderbouton, &QPushButton::clicked, this,
          Guarded([this] { coursesviderboutonClick(); }));
  // This signal fires for changes made by code too, so coursesarticlesChange() has to tell them
  // from clicks.
  connect(coursesarticles, &QListWidget::itemChanged, this,
          Guarded([this](QListWidgetItem* item) { coursesarticlesChange(item); }));
  // Gives an empty list its label and disabled buttons before Open() is called.
  Refresh();
}

CoursesTab::~CoursesTab() = default;

void CoursesTab::Open(const std::string& directory) {
  directory_ = directory;
  // Starting from an empty list matters when directory is empty: nothing is loaded then, and the
  // former list must not remain.
  list_ = courses::ShoppingList();
  if (!directory_.empty()) {
    courses::Loaded loaded = courses::Load(directory_);
    list_ = std::move(loaded.list);
    if (loaded.damaged) {
      const QString file = Utf8(directory_ + courses::kFileName);
      QString text = QStringLiteral("La liste de courses « %1 » est illisible (%2). ")
                         .arg(file, Utf8(loaded.reason));
      text += loaded.kept_aside.empty()
                  ? QStringLiteral("Elle n'a pu être mise de côté ; une nouvelle liste commence.")
                  : QStringLiteral(
                        "Elle est mise de côté sous « %1 » et une nouvelle liste "
                        "commence.")
                        .arg(Utf8(loaded.kept_aside));
      seams::messageBox().Show(text);
    }
  }
  Refresh();
}

void CoursesTab::SetIngredientNames(std::function<std::vector<std::string>()> names) {
  names_ = std::move(names);
  Refresh();
}

// Null until a source of names is set. The ingredient list is cached and rebuilt only when the
// names differ from those it was made from; the pointer belongs to ingredients_ and may dangle
// after a later call, so it is not to be stored.
const recipetext::IngredientList* CoursesTab::Ingredients() {
  if (!names_) return nullptr;
  std::vector<std::string> names = names_();
  if (!ingredients_ || ingredients_->names() != names)
    ingredients_ = std::make_unique<recipetext::IngredientList>(std::move(names));
  return ingredients_.get();
}

void CoursesTab::Add(courses::Recipe recipe) {
  list_.Add(std::move(recipe));
  Keep();
  Refresh();
}

void CoursesTab::coursesretirerboutonClick() {
  const int row = coursesrecettes->currentRow();
  if (row < 0 || size_t(row) >= list_.recipes().size()) return;
  list_.Remove(size_t(row), Ingredients());
  Keep();
  Refresh();
  // Refresh() selects the first row; this goes back to the place of the removed one. Removing row
  // 2 of three leaves two, and min(2, 1) selects row 1; an emptied list gives -1, no selection.
  coursesrecettes->setCurrentRow(std::min(row, coursesrecettes->count() - 1));
}

// Does not call Refresh(), which would delete the very item whose signal is being handled; only
// the count label is renewed and Changed emitted.
void CoursesTab::coursesarticlesChange(QListWidgetItem* item) {
  if (refreshing_) return;
  const int row = coursesarticles->row(item);
  if (row < 0 || size_t(row) >= items_.size()) return;
  const bool ticked = item->checkState() == Qt::Checked;
  // itemChanged also reports changes other than the check mark; these write nothing.
  if (items_[size_t(row)].ticked == ticked) return;
  items_[size_t(row)].ticked = ticked;
  // The tick is stored by the article's key, since items_ is rebuilt on each refresh.
  list_.SetTicked(items_[size_t(row)].key, ticked);
  Keep();
  coursescompte->setText(CountText());
  emit Changed(int(items_.size()));
}

void CoursesTab::coursesimprimerboutonClick() {
  QStringList lines;
  for (const std::string& l : courses::PlainLines(list_, Ingredients())) lines << Utf8(l);
  const QString title = QStringLiteral("Liste de courses");
  printing::PrintRecipe(title, title, lines);
}

void CoursesTab::coursesexporterboutonClick() {
  const QString path = seams::fileDialog().SaveFileName(
      QStringLiteral("Exporter la liste de courses"),
      QDir::home().filePath(QStringLiteral("liste-de-courses.txt")),
      QStringLiteral("Texte (*.txt);;Tous les fichiers (*)"));
  if (path.isEmpty()) return;
  std::string text = "Liste de courses\n\n";
  for (const std::string& l : courses::PlainLines(list_, Ingredients())) text += l + "\n";
  QFile file(path);
  const QByteArray bytes = QByteArray::fromStdString(text);
  // flush() pushes the buffered bytes out, so that a full disk is reported here and not hidden
  // behind the message of success.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
      !file.flush()) {
    seams::messageBox().Show(QStringLiteral("La liste n'a pu être exportée dans « %1 » : %2")
                                 .arg(path, file.errorString()));
    return;
  }
  file.close();
  seams::messageBox().Show(QStringLiteral("Liste de courses exportée dans « %1 »").arg(path));
}

void CoursesTab::coursesviderboutonClick() {
  if (list_.recipes().empty()) return;
  if (!seams::messageBox().Ask(QStringLiteral("Vider la liste de courses ?"))) return;
  list_.Clear();
  Keep();
  Refresh();
}

void CoursesTab::Keep() {
  if (!directory_.empty()) courses::Save(list_, directory_);
}

// Two recipes giving five articles, one ticked, read "2 recettes, 5 articles, 1 coché"; with no
// ticks the last part is left out.
QString CoursesTab::CountText() const {
  if (list_.recipes().empty()) return QStringLiteral("La liste de courses est vide");
  const qsizetype ticked =
      std::count_if(items_.begin(), items_.end(), [](const courses::Item& i) { return i.ticked; });
  QString text = Counted(qsizetype(list_.recipes().size()), "recette", "recettes") +
                 QStringLiteral(", ") + Counted(qsizetype(items_.size()), "article", "articles");
  if (ticked > 0) text += QStringLiteral(", ") + Counted(ticked, "coché", "cochés");
  return text;
}

// Refreshing here also emits Changed, even when the list is the same.
void CoursesTab::showEvent(QShowEvent* event) {
  Refresh();
  QWidget::showEvent(event);
}

void CoursesTab::Refresh() {
  // Filling the list sets check states, which fires itemChanged; the flag keeps the handler from
  // taking them for clicks.
  refreshing_ = true;
  items_ = list_.Items(Ingredients());
  coursesrecettes->clear();
  for (const courses::Recipe& r : list_.recipes()) {
    QString text = Utf8(r.title);
    // A recipe without a portion count shows its title alone; with 4 it reads "(4 personnes)"
    // after it.
    if (r.portions > 0)
      text += QStringLiteral(" (%1)").arg(Counted(r.portions, "personne", "personnes"));
    coursesrecettes->addItem(text);
  }
  coursesarticles->clear();
  for (const courses::Item& i : items_) {
    // Building the item with the list as parent appends it, so row i shows items_[i]; clear()
    // above deletes the former ones.
    auto* item = new QListWidgetItem(Utf8(i.text), coursesarticles);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(i.ticked ? Qt::Checked : Qt::Unchecked);
  }
  const bool any = !list_.recipes().empty();
  for (QPushButton* b :
       {coursesretirerbouton, coursesimprimerbouton, coursesexporterbouton, coursesviderbouton})
    b->setEnabled(any);
  // clear() has dropped the current row, and the remove button needs one.
  if (any && coursesrecettes->currentRow() < 0) coursesrecettes->setCurrentRow(0);
  coursescompte->setText(CountText());
  refreshing_ = false;
  emit Changed(int(items_.size()));
}
