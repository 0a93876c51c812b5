// Portions: a recipe text rewritten for another number of servings, its
// quantities rescaled and rounded the way a cook writes them.
//
// Scale() keeps every byte of the text but the servings number and the
// quantities (with their units, and the plural of what they count). At the
// stated servings, and for a text that states none, it gives the text back
// unchanged. Each quantity is multiplied by servings / stated and rounded:
//   g, kg, mg, ml, cl, dl, l   two significant digits from 100 g (or ml) up,
//                              steps of 5 from 10 to 100, of ½ below 10; 1 000 g
//                              or more is written in kg and 1 000 ml (100 cl)
//                              or more in l, and below that back in g, and in
//                              the line's own cl, dl or ml (cl for a line in l)
//   whole things, spoons,      the nearest half, at least ½ ("1 ½", "½")
//   pinches, slices, cloves...
// Both ends of a range are rescaled ("2 à 3" -> "4 à 6"); a range whose ends
// round alike becomes one number. Lines without a quantity stay as they are,
// and so does everything outside the ingredient list (a step's "20 minutes").
// A unit written as a word takes the plural from 2 on ("2 cuillères",
// "1 gousse"); abbreviations stay as written ("2 c. à s."); a count's name
// follows its number ("3 œufs", "1 œuf", "½ oignon"), up to its first
// preposition ("2 pommes de terre"); the servings word too ("1 personne").
#pragma once

#include <string>
#include <string_view>

#include "recipes/recipetext.h"

namespace portions {

// A quantity with its unit; `high` equals `low` unless a range.
struct Amount {
  double low = 0;
  double high = 0;
  recipetext::Unit unit = recipetext::Unit::kCount;
};

// Grams for a mass, millilitres for a volume, the amount itself otherwise.
double InBase(double value, recipetext::Unit unit);
bool IsMass(recipetext::Unit unit);
bool IsVolume(recipetext::Unit unit);

// `amount` times `factor`, rounded by the rules above, in the unit they choose
// (`amount.unit` tells which of cl, dl or ml a volume below 1 l goes back to).
Amount Rescaled(const Amount& amount, double factor);

// `amount` in the unit a cook would write it in (kg from 1 000 g, l from
// 1 000 ml, else g and the line's own small volume unit), not rounded.
Amount Expressed(const Amount& amount);

// The number part of an amount in French: "3", "1,5", "½", "1 ½", "2 à 3".
// Halves of counted things are written with "½"; other values with a comma.
std::string AmountText(const Amount& amount);

// The line of `ingredient` (in `recipe`) with its quantity replaced by
// `amount`: the number, the unit (its word inflected, or the abbreviation when
// the unit changed) and, for a count, the name's inflection. `list` helps keep
// a listed name's singular ("ananas"); it may be null.
std::string RewriteLine(const recipetext::Recipe& recipe, const recipetext::Ingredient& ingredient,
                        const Amount& amount, const recipetext::IngredientList* list);

// The recipe's text for `servings` (see above). `servings` below 1 gives the
// text unchanged.
std::string Scale(const recipetext::Recipe& recipe, int servings,
                  const recipetext::IngredientList* list = nullptr);
std::string Scale(std::string_view text, int servings,
                  const recipetext::IngredientList* list = nullptr);

}  // namespace portions
