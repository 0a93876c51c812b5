// schema.org Recipe JSON-LD as the web recipe managers write it: a Recipe
// object, an array of them, or a @graph whose other nodes (WebPage, Person,
// ImageObject ...) are passed over. Property values come as text, numbers,
// objects with a "name" or "text", or arrays of these.
#include <charconv>
#include <nlohmann/json.hpp>

#include "recipes/exchange_readers.h"

namespace exchange {
namespace {

// Objects keep their members in a vector: recipe nodes are small, and this
// parses in about half the time of the map-based form.
using json = nlohmann::ordered_json;

// Deeper nesting is not looked into: no recipe manager nests that far, and
// it keeps the walk's stack small whatever the file.
constexpr int kMaxDepth = 32;

// The "@type" may be one name or an array such as ["Recipe", "NewsArticle"], where one match is
// enough. Names are compared whole, so "RecipeCollection" doesn't count as a recipe.
bool IsRecipeType(const json& type) {
  if (type.is_array()) {
    for (const json& t : type)
      if (IsRecipeType(t)) return true;
    return false;
  }
  if (!type.is_string()) return false;
  const std::string& s = type.get_ref<const std::string&>();
  return s == "Recipe" || s == "schema:Recipe" || s == "http://schema.org/Recipe" ||
         s == "https://schema.org/Recipe";
}

bool HasType(const json& node, std::string_view wanted) {
  if (!node.is_object()) return false;
  const auto t = node.find("@type");
  if (t == node.end()) return false;
  const auto is = [&](const json& v) {
    return v.is_string() && (v.get_ref<const std::string&>() == wanted ||
                             v.get_ref<const std::string&>().ends_with("/" + std::string(wanted)));
  };
  if (is(*t)) return true;
  if (t->is_array())
    for (const json& v : *t)
      if (is(v)) return true;
  return false;
}

// The text a value stands for: text as is, a number as written, an object by
// its name (or text, or @value), an array joined with ", ".
std::string Text(const json& v, int depth = 0) {
  if (depth > kMaxDepth) return {};
  if (v.is_string()) return v.get<std::string>();
  // dump() gives the JSON spelling of the number, so a yield of 4 becomes "4" and 2.5 becomes
  // "2.5".
  if (v.is_number()) return v.dump();
  if (v.is_object()) {
    for (const char* key : {"name", "text", "@value"}) {
      const auto it = v.find(key);
      // The first of the three keys that is present decides, even when its value comes out empty;
      // the later ones are then not tried.
      if (it != v.end()) return Text(*it, depth + 1);
    }
    return {};
  }
  if (v.is_array()) {
    std::string out;
    for (const json& e : v) {
      // Each element goes on one line before the join, and one that comes out empty adds no
      // separator: ["a", null, 4] gives "a, 4".
      const std::string s = OneLine(Text(e, depth + 1));
      if (!s.empty()) out += (out.empty() ? "" : ", ") + s;
    }
    return out;
  }
  // Null, true and false have no text, so callers treat them like an empty value.
  return {};
}

// A member set to null counts as absent, so callers test only the pointer. A `node` that isn't an
// object also gives null, since its find() returns end(). The pointer refers into the parsed
// document and is valid only while that lives unchanged.
const json* Find(const json& node, const char* key) {
  const auto it = node.find(key);
  return it == node.end() || it->is_null() ? nullptr : &*it;
}

std::string TextOf(const json& node, const char* key) {
  const json* v = Find(node, key);
  return v ? Text(*v) : std::string();
}

// Splits text into its non-empty lines.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The bound includes text.size(), which is still a valid start for find and substr; the last
  // piece then sets start to size + 1 and ends the loop. "a\n\nb" (size 4) is cut at 0, 2 and 3:
  // "a", an empty piece that is dropped, and "b".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = OneLine(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Flattens instructions of whatever shape into one list in document order: a string, an array, a
// step object, or sections nested in one another. In the items pushed, true marks the name of a
// section and false a step.
void AddSteps(const json& v, std::vector<Item>* steps, int depth) {
  if (depth > kMaxDepth) return;
  if (v.is_string()) {
    // Some files hold the whole method in one string, so each non-empty line of it becomes a step.
    for (std::string& line : Lines(v.get_ref<const std::string&>()))
      steps->push_back({std::move(line), false});
  } else if (v.is_array()) {
    for (const json& e : v) AddSteps(e, steps, depth + 1);
  } else if (v.is_object()) {
    const json* items = Find(v, "itemListElement");
    // An untyped or differently typed node with a list and no text is handled as a section too.
    // One that has both a list and a "text" is read as a single step by its text, and a section
    // without a list leaves just its name.
    if (HasType(v, "HowToSection") || (items && !Find(v, "text"))) {
      const std::string name = OneLine(TextOf(v, "name"));
      if (!name.empty()) steps->push_back({name + " :", true});
      if (items) AddSteps(*items, steps, depth + 1);
      return;
    }
    std::string text = OneLine(TextOf(v, "text"));
    // The name is a fallback: a step with the name "Cuire" and the text "Cuire 20 minutes" gives
    // only the text.
    if (text.empty()) text = OneLine(TextOf(v, "name"));
    if (!text.empty()) steps->push_back({std::move(text), false});
  }
}

// Properties read into their own place, or left out on purpose (pictures,
// links to other nodes, ratings that are not the user's).
constexpr std::string_view kPlaced[] = {"@context",
                                        "@type",
                                        "@id",
                                        "name",
                                        "author",
                                        "recipeCategory",
                                        "recipeYield",
                                        "yield",
                                        "prepTime",
                                        "cookTime",
                                        "recipeIngredient",
                                        "ingredients",
                                        "recipeInstructions",
                                        "text",
                                        "dateModified",
                                        "image",
                                        "video",
                                        "thumbnailUrl",
                                        "mainEntityOfPage",
                                        "publisher",
                                        "review",
                                        "aggregateRating",
                                        "identifier",
                                        "isPartOf",
                                        "inLanguage",
                                        "dateCreated"};

// The French labels of the properties the book keeps at the end of the text.
constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
    {"description", "Description"},
    {"recipeCuisine", "Cuisine"},
    {"keywords", "Mots-clés"},
    {"totalTime", "Temps total"},
    {"cookingMethod", "Méthode"},
    {"suitableForDiet", "Régime"},
    {"nutrition", "Valeurs nutritives"},
    {"tool", "Ustensiles"},
    {"supply", "Fournitures"},
    {"estimatedCost", "Coût"},
    {"url", "Source"},
    {"datePublished", "Publiée le"}};

// "calories : 250 kcal, fatContent : 12 g" from a NutritionInformation.
std::string Nutrition(const json& v) {
  if (!v.is_object()) return Text(v);
  std::string out;
  // With ordered_json the members come in the file's order, and so do the parts of the result.
  for (const auto& [key, value] : v.items()) {
    if (key.starts_with("@")) continue;
    const std::string s = OneLine(Text(value));
    if (!s.empty()) out += (out.empty() ? "" : ", ") + key + " : " + s;
  }
  return out;
}

// When DurationText returns nothing for the value, the file's own wording is kept rather than
// lost.
std::string Duration(const json& node, const char* key) {
  const std::string raw = OneLine(TextOf(node, key));
  const std::string laid_out = DurationText(raw);
  return laid_out.empty() ? raw : laid_out;
}

// Works in two passes: the labelled properties first, in the order of kLabels, then the remaining
// ones in the file's order under their own key.
void ReadExtras(const json& node, ImportedRecipe* r) {
  for (const auto& [key, label] : kLabels) {
    // The std::string supplies the terminating zero that Find's const char* needs and a
    // string_view doesn't promise.
    const json* v = Find(node, std::string(key).c_str());
    if (!v) continue;
    std::string value = key == "nutrition"   ? Nutrition(*v)
                        : key == "totalTime" ? Duration(node, "totalTime")
                                             : Text(*v);
    // The description alone keeps its line breaks; the other values become one line.
    if (key != "description") value = OneLine(value);
    if (!value.empty()) r->extras.emplace_back(label, std::move(value));
  }
  // Anything else that holds text keeps its own name.
  for (const auto& [key, value] : node.items()) {
    if (key.starts_with("@")) continue;
    bool known = false;
    // Both lists are checked so that nothing appears twice. A property newly read elsewhere in
    // this reader must be added to kPlaced, or it also turns up here among the extras.
    for (std::string_view k : kPlaced) known = known || k == key;
    for (const auto& [k, label] : kLabels) known = known || k == key;
    // Under an unknown key, objects and booleans are dropped, while an array is kept through Text,
    // even one of objects.
    if (known || !(value.is_string() || value.is_number() || value.is_array())) continue;
    const std::string s = OneLine(Text(value));
    if (!s.empty()) r->extras.emplace_back(key, s);
  }
}

std::vector<std::string> Categories(const json& node) {
  std::vector<std::string> names;
  const json* v = Find(node, "recipeCategory");
  if (!v) return names;
  // One value may hold several names: "Desserts, Gâteaux" gives two. Splitting on commas is
  // harmless to the book's own list, as no name in kCategories contains one.
  const auto add = [&names](std::string_view s) {
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(',', start);
      if (end == std::string_view::npos) end = s.size();
      std::string name = OneLine(s.substr(start, end - start));
      if (!name.empty()) names.push_back(std::move(name));
      start = end + 1;
    }
  };
  if (v->is_array()) {
    for (const json& e : *v) add(Text(e));
  } else {
    add(Text(*v));
  }
  return names;
}

