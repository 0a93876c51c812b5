// The sample recipe collection: composes titles, categories and recipe texts
// from the inputs in data/ with a seeded generator, so that the same inputs and
// seed always give the same collection.
//
// Inputs (UTF-8 text; '#' starts a comment line; columns are TAB-separated):
//   ingredients.tsv   name, article, gender, plural or -, measure, family
//   categories.tsv    name, share, side families, S or D
//   plats.tsv         dish, category, main families, title form
//   techniques.tsv    infinitive, families
//   qualificatifs.txt title endings, one a line
//   phrases.txt       sentence templates under [section] headings
// Each file documents its own columns and placeholders. A malformed input
// raises std::runtime_error naming the file and line.
//
// The collection: unique recipe numbers, mostly ascending with gaps and a few
// out of order; titles of at most 60 bytes with their upper-case form;
// categories of at most 21 bytes; texts listing ingredients and numbered
// steps, lines ending in CR LF; some recipes present two or three times with
// small variations.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace recipegen {

struct Ingredient {
  std::string name;     // as the ingredient list shows it
  std::string article;  // le, la, l' or les
  bool feminine = false;
  std::string plural;  // empty for a mass noun
  std::string measure;
  std::string family;
  std::string noun;  // the name as running text writes it ("échalote")
};

struct Category {
  std::string name;
  int share = 0;
  std::vector<std::string> side_families;
  bool sweet = false;
};

struct Dish {
  std::string name;
  std::string category;
  std::vector<std::string> families;
  std::string form;  // de, a, both or art
};

struct Technique {
  std::string verb;
  std::vector<std::string> families;
};

struct Inputs {
  std::vector<Ingredient> ingredients;
  std::vector<Category> categories;
  std::vector<Dish> dishes;
  std::vector<Technique> techniques;
  std::vector<std::string> qualifiers;
  std::map<std::string, std::vector<std::string>> phrases;  // by section
};

// Reads and checks the inputs in `dir`.
Inputs LoadInputs(const std::string& dir);

struct Recipe {
  int64_t num = 0;
  std::string title;        // TITREMIN
  std::string title_upper;  // TITREMAJ
  std::string category;     // CAT_MIN
  std::string category_upper;
  std::string text;  // RECETTE
};

inline constexpr int kTitleSize = 60;
inline constexpr int kCategorySize = 21;

// Exactly `count` recipes in table order.
std::vector<Recipe> Generate(const Inputs& inputs, int count, uint64_t seed);

}  // namespace recipegen
