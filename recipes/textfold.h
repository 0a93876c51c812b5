// Case- and accent-insensitive matching of recipe texts: the one rule by which
// the cross-reference builder, the fridge search, the full-text search and the
// title search compare what the user means with what the recipes say. Plain
// C++ over UTF-8 bytes; ICU supplies the folding of each character.
//
// Folding a character: compatibility decomposition, combining marks removed,
// Latin letters reduced to their ASCII spelling (Œ, œ -> oe; Æ -> ae; ß -> ss;
// ø -> o), then Unicode case folding. So É, é and e fold alike, and so do Œ, œ
// and oe. Combining marks and format characters vanish (a decomposed "e" with
// an accent folds to "e"). Bytes that are not UTF-8 count as punctuation.
//
// Ingredient names are matched as whole words. The folded text of a recipe
// (FoldedText) is its words' folded letters and digits, each run of
// characters between two words reduced to one gap byte:
//   ' '  spaces, line breaks and apostrophes only ("l'ail" is "l ail");
//   '-'  a hyphen among them ("chou-fleur");
//   '.'  anything else (punctuation).
// A name is found when its words appear in order, each beginning right after a
// gap (or the text's start) and ending right before one (or the text's end),
// where a hyphen joins two words into one: "chou" is not found in "chou-fleur"
// nor in "choucroute". Each word of the name may carry a French plural ending:
// -s, -x, or -aux for a word ending in -al ("pomme de terre" is found in
// "pommes de terre", "chou" in "choux", "bocal" in "bocaux"). Between two
// words of the name the text may have spaces, line breaks, apostrophes or a
// hyphen, but no other punctuation. A name without any letter or digit is never
// found.
//
// Titles are matched as substrings: TitleContains folds the letters of the
// title and keeps every other character as it is, then looks for the folded
// fragment anywhere in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace textfold {

// The title form: letters folded, every other character kept as its bytes
// (spaces included: a search fragment is trimmed before it is folded).
std::string Fold(std::string_view text);

// True when `folded_fragment` (a result of Fold) occurs in `title` once the
// title's letters are folded. An empty fragment is never found. Allocates
// nothing for titles of usual length (up to a few hundred bytes).
bool TitleContains(std::string_view title, std::string_view folded_fragment);

// The folded form of a recipe text for ingredient matching (see above). Keeps
// its buffer from one Assign to the next, so scanning many texts with one
// object allocates only while the buffer grows.
class FoldedText {
 public:
  FoldedText() = default;
  explicit FoldedText(std::string_view text) { Assign(text); }
  void Assign(std::string_view text);
  std::string_view View() const { return folded_; }

 private:
  std::string folded_;
};

// One ingredient name, folded once, tested against many texts.
class IngredientPattern {
 public:
  explicit IngredientPattern(std::string_view name);

  bool FoundIn(const FoldedText& text) const;
  // Folds `text` first; for one test of a text.
  bool FoundIn(std::string_view text) const { return FoundIn(FoldedText(text)); }
  // How many places of `text` the name is found at.
  int CountIn(const FoldedText& text) const;

 private:
  bool WordAt(std::string_view text, size_t word, size_t* pos) const;
  bool MatchAt(std::string_view text, size_t pos) const;
  // The first place at or after `from` where the name is found; npos if none.
  size_t FindFrom(std::string_view text, size_t from) const;

  std::vector<std::string> words_;
  std::vector<char> gaps_;  // gaps_[i] joins words_[i] and words_[i + 1]
  std::string anchor_;      // what every match of the first word begins with
};

}  // namespace textfold
