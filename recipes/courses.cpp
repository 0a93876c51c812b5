/*
 * Keeps a shopping list as recipe texts plus the keys of ticked items, and works out the items
 * afresh on each call. Items reads the texts, groups ingredient lines by ingredient and kind of
 * quantity, adds up each group and words it after its first line. Ticks refer to those keys, so
 * they match only while the same ingredient list is passed. Serialize and Parse turn the recipes
 * and ticks into tab-separated lines and back; Load and Save tie them to a file, and Load moves
 * one that Parse refuses aside.
 */
#include "recipes/courses.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "recipes/portions.h"
#include "recipes/replacefile.h"
#include "recipes/textfold.h"

namespace courses {

using recipetext::Unit;

namespace {

// Names the ingredient of a line, so that different wordings meet in one group. The prefixes "="
// (found in the list) and "~" (not found) keep the two sorts of name from colliding.
std::string IngredientKey(const recipetext::Ingredient& ing,
                          const recipetext::IngredientList* list) {
  if (list != nullptr && ing.listed >= 0)
    return "=" + textfold::Fold(list->names()[size_t(ing.listed)]);
  // Not in the list: the name folded, each word made singular.
  const std::string folded = textfold::Fold(ing.name.empty() ? ing.text : ing.name);
  std::string key = "~";
  // An empty word between two blanks is skipped, and a space is added only once the key holds more
  // than its "~". The last word ends at size(), so p becomes size() + 1 and the loop stops.
  for (size_t p = 0; p <= folded.size();) {
    const size_t e = std::min(folded.find(' ', p), folded.size());
    if (e > p) {
      if (key.size() > 1) key += ' ';
      key += recipetext::Singular(folded.substr(p, e - p));
    }
    p = e + 1;
  }
  return key;
}

// Tells which quantities of an ingredient may be added. Masses add up across units, as do volumes,
// but flour by weight and flour by volume stay two items; other units add only to themselves.
// Lines without a quantity merge only when their whole folded text is equal.
std::string KindKey(const recipetext::Ingredient& ing) {
  if (!ing.quantified) return "t:" + textfold::Fold(ing.text);
  if (portions::IsMass(ing.unit)) return "m";
  if (portions::IsVolume(ing.unit)) return "v";
  if (ing.unit == Unit::kCount) return "n";
  return "u:" + std::string(recipetext::UnitName(ing.unit));
}

// Leaves no tab or line break in a field, since those separate fields and lines. The backslash is
// doubled so that Unescape can tell a written "\t" from an escaped tab.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

[[noreturn]] void Damaged(size_t line, const std::string& what) {
  throw std::runtime_error("ligne " + std::to_string(line) + " : " + what);
}

std::string Unescape(std::string_view text, size_t line) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps past the backslash and checks the end before the next character is read.
    if (++i == text.size()) Damaged(line, "échappement incomplet");
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        Damaged(line, "échappement inconnu");
    }
  }
  return out;
}

// Empty fields are kept ("a", tab, tab, "b" gives three), and an empty line gives one empty field,
// so f[0] in Parse exists. The views point into `line`.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t p = 0;;) {
    const size_t e = line.find('\t', p);
    fields.push_back(line.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    if (e == std::string_view::npos) return fields;
    p = e + 1;
  }
}

