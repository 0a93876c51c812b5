/*
 * Rewrites a recipe text for another number of servings. Each quantified ingredient is multiplied
 * and rounded by Rescaled, then RewriteLine puts the new number into the original line at the
 * spans the recipe reader recorded, so the wording around it stays. Metric amounts are rounded in
 * grams or millilitres and then given a fitting unit; other amounts move in halves. Unit,
 * ingredient and servings words change between singular and plural only when the amount crosses 2.
 */
#include "recipes/portions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "recipes/textfold.h"

namespace portions {

using recipetext::Unit;

namespace {

// Two significant digits from 100 up, steps of 5 from 10, of ½ below (where
// steps of 5 would turn 2 g of saffron into 0 or 5).
double RoundMetric(double v) {
  // The step is a tenth of the leading power of ten: 1234 has step 100 and becomes 1200.
  if (v >= 100) {
    const double step = std::pow(10.0, std::floor(std::log10(v)) - 1);
    return std::round(v / step) * step;
  }
  // From 9.75 rounding to halves would already give 10, so the steps of 5 take over there without
  // a gap: 9.7 gives 9.5, 9.75 gives 10, 12.5 gives 15.
  if (v >= 9.75) return std::max(10.0, std::round(v / 5) * 5);
  // The floor of 0.5 keeps a small amount from vanishing: 0.1 becomes 0.5, not 0.
  return std::max(0.5, std::round(v * 2) / 2);
}

double RoundHalf(double v) {
  return std::max(0.5, std::round(v * 2) / 2);
}

// An amount held in grams or millilitres, in the unit a cook writes it in.
Amount FromBase(double low, double high, Unit unit) {
  // The upper end picks the unit for both ends, so a range never mixes two: 800 to 1200 g becomes
  // 0.8 to 1.2 kg.
  if (IsMass(unit)) {
    if (high >= 1000) return {low / 1000, high / 1000, Unit::kKilogram};
    if (unit == Unit::kMilligram && high < 1) return {low * 1000, high * 1000, Unit::kMilligram};
    return {low, high, Unit::kGram};
  }
  if (IsVolume(unit)) {
    if (high >= 1000) return {low / 1000, high / 1000, Unit::kLitre};
    if (unit == Unit::kMillilitre) return {low, high, Unit::kMillilitre};
    if (unit == Unit::kDecilitre) return {low / 100, high / 100, Unit::kDecilitre};
    // Centilitres, and litres that fell below 1000 ml, end up here: half a litre arrives as 500
    // and leaves as 50 cl.
    return {low / 10, high / 10, Unit::kCentilitre};
  }
  return {low, high, unit};
}

bool IsHalves(double v) {
  const double twice = v * 2;
  // The tolerance accepts values that arithmetic left a hair away from a half.
  return std::fabs(twice - std::round(twice)) < 1e-9;
}

std::string Number(double v, bool halves) {
  if (!halves || !IsHalves(v)) return recipetext::FormatNumber(v);
  // Counting in halves keeps this in whole numbers: 2.5 gives 5 halves, hence "2 ½", and 0.5 gives
  // "½" without a leading zero.
  const long long twice = std::llround(v * 2);
  const long long whole = twice / 2;
  if (twice % 2 == 0) return recipetext::FormatNumber(double(whole));
  return whole == 0 ? std::string("½") : recipetext::FormatNumber(double(whole)) + " ½";
}

bool Halves(Unit unit) {
  return !IsMass(unit) && !IsVolume(unit);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

bool AllLetters(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so accented words pass.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
  });
}

// A unit written as a word ("cuillères à soupe", "gousse", "litres") takes the
// plural on its first word; an abbreviation ("c. à s.", "cs", "g") does not.
std::string InflectUnit(std::string_view unit_text, bool plural) {
  const size_t space = unit_text.find(' ');
  const std::string_view first = unit_text.substr(0, space);
  const std::string folded = textfold::Fold(first);
  // The full stop in "c." fails the letter test; "cs" and "g" are caught by their length. The two
  // four- and five-letter abbreviations have to be named.
  if (!AllLetters(first) || folded.size() < 4 || folded == "cuil" || folded == "cuill") {
    return std::string(unit_text);
  }
  std::string out = plural ? recipetext::Plural(first) : recipetext::Singular(first);
  if (space != std::string_view::npos) out += unit_text.substr(space);
  return out;
}

bool StartsWithElision(std::string_view word) {
  const std::string lower = Lower(word.substr(0, 2));
  if (lower == "d'" || lower == "l'") return true;
  // The typographic apostrophe takes three bytes, so the two-byte prefix holds only its first; the
  // whole character is compared here.
  return word.size() >= 4 && (lower == "d\xe2" || lower == "l\xe2") &&
         word.substr(1, 3) == "\u2019";
}

// The name of a counted thing in the number's agreement, word by word up to its
// first preposition; adverbs are kept as written.
std::string InflectName(std::string_view name, bool plural, const recipetext::IngredientList* list,
                        int listed) {
  // The folded words of the matching list entry show which forms are already singular.
  std::vector<std::string> listed_words;
  if (list != nullptr && listed >= 0) {
    const std::string folded = textfold::Fold(list->names()[size_t(listed)]);
    for (size_t p = 0; p <= folded.size();) {
      const size_t e = std::min(folded.find(' ', p), folded.size());
      if (e > p) listed_words.push_back(folded.substr(p, e - p));
      p = e + 1;
    }
  }
  std::string out;
  size_t p = 0;
  while (p < name.size()) {
    const size_t e = std::min(name.find(' ', p), name.size());
    const std::string_view word = name.substr(p, e - p);
    const std::string lower = Lower(word);
    static const std::initializer_list<std::string_view> kStops = {
        "de", "du", "des", "à", "a", "au", "aux", "en", "pour", "avec", "sans", "sur", "et", "ou"};
    static const std::initializer_list<std::string_view> kAdverbs = {
        "bien", "très", "tres", "assez", "peu", "trop", "plus", "moins"};
    // From the first such word the rest is copied untouched: "pommes de terre" becomes "pomme de
    // terre". A word that starts with a digit or a bracket ends the agreement too.
    if (std::find(kStops.begin(), kStops.end(), lower) != kStops.end() || StartsWithElision(word) ||
        !AllLetters(word.substr(0, 1))) {
      out += name.substr(p);
      return out;
    }
    if (word.empty() || std::find(kAdverbs.begin(), kAdverbs.end(), lower) != kAdverbs.end()) {
      out += word;
    } else if (plural) {
      out += recipetext::Plural(word);
    } else {
      const std::string folded = textfold::Fold(word);
      const bool singular_listed =
          std::find(listed_words.begin(), listed_words.end(), folded) != listed_words.end();
      // A word the list itself uses is left alone, so a listed "noix" does not lose its ending.
      out += singular_listed ? std::string(word) : recipetext::Singular(word);
    }
    if (e < name.size()) out += ' ';
    p = e + 1;
  }
  return out;
}

std::string RangeSeparator(std::string_view quantity) {
  if (quantity.find(" ou ") != std::string_view::npos) return " ou ";
  if (quantity.find("\u2013") != std::string_view::npos) return "\u2013";
  if (quantity.find('-') != std::string_view::npos) return "-";
  return " à ";
}

}  // namespace