// The number that identifies a collection recipe, when `node` is one of a
// notes backup.
std::optional<std::string> CollectionNumber(const json& node) {
  const json* id = Find(node, "identifier");
  if (!id) return std::nullopt;
  const auto of = [](const json& v) -> std::optional<std::string> {
    if (!v.is_object() || TextOf(v, "propertyID") != kCollectionId) return std::nullopt;
    // A matching identifier without a value returns an empty string, not nullopt, so ReadRecipe
    // still takes the node for a note and not for a recipe.
    return OneLine(TextOf(v, "value"));
  };
  if (id->is_array()) {
    for (const json& e : *id)
      if (auto n = of(e)) return n;
    return std::nullopt;
  }
  return of(*id);
}

// Adds either one note to out->notes or, for a rating it can't accept, one line to out->broken. A
// node without a review still gives a note, with no rating or comment set here.
void ReadNote(const json& node, const std::string& numero, const std::string& where,
              FileContent* out) {
  ImportedNote note;
  note.numero = numero;
  note.title = OneLine(TextOf(node, "name"));
  note.where = where;
  const json* review = Find(node, "review");
  // Only the first review of an array is read; an empty array counts as no review, because front()
  // must not be called on it.
  if (review && review->is_array()) review = review->empty() ? nullptr : &review->front();
  if (review && review->is_object()) {
    if (const json* rating = Find(*review, "reviewRating")) {
      const json* value = rating->is_object() ? Find(*rating, "ratingValue") : rating;
      const std::string stars = value ? OneLine(Text(*value)) : std::string();
      int n = 0;
      // The whole string must be an integer from 1 to 5. "4" passes; "4.5" fails because the parse
      // stops at the point, before the end. A refused rating drops the entire note, comment
      // included, while a missing one is accepted.
      const auto [end, ec] = std::from_chars(stars.data(), stars.data() + stars.size(), n);
      if (!stars.empty() &&
          (ec != std::errc() || end != stars.data() + stars.size() || n < 1 || n > 5)) {
        out->broken.push_back(where + " : la note « " + stars + " » n'est pas de 1 à 5 étoiles");
        return;
      }
      // The stored rating counts from 0: one star becomes "0" and five stars "4".
      if (!stars.empty()) note.notation = std::to_string(n - 1);
    }
    note.comment = TextOf(*review, "reviewBody");
    note.date = ParseIsoDate(TextOf(*review, "dateModified"));
  }
  // The review's own date comes first, the recipe node's is the fallback; 0 stands for no date.
  if (note.date == 0) note.date = ParseIsoDate(TextOf(node, "dateModified"));
  out->notes.push_back(std::move(note));
}

