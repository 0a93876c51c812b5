// The rated recipes: every recipe of the collection that the notes table
// holds a rating or a comment for, for the list "Mes recettes notées".
#pragma once

#include <string>
#include <vector>

#include "dbf/dbf.h"

namespace notees {

// Bytes of the comment's beginning that the list shows (cut at a character).
inline constexpr size_t kCommentStart = 60;

struct Rated {
  std::string numero;   // the recipe's NUM as text
  std::string title;    // TITREMIN of the collection
  int stars = 0;        // 1 to 5; 0 when the note holds a comment only
  std::string comment;  // its first line, cut to about kCommentStart bytes
  bool operator==(const Rated&) const = default;
};

// The stars a stored notation gives: "0" to "4" give 1 to 5, anything else 0.
int Stars(const std::string& notation);

// Every note of `notes` with a rating or a non-blank comment whose number is a
// recipe of `base`: most stars first, then by folded title, then by number.
// Notes of recipes the collection lacks are left out. Both tables end on the
// record they were on (the notes on the same note, the base in physical
// order on the same record); the callers hold their views.
std::vector<Rated> RatedRecipes(dbf::DbfTable& notes, dbf::DbfTable& base);

}  // namespace notees