bool IsMass(Unit unit) {
  return unit == Unit::kGram || unit == Unit::kKilogram || unit == Unit::kMilligram;
}

bool IsVolume(Unit unit) {
  return unit == Unit::kMillilitre || unit == Unit::kCentilitre || unit == Unit::kDecilitre ||
         unit == Unit::kLitre;
}

double InBase(double value, Unit unit) {
  switch (unit) {
    case Unit::kKilogram:
    case Unit::kLitre:
      return value * 1000;
    case Unit::kMilligram:
      return value / 1000;
    case Unit::kCentilitre:
      return value * 10;
    case Unit::kDecilitre:
      return value * 100;
    default:
      return value;
  }
}

Amount Rescaled(const Amount& amount, double factor) {
  // Small milligram amounts are rounded as milligrams. In grams, 50 mg would be 0.05 and the floor
  // would raise it to 0.5 g.
  if (amount.unit == Unit::kMilligram && amount.high * factor < 1000) {
    return {RoundMetric(amount.low * factor), RoundMetric(amount.high * factor), Unit::kMilligram};
  }
  if (IsMass(amount.unit) || IsVolume(amount.unit)) {
    // Rounding comes before the choice of unit: 1.5 kg times 1.5 is 2250 g, rounded to 2300 and
    // shown as 2.3 kg. Rounded as kilograms it would become 2.5.
    const double low = RoundMetric(InBase(amount.low, amount.unit) * factor);
    const double high = RoundMetric(InBase(amount.high, amount.unit) * factor);
    return FromBase(low, high, amount.unit);
  }
  return {RoundHalf(amount.low * factor), RoundHalf(amount.high * factor), amount.unit};
}

Amount Expressed(const Amount& amount) {
  if (amount.unit == Unit::kMilligram && amount.high < 1000) return amount;
  // Only the unit changes here, without rounding: 1500 g becomes 1.5 kg.
  return FromBase(InBase(amount.low, amount.unit), InBase(amount.high, amount.unit), amount.unit);
}

