// The readers of import files: from a file's text (UTF-8) to the recipes and
// notes it holds. A file that is no such file at all raises ReadError (its
// French message names the line where it can); a recipe that cannot be read
// is left out and named in `broken`.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recipes/exchange_recipe.h"

namespace exchange {

struct FileContent {
  std::vector<ImportedRecipe> recipes;
  std::vector<ImportedNote> notes;
  std::vector<std::string> broken;  // "recette 3 « TARTE » : sans ingrédient ..."
};

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// schema.org Recipe JSON-LD.
void ReadJsonLd(std::string_view text, FileContent* out);
// Meal-Master text (recipes/mealmaster.cpp).
void ReadMealMaster(std::string_view text, FileContent* out);

// The property value that marks a collection recipe in a notes backup.
inline constexpr const char* kCollectionId = "mijotin2-collection";

// "recette 3" or "recette 3 « TARTE »".
std::string RecipeName(size_t index, std::string_view title);

}  // namespace exchange
