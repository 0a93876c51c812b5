// Recipe text reader: a recipe's text (RECETTE of the collection, or a personal
// recipe typed freely) split into its servings, times, ingredient lines and
// steps, without losing a byte.
//
// The text is cut into lines, each kept with its own line end (CR LF, LF, a
// lone CR, or none for the last), so that joining every Line's `text` and `end`
// gives the text back exactly. Each line gets one kind:
//
//   kServings     "Pour 4 personnes", "Pour 6 pots", "4 personnes", "Pour 4 à 6
//                 personnes", "Portions : 4", "Nombre de parts : 6"; the first such
//                 line only
//   kTime         "Préparation : 20 min", "Temps de cuisson : 1 h 30", "Cuisson :
//                 2 heures", "Repos : 1 nuit", "Sans cuisson"
//   kHeading      "Ingrédients :", "Réalisation :", "Préparation :" (no time),
//                 "Pour la pâte :", "Conseil :" ... a short line ending in ':'
//   kIngredient   a line of the ingredient list (see below)
//   kStep         a line of the method; "1. Éplucher ...", "2) ...", "Étape 3 : ..."
//                 or a plain paragraph
//   kBlank        nothing but blanks
//   kText         anything else (introduction, advice, variants), left alone
//
// Sections. An ingredients heading ("Ingrédients", in any case, with or without
// accents, with "pour 4 personnes" or ':' after it) opens the ingredient list; a
// method heading ("Réalisation", "Préparation", "Étapes", "Instructions",
// "Méthode", "Recette", "Déroulement") opens the steps; an advice heading
// ("Conseil", "Note", "Astuce", "Variante(s)", "Remarque", "Suggestion") opens
// text left alone. Without headings, a line that begins with a bullet ("-", "–",
// "—", "•", "*", "·") or with a quantity opens the ingredient list, and a line
// numbered "1." or "1)" opens the steps. Inside the list, a blank line followed
// by a line that is neither bulleted nor quantified ends it: what follows is the
// method.
//
// An ingredient line: an optional bullet, then
//   quantity  "3", "1,5", "0.5", "1/2", "½", "1 ½", "1 1/2", "2 à 3", "2-3",
//             "2 ou 3", "1 500" (thousands), "un" / "une" (1); or none
//             ("quelques", "sel, poivre")
//   unit      g, kg, mg, cl, dl, l, ml (also "gr", "grammes", "kilo(s)",
//             "litre(s)", ...), cuillère(s) à café / à soupe (also "cuillerée",
//             "c. à c.", "c. à s.", "cc", "cs", "càc", "càs", "cuil. à soupe"),
//             pincée, verre, tasse, tranche, gousse, brin, feuille, boîte,
//             sachet, botte, rouleau, filet, each with its plural; or no unit (a
//             count of whole things, "3 yaourts")
//   "de", "d'" or "d’" when a unit precedes the name
//   name      up to the first ',', '(' or ';' ("tomates bien mûres")
//   rest      from there to the end (", coupées en dés"), possibly empty
// A unit needs a quantity or "quelques" before it; a line inside the list that
// does not read this way is an ingredient with no quantity, its whole text the
// name. Numbers are read with std::from_chars; a decimal comma reads as a point.
//
// The name is matched to the cross-reference's ingredient list by the rule of
// the fridge search (textfold::IngredientPattern: whole words, case and accents
// folded, plural endings accepted): the longest listed name found in it, the
// first of the list among equals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "recipes/textfold.h"

namespace recipetext {

enum class LineKind { kBlank, kText, kServings, kTime, kHeading, kIngredient, kStep };

// The unit of an ingredient line. kCount: a number of whole things, or none.
enum class Unit {
  kCount,
  kGram,
  kKilogram,
  kMilligram,
  kCentilitre,
  kDecilitre,
  kLitre,
  kMillilitre,
  kTeaspoon,    // cuillère à café
  kTablespoon,  // cuillère à soupe
  kPinch,
  kGlass,
  kCup,
  kSlice,
  kClove,
  kSprig,
  kLeaf,
  kTin,
  kSachet,
  kBunch,
  kRoll,
  kFillet,
};

// The unit as the list shows it in French ("g", "cuillère à soupe", "pincée";
// empty for kCount), singular.
std::string_view UnitName(Unit unit);

// A half-open byte range of a line's text.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool empty() const { return begin == end; }
};

struct Ingredient {
  size_t line = 0;   // index in Recipe::lines
  std::string text;  // the line without its bullet and outer blanks
  bool quantified = false;
  double low = 0;   // the quantity; for a range its lower end
  double high = 0;  // equal to `low` unless a range
  bool range = false;
  Unit unit = Unit::kCount;
  std::string unit_text;  // the unit as written ("cuillères à soupe", "c. à s."), or empty
  std::string name;       // "dinde", "tomates bien mûres"; the whole text when unread
  std::string rest;       // ", coupées en dés", or empty
  int listed = -1;        // index of the matched name in the ingredient list, or -1
  // Where the pieces stand in Recipe::lines[line].text.
  Span quantity;   // "2 à 3"; empty when not quantified
  Span unit_span;  // "g"; empty without a unit
  Span name_span;
};

// A time as stated: its text after the label ("20 min", "1 h 30") and its
// length in minutes, or -1 when the text gives none ("Sans cuisson" gives 0).
struct Duration {
  std::string text;
  int minutes = -1;
  bool stated() const { return !text.empty(); }
};

struct Line {
  LineKind kind = LineKind::kText;
  std::string text;  // without its line end
  std::string end;   // "\r\n", "\n", "\r" or "" (the last line only)
};

struct Recipe {
  std::vector<Line> lines;

  // Servings: 0 when the text states none. `servings_high` differs from
  // `servings` for "Pour 4 à 6 personnes".
  int servings = 0;
  int servings_high = 0;
  std::string servings_unit;  // "personnes", "pots", "verres", "parts", ...
  size_t servings_line = 0;   // index in `lines`, meaningful when servings > 0
  Span servings_span;         // the number (or range) in that line

  Duration preparation;
  Duration cooking;
  Duration rest;  // "Repos : 2 h"

  std::vector<Ingredient> ingredients;
  std::vector<std::string> steps;  // each step's text without its number
  std::vector<size_t> step_lines;  // their indices in `lines`
};

// The ingredient names of the cross-reference file, each folded once.
class IngredientList {
 public:
  IngredientList() = default;
  explicit IngredientList(std::vector<std::string> names);

  // Index of the longest name found in `text` as whole words, the first of the
  // list among equals; -1 when none is.
  int Match(std::string_view text) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::vector<textfold::IngredientPattern> patterns_;
  std::vector<size_t> by_length_;  // indices, longest names first
};

// Reads `text`. Never fails: a line that cannot be read is kText (or an
// ingredient with no quantity, inside the list). `list` may be null (no
// matching; every `listed` stays -1).
Recipe Read(std::string_view text, const IngredientList* list = nullptr);

// The text back from its lines.
std::string Join(const Recipe& recipe);

// French number text: "3", "1,5", "0,25" (at most `decimals` decimals, trailing
// zeros dropped).
std::string FormatNumber(double value, int decimals = 2);

// Plural and singular of a French word, by the usual rules (-s; -x after -au,
// -eau, -eu and for the seven nouns in -ou that take it; -al to -aux; words in
// -s, -x, -z unchanged). Singular undoes them where it can tell.
std::string Plural(std::string_view word);
std::string Singular(std::string_view word);

}  // namespace recipetext