std::string AmountText(const Amount& amount) {
  const bool halves = Halves(amount.unit);
  std::string out = Number(amount.low, halves);
  const std::string high = Number(amount.high, halves);
  // The printed forms are compared, so two ends that read alike give one number.
  if (high != out) out += " à " + high;
  return out;
}

std::string RewriteLine(const recipetext::Recipe& recipe, const recipetext::Ingredient& ing,
                        const Amount& amount, const recipetext::IngredientList* list) {
  const std::string& line = recipe.lines[ing.line].text;
  if (!ing.quantified) return line;
  const bool halves = Halves(amount.unit);
  std::string number = Number(amount.low, halves);
  const std::string high = Number(amount.high, halves);
  if (high != number) {
    const std::string_view written =
        std::string_view(line).substr(ing.quantity.begin, ing.quantity.end - ing.quantity.begin);
    // A line that held a single number has no separator to reuse; the empty view makes it " à ".
    number += RangeSeparator(ing.range ? written : std::string_view()) + high;
  }
  // The plural starts at 2, as in French, so 1 ½ stays singular.
  const bool plural = amount.high >= 2;
  const bool was_plural = ing.high >= 2;

  std::string out = line.substr(0, ing.quantity.begin) + number;
  // Marks how much of the original line has been used; the spans refer to that line, not to the
  // text being built.
  size_t from = ing.quantity.end;
  if (!ing.unit_span.empty()) {
    out += line.substr(ing.quantity.end, ing.unit_span.begin - ing.quantity.end);
    if (amount.unit == ing.unit) {
      // An unchanged unit keeps the wording of the recipe, inflected only if the number crossed 2.
      out += plural == was_plural ? ing.unit_text : InflectUnit(ing.unit_text, plural);
    } else {
      out += recipetext::UnitName(amount.unit);
    }
    from = ing.unit_span.end;
  }
  // Without a unit word the ingredient itself is counted, so "2 oignons" becomes "1 oignon". A
  // name placed before the quantity has already been copied and is not touched.
  if (ing.unit == Unit::kCount && ing.unit_span.empty() && plural != was_plural &&
      ing.name_span.begin >= from) {
    out += line.substr(from, ing.name_span.begin - from);
    out += InflectName(ing.name, plural, list, ing.listed);
    from = ing.name_span.end;
  }
  out += line.substr(from);
  return out;
}

std::string Scale(const recipetext::Recipe& recipe, int servings,
                  const recipetext::IngredientList* list) {
  // With servings unknown, invalid or unchanged, the text is put back together as it was.
  if (recipe.servings <= 0 || servings <= 0 || servings == recipe.servings) {
    return recipetext::Join(recipe);
  }
  std::vector<std::string> texts;
  texts.reserve(recipe.lines.size());
  for (const recipetext::Line& l : recipe.lines) texts.push_back(l.text);

  const double factor = double(servings) / double(recipe.servings);
  for (const recipetext::Ingredient& ing : recipe.ingredients) {
    if (!ing.quantified) continue;
    // The list must be the one the recipe was read with, because the ingredient's listed index
    // points into its names.
    texts[ing.line] =
        RewriteLine(recipe, ing, Rescaled({ing.low, ing.high, ing.unit}, factor), list);
  }

  std::string& line = texts[recipe.servings_line];
  const recipetext::Span span = recipe.servings_span;
  std::string word_part = line.substr(span.end);
  const bool plural = servings >= 2;
  // Going from 4 to 1 turns "personnes" into "personne"; from 4 to 6 the word is left as written.
  if (plural != (recipe.servings_high >= 2) && AllLetters(recipe.servings_unit)) {
    const size_t w = word_part.find(recipe.servings_unit);
    if (w != std::string::npos) {
      word_part.replace(w, recipe.servings_unit.size(),
                        plural ? recipetext::Plural(recipe.servings_unit)
                               : recipetext::Singular(recipe.servings_unit));
    }
  }
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, servings);
  // to_chars writes no terminating zero, so the string is bounded by the returned pointer.
  line = line.substr(0, span.begin) + std::string(digits, r.ptr) + word_part;

  std::string out;
  // Each line gets back its own ending, which keeps the line breaks of the source.
  for (size_t i = 0; i < texts.size(); ++i) out += texts[i] + recipe.lines[i].end;
  return out;
}

std::string Scale(std::string_view text, int servings, const recipetext::IngredientList* list) {
  return Scale(recipetext::Read(text, list), servings, list);
}

}  // namespace portions
