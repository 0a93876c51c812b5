// The fridge search without a window: the recipes of the collection whose
// numbers the base ingredient's number list holds, each with the count of the
// other chosen ingredients that its text mentions under the cross-reference
// file's own rule (whole words, case, accents and plurals ignored:
// textfold::IngredientPattern), ranked by that count, highest first; equal
// counts keep the number list's order. Numbers the collection does not hold
// are left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {
class DbfTable;
}

namespace recipes {

// The numbers of a number list, in order: the text before each ';', and a last
// number not followed by ';'. A lone ';' left at the end (an empty last entry)
// gives no number.
std::vector<std::string> SplitNumbers(std::string_view list);

struct FridgeHit {
  int matches;         // how many of the other ingredients the text mentions
  std::string number;  // NUM as text
  std::string title;   // TITREMIN
};

// Looks each number of `number_list` up in `collection` (through its NUM tag
// when open) and fills `hits`. The caller holds the table's views. A number
// that is not a 32-bit decimal integer raises the dataset layer's "is not a
// valid integer value"; an error leaves in `hits` the recipes found before it,
// in the number list's order. On success `hits` is ranked.
void RankFridge(dbf::DbfTable& collection, std::string_view number_list,
                const std::vector<std::string>& other_ingredients, std::vector<FridgeHit>& hits);

}  // namespace recipes
