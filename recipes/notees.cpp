/*
 * Joins two open tables into one sorted list: a pass over the notes keeps those with stars or a
 * comment, then each kept number is looked up in the recipe table for its title. Both loops move
 * the tables' cursors, so the positions are taken before them and put back after.
 */
#include "recipes/notees.h"

#include <algorithm>

#include "recipes/textfold.h"

namespace notees {
namespace {

const db::LocateOptions kByNumber{db::loCaseInsensitive, db::loPartialKey};

// The comment's first non-blank line, cut at a character boundary.
std::string CommentStart(const std::string& comment) {
  size_t start = comment.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  size_t end = comment.find_first_of("\r\n", start);
  if (end == std::string::npos) end = comment.size();
  std::string line = comment.substr(start, end - start);
  // The limit counts bytes. If byte 60 is the second byte of an "é", the cut steps back to 59 and
  // drops the letter whole. The ellipsis comes on top of the limit.
  if (line.size() > kCommentStart) {
    size_t cut = kCommentStart;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
    line += "…";
  }
  return line;
}

}  // namespace

int Stars(const std::string& notation) {
  return notation.size() == 1 && notation[0] >= '0' && notation[0] <= '4' ? notation[0] - '0' + 1
                                                                          : 0;
}

std::vector<Rated> RatedRecipes(dbf::DbfTable& notes, dbf::DbfTable& base) {
  std::vector<Rated> rated;
  if (!notes.Active() || !base.Active()) return rated;
  const db::Bookmark note_at = notes.GetBookmark();
  const int base_at = base.PhysicalRecNo();
  for (notes.First(); !notes.Eof(); notes.Next()) {
    Rated r;
    r.numero = notes.FieldByName("NUMERO").AsString();
    r.stars = Stars(notes.FieldByName("NOTATION").AsString());
    r.comment = CommentStart(notes.FieldByName("COMMENT").AsString());
    if (r.numero.empty() || (r.stars == 0 && r.comment.empty())) continue;
    rated.push_back(std::move(r));
  }
  if (!note_at.empty()) notes.GotoBookmark(note_at);

  std::vector<Rated> found;
  // The reference is fetched once and read after each successful lookup, when it gives the title
  // of the record found.
  db::Field& title = base.FieldByName("TITREMIN");
  for (Rated& r : rated) {
    if (!base.Locate("NUM", db::Value(r.numero), kByNumber)) continue;
    // A partial-key lookup on a number finds that number only.
    if (base.FieldByName("NUM").AsString() != r.numero) continue;
    r.title = title.AsString();
    found.push_back(std::move(r));
  }
  // Without a positive record number there is no place to return to, so the table goes to its
  // first record.
  if (base_at > 0) {
    base.SetRecNo(base_at);
  } else {
    base.First();
  }
  std::stable_sort(found.begin(), found.end(), [](const Rated& a, const Rated& b) {
    if (a.stars != b.stars) return a.stars > b.stars;
    const std::string fa = textfold::Fold(a.title), fb = textfold::Fold(b.title);
    if (fa != fb) return fa < fb;
    // Numbers compare as text here, so "120" comes before "7".
    return a.numero < b.numero;
  });
  return found;
}

}  // namespace notees
