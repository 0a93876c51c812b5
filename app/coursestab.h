// The "Liste de courses" tab: the recipes added with their portions, and the
// list of what to buy (recipes/courses.h merges it), each line ticked off by a
// click or the space bar.
//
// Every change is written at once to the user data directory; a list file that
// does not read is set aside with a message and a fresh list starts. Buttons:
// "Retirer la recette" (the recipe selected), "Imprimer la liste" (through the
// print dialog seam, on as many pages as it takes), "Exporter la liste" (a
// plain text file, through the file dialog seam), "Vider la liste" (asks
// first). The count label says how many recipes and lines the list has and how
// many are ticked. Handlers catch nothing: errors reach the error report.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recipes/courses.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class CoursesTab : public QWidget {
  Q_OBJECT

 public:
  explicit CoursesTab(QWidget* parent = nullptr);
  ~CoursesTab() override;

  // Reads the list kept in `directory` (ending in "/"; empty: kept in memory
  // only for the run).
  void Open(const std::string& directory);
  // Where the names of the ingredient list come from, asked each time the lines
  // are made (the ingredient list is filled at the window's first activation).
  void SetIngredientNames(std::function<std::vector<std::string>()> names);

  // Adds a recipe as shown, with its portions, and keeps the list.
  void Add(courses::Recipe recipe);

  void coursesretirerboutonClick();
  void coursesimprimerboutonClick();
  void coursesexporterboutonClick();
  void coursesviderboutonClick();
  void coursesarticlesChange(QListWidgetItem* item);

  const courses::ShoppingList& List() const { return list_; }
  // The count label's text.
  QString CountText() const;

  QLabel* coursescompte = nullptr;
  QLabel* Label11 = nullptr;  // "Recettes :"
  QListWidget* coursesrecettes = nullptr;
  QPushButton* coursesretirerbouton = nullptr;
  QLabel* Label12 = nullptr;  // "Articles :"
  QListWidget* coursesarticles = nullptr;
  QPushButton* coursesimprimerbouton = nullptr;
  QPushButton* coursesexporterbouton = nullptr;
  QPushButton* coursesviderbouton = nullptr;

 signals:
  // After every change of the list, with the number of its lines.
  void Changed(int items);

 private:
  const recipetext::IngredientList* Ingredients();
  void Keep();
  void Refresh();

  courses::ShoppingList list_;
  std::string directory_;
  std::vector<courses::Item> items_;
  std::function<std::vector<std::string>()> names_;
  std::unique_ptr<recipetext::IngredientList> ingredients_;
  bool refreshing_ = false;

 protected:
  // The ingredient list may have been filled since the last change.
  void showEvent(QShowEvent* event) override;
};
