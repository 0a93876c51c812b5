// The shopping list ("Liste de courses"): recipes added with their chosen
// portions, and the list of what to buy that their ingredient lines make.
//
// The list keeps each recipe's text as it was shown (rescaled for the portions
// chosen) and computes its lines from those texts (recipetext::Read):
//  - quantified lines of the same ingredient are merged when their units are
//    compatible: any masses (g, kg, mg) together, any volumes (ml, cl, dl, l)
//    together, counts of whole things together, and each other unit only with
//    itself (a cuillère à café stays apart from a cuillère à soupe and from
//    grams). The merged line is the first one's text with the sum written in
//    the unit a cook would use ("300 g" and "1 kg" of flour give "1,3 kg");
//  - the same ingredient is the same name of the cross-reference's list, or for
//    names not in it, the same name once folded and made singular;
//  - lines without a quantity ("sel, poivre") are kept as written, once each;
//  - lines come in the order in which their ingredient first appears.
// A line ticked off stays ticked across changes of the list as long as a line
// of the same ingredient and kind of unit remains.
//
// The file "listecourses.txt" in the user data directory holds the list as UTF-8
// text lines ending in LF:
//   Mijotin2 liste de courses 1
//   R<TAB>origin<TAB>number<TAB>portions<TAB>title<TAB>text
//   C<TAB>key of a ticked line
// where origin is "base" or "perso", and title, text and key are escaped (\\ for
// a backslash, \t, \n and \r for TAB, LF and CR). It is written whole to a new
// file and renamed over the old one. A file that does not read this way is
// damaged: Load renames it aside (listecourses.txt.abimee, then .abimee.1 ...)
// and starts a fresh list.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "recipes/recipetext.h"

namespace courses {

inline constexpr const char* kFileName = "listecourses.txt";
inline constexpr const char* kHeader = "Mijotin2 liste de courses 1";

// A recipe on the list.
struct Recipe {
  std::string origin;  // "base" (the collection) or "perso" (the personal book)
  std::string number;  // its NUM as text
  std::string title;
  int portions = 0;  // as chosen; 0 when the text states no servings
  std::string text;  // the recipe's text for those portions
  bool operator==(const Recipe&) const = default;
};

// A line of the list.
struct Item {
  std::string key;   // the ingredient and the kind of unit; what a tick follows
  std::string text;  // "1,3 kg de farine", "sel, poivre"
  bool ticked = false;
  std::vector<size_t> recipes;  // indices of the recipes it comes from
};

class ShoppingList {
 public:
  void Add(Recipe recipe) { recipes_.push_back(std::move(recipe)); }
  // Removes the recipe at `index` (no effect when out of range); ticks of lines
  // that no recipe left makes are dropped.
  void Remove(size_t index, const recipetext::IngredientList* list);
  void Clear();
  const std::vector<Recipe>& recipes() const { return recipes_; }

  // The lines, computed from the recipes' texts; `list` may be null.
  std::vector<Item> Items(const recipetext::IngredientList* list) const;
  void SetTicked(const std::string& key, bool ticked);
  const std::set<std::string>& ticked() const { return ticked_; }

  // The file's content, and the list back from it. Parse throws
  // std::runtime_error naming the line that does not read.
  std::string Serialize() const;
  static ShoppingList Parse(std::string_view content);

  bool operator==(const ShoppingList&) const = default;

 private:
  std::vector<Recipe> recipes_;
  std::set<std::string> ticked_;
};

// The list as plain text, for export and printing: a heading, the recipes with
// their portions, then one line per item, "[x] " before a ticked one and
// "[ ] " before the others. Lines end in LF.
std::vector<std::string> PlainLines(const ShoppingList& shopping,
                                    const recipetext::IngredientList* list);

struct Loaded {
  ShoppingList list;
  bool damaged = false;
  std::string kept_aside;  // where a damaged file went ("" when it could not be moved)
  std::string reason;      // why it did not read
};

// Reads `directory` + kFileName; a missing file gives an empty list.
Loaded Load(const std::string& directory);

// Writes the list to `directory` + kFileName by a new file and a rename. Throws
// std::runtime_error with a French message naming the file and the system's
// reason; the file on disk is then left as it was.
void Save(const ShoppingList& shopping, const std::string& directory);

}  // namespace courses