bool IsNumber(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

void ShoppingList::Remove(size_t index, const recipetext::IngredientList* list) {
  if (index >= recipes_.size()) return;
  recipes_.erase(recipes_.begin() + std::ptrdiff_t(index));
  // Items still reads ticked_ here, so the ticks to keep are gathered apart. An ingredient another
  // recipe still needs stays ticked; the other ticks go, or a recipe added later would show its
  // item already ticked.
  std::set<std::string> kept;
  for (const Item& item : Items(list)) {
    if (item.ticked) kept.insert(item.key);
  }
  ticked_ = std::move(kept);
}

void ShoppingList::Clear() {
  recipes_.clear();
  ticked_.clear();
}

void ShoppingList::SetTicked(const std::string& key, bool ticked) {
  if (ticked) {
    ticked_.insert(key);
  } else {
    ticked_.erase(key);
  }
}

std::vector<Item> ShoppingList::Items(const recipetext::IngredientList* list) const {
  struct Group {
    size_t recipe;
    size_t ingredient;
    double low = 0;  // grams or millilitres for a mass or a volume
    double high = 0;
  };
  std::vector<recipetext::Recipe> parsed;
  parsed.reserve(recipes_.size());
  for (const Recipe& r : recipes_) parsed.push_back(recipetext::Read(r.text, list));

  std::vector<Item> items;
  std::vector<Group> groups;
  std::map<std::string, size_t> by_key;
  for (size_t i = 0; i < parsed.size(); ++i) {
    for (size_t k = 0; k < parsed[i].ingredients.size(); ++k) {
      const recipetext::Ingredient& ing = parsed[i].ingredients[k];
      const std::string key = IngredientKey(ing, list) + "|" + KindKey(ing);
      // The index is that of the item about to be pushed; for a known key emplace leaves the first
      // index in place. items and groups grow together, so one index serves both.
      auto [it, added] = by_key.emplace(key, items.size());
      if (added) {
        items.push_back({key, {}, ticked_.count(key) > 0, {}});
        groups.push_back({i, k});
      }
      Item& item = items[it->second];
      Group& group = groups[it->second];
      // Recipes are walked in rising order, so comparing with the last one is enough: an
      // ingredient twice in recipe 0 and once in recipe 2 gives {0, 2}.
      if (item.recipes.empty() || item.recipes.back() != i) item.recipes.push_back(i);
      group.low += portions::InBase(ing.low, ing.unit);
      group.high += portions::InBase(ing.high, ing.unit);
    }
  }
  for (size_t g = 0; g < items.size(); ++g) {
    const recipetext::Recipe& recipe = parsed[groups[g].recipe];
    const recipetext::Ingredient& first = recipe.ingredients[groups[g].ingredient];
    if (!first.quantified) {
      items[g].text = first.text;
      continue;
    }
    // The sums back in the first line's unit, then in the unit a cook would use.
    const double unit = portions::InBase(1, first.unit);
    // With a first line of 1 kg and a second of 500 g, the base sum 1500 divided by 1000 hands 1.5
    // kg to Expressed.
    const portions::Amount sum =
        portions::Expressed({groups[g].low / unit, groups[g].high / unit, first.unit});
    const std::string line = portions::RewriteLine(recipe, first, sum, list);
    // Drops what precedes the quantity. The offset comes from the original line, so RewriteLine
    // must leave that part unchanged.
    items[g].text = TrimEnd(line.substr(first.quantity.begin));
  }
  return items;
}

// Origin and number go out unescaped; Parse accepts only "base" or "perso" and a whole number
// there. Ticks come in the set's sorted order.
std::string ShoppingList::Serialize() const {
  std::string out = std::string(kHeader) + "\n";
  for (const Recipe& r : recipes_) {
    out += "R\t" + r.origin + "\t" + r.number + "\t" + std::to_string(r.portions) + "\t" +
           Escape(r.title) + "\t" + Escape(r.text) + "\n";
  }
  for (const std::string& key : ticked_) out += "C\t" + Escape(key) + "\n";
  return out;
}

ShoppingList ShoppingList::Parse(std::string_view content) {
  ShoppingList list;
  size_t number = 0;
  for (size_t p = 0; p < content.size();) {
    size_t e = content.find('\n', p);
    // A last line without its line break is refused, which catches a file cut off in mid-line.
    if (e == std::string_view::npos) Damaged(number + 1, "fin de ligne manquante");
    const std::string_view line = content.substr(p, e - p);
    p = e + 1;
    if (++number == 1) {
      if (line != kHeader) Damaged(1, "ce n'est pas une liste de courses de Mijotin2");
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    if (f[0] == "R" && f.size() == 6) {
      Recipe r;
      r.origin = std::string(f[1]);
      if (r.origin != "base" && r.origin != "perso") Damaged(number, "origine inconnue");
      if (!IsNumber(f[2])) Damaged(number, "numéro de recette illisible");
      r.number = std::string(f[2]);
      const auto [end, ec] = std::from_chars(f[3].data(), f[3].data() + f[3].size(), r.portions);
      // The whole field must be used up: "4x" stops at the x and is refused, as are an empty,
      // overflowing or negative value. Zero passes, and PlainLines then shows no portions.
      if (ec != std::errc() || end != f[3].data() + f[3].size() || r.portions < 0) {
        Damaged(number, "nombre de portions illisible");
      }
      r.title = Unescape(f[4], number);
      r.text = Unescape(f[5], number);
      list.recipes_.push_back(std::move(r));
    } else if (f[0] == "C" && f.size() == 2) {
      list.ticked_.insert(Unescape(f[1], number));
    } else {
      Damaged(number, "ligne inconnue");
    }
  }
  if (number == 0) Damaged(1, "fichier vide");
  return list;
}

std::vector<std::string> PlainLines(const ShoppingList& shopping,
                                    const recipetext::IngredientList* list) {
  std::vector<std::string> lines;
  if (!shopping.recipes().empty()) lines.push_back("Recettes :");
  for (const Recipe& r : shopping.recipes()) {
    std::string line = "- " + r.title;
    if (r.portions > 0) {
      std::string unit = recipetext::Read(r.text).servings_unit;
      if (unit.empty()) unit = r.portions >= 2 ? "personnes" : "personne";
      line += " (" + std::to_string(r.portions) + " " + unit + ")";
    }
    lines.push_back(line);
  }
  // Without recipes there are no items either, so the result stays empty, with no stray blank
  // line.
  if (!lines.empty()) lines.emplace_back();
  for (const Item& item : shopping.Items(list)) {
    lines.push_back((item.ticked ? "[x] " : "[ ] ") + item.text);
  }
  return lines;
}

Loaded Load(const std::string& directory) {
  Loaded loaded;
  const std::string path = directory + kFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return loaded;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // An empty file sets the fail state on `content`, not on `in`, so it reaches Parse, which
  // reports it as empty.
  if (in) content << in.rdbuf();
  try {
    if (!in || in.bad()) throw std::runtime_error(std::strerror(errno != 0 ? errno : EIO));
    loaded.list = ShoppingList::Parse(content.str());
    return loaded;
  } catch (const std::runtime_error& e) {
    loaded.damaged = true;
    loaded.reason = e.what();
  }
  in.close();
  // The damaged file goes aside under a name not taken yet.
  for (int n = 0; n < 1000; ++n) {
    const std::string aside = path + ".abimee" + (n == 0 ? std::string() : "." + std::to_string(n));
    if (std::filesystem::exists(aside, ec)) continue;
    std::filesystem::rename(path, aside, ec);
    // Set only after the rename succeeded; otherwise the file is still at `path`, where Save
    // writes.
    if (!ec) loaded.kept_aside = aside;
    break;
  }
  return loaded;
}

void Save(const ShoppingList& shopping, const std::string& directory) {
  const std::string path = directory + kFileName;
  try {
    replacefile::ReplaceFile(path, shopping.Serialize());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("La liste de courses n'a pu être enregistrée dans « " + path +
                             " » : " + e.what());
  }
}

}  // namespace courses
