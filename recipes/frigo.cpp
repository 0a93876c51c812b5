/*
 * Turns a list of numbers into scored rows by moving one table's cursor. Each piece cut from the
 * list is parsed just before its lookup, a successful Locate puts the table on the recipe, and the
 * field references taken before the loop then read that record. Sorting is the last step, so an
 * exception skips it.
 */
#include "recipes/frigo.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "db/db_str.h"
#include "db/db_util.h"
#include "dbf/dbf.h"
#include "recipes/textfold.h"

namespace recipes {

namespace {

// A recipe number as a 32-bit decimal integer.
int32_t ToNumber(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars skips no spaces and accepts no plus sign. It stops at the first character it cannot
  // use, so "12a" leaves stop before end and is refused; 2147483648 is refused through the range
  // error.
  if (text.empty() || error != std::errc() || stop != end)
    throw std::invalid_argument(db::Format(db::str::kInvalidInteger, text.c_str()));
  return value;
}

}  // namespace

std::vector<std::string> SplitNumbers(std::string_view list) {
  std::vector<std::string> numbers;
  while (!list.empty() && list != ";") {
    const size_t semicolon = list.find(';');
    numbers.emplace_back(list.substr(0, semicolon));
    // Without this exit npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (semicolon == std::string_view::npos) break;
    list.remove_prefix(semicolon + 1);
  }
  return numbers;
}

void RankFridge(dbf::DbfTable& collection, std::string_view number_list,
                const std::vector<std::string>& other_ingredients, std::vector<FridgeHit>& hits) {
  hits.clear();
  // The other ingredients, each folded once.
  std::vector<textfold::IngredientPattern> others;
  others.reserve(other_ingredients.size());
  for (const std::string& name : other_ingredients) others.emplace_back(name);
  textfold::FoldedText recipe;
  std::string recipe_text;  // one buffer for every candidate's memo

  db::Field& num = collection.FieldByName("NUM");
  db::Field& title = collection.FieldByName("TITREMIN");
  db::Field& text = collection.FieldByName("RECETTE");
  for (const std::string& number : SplitNumbers(number_list)) {
    const int32_t value = ToNumber(number);
    if (!collection.Locate("NUM", db::Value(int64_t(value)),
                           {db::loCaseInsensitive, db::loPartialKey}))
      continue;
    recipe.Assign(text.AsStringView(&recipe_text));
    int matches = 0;
    for (const textfold::IngredientPattern& other : others)
      matches += other.FoundIn(recipe) ? 1 : 0;
    hits.push_back({matches, num.AsString(), title.AsString()});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const FridgeHit& a, const FridgeHit& b) { return a.matches > b.matches; });
}

}  // namespace recipes
