// A recipe as read from an import file, before it becomes a personal record,
// and the pieces shared by the readers (JSON-LD, Meal-Master): durations,
// yields, and the layout of the recipe text as the collection writes it.
//
//   Pour 4 personnes
//   Préparation : 20 min
//   Cuisson : 1 h 30
//
//   Ingrédients :
//   - 250 g de farine
//
//   Réalisation :
//   1. Mélanger ...
//
// followed by what the book has no other place for ("Description : ...").
// Lines end in CR LF, as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exchange {

// An ingredient line or a step; a heading names the part that follows it
// ("Pour la sauce", a HowToSection's name).
struct Item {
  std::string text;
  bool heading = false;
};

struct ImportedRecipe {
  std::string title;  // as found (trimmed)
  std::string author;
  std::vector<std::string> categories;  // names as found
  std::string yield;                    // as found: "4", "4 servings", "1 loaf"
  std::string prep_time;                // laid out: "20 min", "1 h 30"
  std::string cook_time;
  std::vector<Item> ingredients;
  std::vector<Item> steps;
  std::vector<std::pair<std::string, std::string>> extras;  // label, value
  std::optional<std::string> text;                          // the recipe text whole (our export)
  std::string where;                                        // names the recipe in messages
};

// A recipe number, a note and its date, from a notes backup.
struct ImportedNote {
  std::string numero;
  std::string title;
  std::string notation;  // "0" to "4", or empty
  std::string comment;   // as edited
  int64_t date = 0;      // seconds since 1970 (UTC); 0 unknown
  std::string where;
};

// An ISO 8601 duration ("PT1H30M", "P0DT20M", "PT90M") laid out as the
// collection's texts write times ("1 h 30", "20 min", "2 h"); empty when it is
// no duration or zero.
std::string DurationText(std::string_view iso);

// The collection's yield line: "Pour 4 personnes" from "4", "4 servings",
// "4 personnes", "serves 4"; "Pour 1 loaf" from other text with a number; the
// text itself after "Pour " otherwise. Empty for an empty yield.
std::string YieldLine(std::string_view yield);

// The recipe text, CR LF line breaks. `categories_kept` are the names that
// matched no list entry (they go to the end).
std::string LayOut(const ImportedRecipe& recipe, const std::vector<std::string>& categories_kept);

// Whitespace runs (line breaks and tabs included) made one space, ends trimmed.
std::string OneLine(std::string_view text);

// ISO 8601 date-time in UTC ("2026-12-18T05:30:00Z") and back (a date alone,
// or an offset, read as well; 0 when it is none).
std::string IsoDate(int64_t seconds);
int64_t ParseIsoDate(std::string_view text);

// The last change of a file, in seconds since 1970; 0 when it has none.
int64_t FileTime(const std::string& path);

}  // namespace exchange