void ReadRecipe(const json& node, size_t index, FileContent* out) {
  ImportedRecipe r;
  r.title = OneLine(TextOf(node, "name"));
  r.where = RecipeName(index, r.title);
  // This test comes before the one for a missing name, so a nameless node of a notes backup goes
  // to the notes instead of being reported as a broken recipe.
  if (const std::optional<std::string> numero = CollectionNumber(node)) {
    ReadNote(node, *numero, r.where, out);
    return;
  }
  if (r.title.empty()) {
    out->broken.push_back(r.where + " : elle n'a pas de nom (name)");
    return;
  }
  r.author = OneLine(TextOf(node, "author"));
  r.categories = Categories(node);
  // A node with its own text is complete at this point: the yield, times, ingredients, steps and
  // extras are not read, as they would repeat what the text says. The string skips OneLine to keep
  // its line ends.
  if (const json* text = Find(node, "text"); text && text->is_string()) {
    r.text = text->get<std::string>();
    out->recipes.push_back(std::move(r));
    return;
  }
  const json* yield = Find(node, "recipeYield");
  if (!yield) yield = Find(node, "yield");
  // Of several yields the first is used: ["4", "4 personnes"] gives "4". An empty array goes to
  // Text, which returns an empty string.
  if (yield) r.yield = yield->is_array() && !yield->empty() ? Text(yield->front()) : Text(*yield);
  r.prep_time = Duration(node, "prepTime");
  r.cook_time = Duration(node, "cookTime");
  const json* ingredients = Find(node, "recipeIngredient");
  if (!ingredients) ingredients = Find(node, "ingredients");
  if (ingredients) {
    if (ingredients->is_array()) {
      for (const json& e : *ingredients) {
        std::string line = OneLine(Text(e));
        if (!line.empty()) r.ingredients.push_back({std::move(line), false});
      }
    } else {
      // Ingredients given as one string are split at the line breaks, one item per line.
      for (std::string& line : Lines(Text(*ingredients)))
        r.ingredients.push_back({std::move(line), false});
    }
  }
  if (const json* steps = Find(node, "recipeInstructions")) AddSteps(*steps, &r.steps, 0);
  ReadExtras(node, &r);
  out->recipes.push_back(std::move(r));
}

