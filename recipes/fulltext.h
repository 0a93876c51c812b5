// Full-text search: the recipes whose title or text holds every word typed.
//
// A query is the text typed, folded and cut into words as recipe texts are
// (textfold::FoldedText: spaces, apostrophes and punctuation separate words, a
// hyphen joins two into one). Words of one or two letters ("de", "la", the
// "l" of "l'ail") are left out unless nothing else is typed. Each word is
// matched as the ingredient matching does (textfold::IngredientPattern): as a
// whole word, case and accents folded, œ as oe, also with -s, -x, or -aux for
// a word ending in -al. A recipe is found when each word is in its title or
// in its text.
//
// Ranking: first the recipes whose title holds the most words of the query,
// then those whose title and text hold the words most often, then record
// order.
//
// Searching by scan (ScanSearch) reads every record; the collection is
// searched through its word index (recipes/wordindex.h) with the same result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_dataset.h"
#include "recipes/textfold.h"

namespace fulltext {

class Query {
 public:
  struct Word {
    std::string folded;  // as in a folded text: letters, digits, '-' between parts
    textfold::IngredientPattern pattern;
    // One part only (no hyphen): found exactly when a word of the text is
    // `folded` or one of its plural forms (Variants).
    bool simple;
  };

  explicit Query(std::string_view typed);
  bool Empty() const { return words_.empty(); }
  const std::vector<Word>& Words() const { return words_; }

 private:
  std::vector<Word> words_;
};

// The words of a folded text that a simple query word `word` is found as:
// itself, with -s, with -x, and with -aux in place of a final -al.
std::vector<std::string> Variants(std::string_view word);

// The words of a folded text (split at spaces and punctuation; hyphens stay
// inside), in order.
std::vector<std::string_view> TextWords(std::string_view folded);

// How one found recipe ranks.
struct Match {
  int64_t record = 0;   // the record number, or the place in the scan
  int title_words = 0;  // words of the query found in the title
  int occurrences = 0;  // places where a word of the query is found, title and text
  bool operator==(const Match&) const = default;
};

// Sorts found recipes into their rank order.
void Rank(std::vector<Match>* matches);

// Whether a recipe with this folded title and text is found; `m` receives its
// counts (its record is left unchanged).
bool Score(const Query& query, const textfold::FoldedText& title, const textfold::FoldedText& text,
           Match* m);

// One recipe found, as the hit grids list it.
struct Found {
  std::string title;
  std::string number;
  bool operator==(const Found&) const = default;
};

// The fields a search reads: the title listed and searched, the text
// searched, the number listed.
struct TextFields {
  const char* title;
  const char* text;
  const char* number;
};
inline constexpr TextFields kBaseFields{"TITREMIN", "RECETTE", "NUM"};
inline constexpr TextFields kPersonalFields{"TITRE", "RECETTE", "NUM"};

// Reads every record from the table's first one, in its current order, and
// calls `found` with the counts of each record found (its record left 0), the
// table standing on it.
void Scan(db::DataSet& table, const TextFields& fields, const Query& query,
          const std::function<void(Match*)>& found);

// Searches every record from the table's first one, in its current order,
// and lists the recipes found in rank order.
std::vector<Found> ScanSearch(db::DataSet& table, const TextFields& fields, const Query& query);

}  // namespace fulltext
