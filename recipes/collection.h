// The recipe collection's searches without a window: the title search (over
// the collection or the personal book) and browsing the collection by
// category.
//
// Title search: every record, from the table's first one in its current
// order, whose searched field holds the folded fragment once its letters are
// folded (textfold::TitleContains), is a hit; each record is compared once.
//
// Categories: a recipe's category is CAT_MIN as written, CAT_MAJ its
// upper-case form, which tells categories apart. The records of one category
// are found through the range
// [CAT_MAJ, CAT_MAJ] of the collection's CAT_MAJ tag; a copy of the
// collection without its production index is scanned instead, with the same
// results. Every function that changes the table's order puts its index and
// its current record back as they were (the callers hold its views).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf.h"

namespace collection {

// The fields a title search reads: the one searched, the title listed, the
// recipe number listed as text.
struct TitleFields {
  const char* searched;
  const char* title;
  const char* number;
};
inline constexpr TitleFields kBaseTitles{"TITREMAJ", "TITREMIN", "NUM"};
inline constexpr TitleFields kPersonalTitles{"TITRE", "TITRE", "NUM"};

inline constexpr const char* kCategoryTag = "CAT_MAJ";
inline constexpr const char* kCategoryName = "CAT_MIN";

// Receives one hit: its title as listed and its number as text, valid during
// the call only.
using HitSink = std::function<void(std::string_view title, std::string_view number)>;

// The title search from the table's first record in its current order.
// Returns the hit count. Errors of the table layer propagate; the hits passed
// before stay passed.
int SearchTitles(db::DataSet& table, const TitleFields& fields, std::string_view folded_fragment,
                 const HitSink& hit);

struct Category {
  std::string name;  // CAT_MIN as written
  std::string key;   // CAT_MAJ as stored, blanks trimmed
  int count = 0;
  bool operator==(const Category&) const = default;
};

// Every category of the collection with its recipe count, in the order of
// their folded names, from one pass over the records (the name as the first
// record of each category writes it). Recipes without a category are not
// counted.
std::vector<Category> Categories(dbf::DbfTable& base);

// Calls `visit` on each record of category `key`, the table standing on it,
// in record order.
void ForEachInCategory(dbf::DbfTable& base, const std::string& key,
                       const std::function<void()>& visit);

// The title search over the records of category `key` only, in record order.
int SearchTitlesInCategory(dbf::DbfTable& base, const std::string& key,
                           std::string_view folded_fragment, const HitSink& hit);

struct Listed {
  std::string title;   // TITREMIN
  std::string number;  // NUM as text
  bool operator==(const Listed&) const = default;
};

// Every recipe of category `key` in title order: by folded title, then by
// title as written, then in record order.
std::vector<Listed> CategoryListing(dbf::DbfTable& base, const std::string& key);

}  // namespace collection