// Finds the recipes in `v` (a node, an array of nodes, a @graph, a page whose
// mainEntity is the recipe). `index` counts the recipes met.
void Collect(const json& v, int depth, size_t* index, FileContent* out) {
  if (depth > kMaxDepth) return;
  if (v.is_array()) {
    for (const json& e : v) Collect(e, depth + 1, index, out);
    return;
  }
  if (!v.is_object()) return;
  // A recipe ends the descent, so recipes nested inside it are neither read nor counted.
  if (const auto t = v.find("@type"); t != v.end() && IsRecipeType(*t)) {
    // Incrementing first numbers the recipes from 1, and broken ones and notes take a number too,
    // so the numbers in messages follow the order in the file.
    ReadRecipe(v, ++*index, out);
    return;
  }
  // The keys lead through the usual wrappers, for instance a page's "mainEntity" to a list, its
  // "itemListElement" to an entry, and that entry's "item" to the recipe.
  for (const char* key : {"@graph", "mainEntity", "itemListElement", "item"})
    if (const json* sub = Find(v, key)) Collect(*sub, depth + 1, index, out);
}

}  // namespace

// Gives "recette 3 « Tarte »", or just "recette 3" when the title is empty.
std::string RecipeName(size_t index, std::string_view title) {
  std::string s = "recette " + std::to_string(index);
  if (!title.empty()) s += " « " + std::string(title) + " »";
  return s;
}

// Throws ReadError for invalid JSON or when no recipe node is met, and in both cases `out` is left
// untouched. Recipes that are met but unusable don't throw; they are listed in out->broken.
void ReadJsonLd(std::string_view text, FileContent* out) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::parse_error& e) {
    // The line and column of the byte where the reading stopped.
    const size_t at = std::min(size_t(e.byte > 0 ? e.byte - 1 : 0), text.size());
    size_t line = 1;
    size_t column = 1;
    // Counts the characters before the stop. UTF-8 continuation bytes (10xxxxxx) are passed over
    // so that an accented letter is one column: in {"é":x} the x is at byte offset 6, yet five
    // characters precede it, giving column 6.
    for (size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw ReadError("JSON invalide à la ligne " + std::to_string(line) + ", colonne " +
                    std::to_string(column));
  }
  size_t index = 0;
  Collect(document, 0, &index, out);
  // The index counts recipe nodes met, not those accepted, so a file whose recipes are all broken
  // doesn't get this message.
  if (index == 0) throw ReadError("aucune recette (objet schema.org « Recipe ») dans ce fichier");
}

}  // namespace exchange
