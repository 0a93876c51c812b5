/*
 * Reads tab-separated tables and phrase templates, cross-checks them, and composes French recipes
 * from them with a seeded generator. LoadInputs fills Inputs table by table, and a bad line or a
 * missing reference ends the load with an exception, so the composing code can index and pick
 * without checks of its own. Generate then drives one Composer, which chooses a dish and its
 * ingredients and expands templates into sentences. Composer and Generate draw from the same Rng,
 * so adding, removing or moving a draw changes what comes after it. Inputs must outlive the
 * Composer, which keeps pointers into it.
 */
#include "tools/recipegen.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

#include "db/db_numtext.h"
#include "tools/frtext.h"

namespace recipegen {

namespace {

// ---------------------------------------------------------------------------
// Inputs.

struct Line {
  int number;
  std::string text;
};

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
  throw std::runtime_error(path + ":" + db::IntText(line) + ": " + what);
}

// Skipped blank and '#' lines still advance the count, so the stored number matches what an editor
// shows.
std::vector<Line> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  std::vector<Line> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    // The stream is binary, so a CRLF file leaves its '\r' at the end of the text; kept, it would
    // end up in the last column.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    lines.push_back({number, text});
  }
  return lines;
}

// An empty text gives one empty part, and "a,,b" gives three, the middle one empty; the result has
// at least one element.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // On the last part end is npos, and substr cuts the oversized length at the end of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Since empty columns are refused, an optional value needs a visible mark, such as the "-" that
// LoadIngredients takes for "no plural".
std::vector<std::string> Columns(const std::string& path, const Line& line, size_t count) {
  std::vector<std::string> columns = Split(line.text, '\t');
  if (columns.size() != count) {
    Fail(path, line.number, "expected " + db::IntText(count) + " TAB-separated columns");
  }
  for (const std::string& c : columns) {
    if (c.empty()) Fail(path, line.number, "empty column");
  }
  return columns;
}

// The name as running text writes it: each hyphen-separated part starts in
// lower case ("Saint-Jacques" -> "saint-jacques", "Herbes de Provence" ->
// "herbes de Provence").
std::string RunningNoun(const std::string& name) {
  std::string out;
  for (const std::string& part : Split(name, '-')) {
    if (!out.empty()) out.push_back('-');
    // A first byte of 0x80 or more is taken as the start of a two-byte UTF-8 letter such as "É",
    // so that both bytes reach Lower together. The min below brings the length to 0 for an empty
    // part.
    size_t first = (!part.empty() && uint8_t(part[0]) >= 0x80) ? 2 : 1;
    first = std::min(first, part.size());
    out += frtext::Lower(part.substr(0, first)) + part.substr(first);
  }
  return out;
}

// Measures other than "qs" have a branch in Composer::QuantityLine; one added here alone would
// print the bare noun. "qs" marks a seasoning, which is listed without a quantity.
const std::set<std::string> kMeasures = {"g",       "cl",      "piece", "cas",  "cac",
                                         "pincee",  "gousse",  "botte", "brin", "feuille",
                                         "tranche", "rouleau", "filet", "qs"};
// Sections that Composer fetches with phrases.at(), which throws when the key is absent. A section
// used by new composing code belongs here too, so that its absence shows at load time.
const std::vector<std::string> kSections = {"intro", "prep", "cuisson", "mix",      "four",
                                            "repos", "fin",  "conseil", "variante", "astuce"};

void LoadIngredients(const std::string& path, Inputs* in) {
  for (const Line& line : ReadLines(path)) {
    std::vector<std::string> c = Columns(path, line, 6);
    Ingredient ing;
    ing.name = c[0];
    ing.article = c[1];
    if (ing.article != "le" && ing.article != "la" && ing.article != "l'" && ing.article != "les") {
      Fail(path, line.number, "unknown article " + ing.article);
    }
    if (c[2] != "m" && c[2] != "f") Fail(path, line.number, "gender is m or f");
    ing.feminine = c[2] == "f";
    // With "-" the plural stays empty, which IsPlural and Form read as "used in the form of its
    // name".
    if (c[3] != "-") ing.plural = c[3];
    ing.measure = c[4];
    if (!kMeasures.count(ing.measure)) Fail(path, line.number, "unknown measure " + ing.measure);
    ing.family = c[5];
    if (ing.name.find_first_of("\";") != std::string::npos) {
      Fail(path, line.number, "a name cannot hold '\"' or ';'");
    }
    ing.noun = RunningNoun(ing.name);
    in->ingredients.push_back(ing);
  }
}

void LoadCategories(const std::string& path, Inputs* in) {
  for (const Line& line : ReadLines(path)) {
    std::vector<std::string> c = Columns(path, line, 4);
    Category cat;
    cat.name = c[0];
    // The limit counts bytes, so an accented letter in UTF-8 takes two of them.
    if (cat.name.size() > size_t(kCategorySize)) Fail(path, line.number, "name over 21 bytes");
    cat.share = int(db::LeadingInt(c[1]));
    // PickCategory gives each category a range as wide as its share, so a share below 1 would
    // upset the ranges of those after it.
    if (cat.share <= 0) Fail(path, line.number, "share must be a positive number");
    cat.side_families = Split(c[2], ',');
    if (c[3] != "S" && c[3] != "D") Fail(path, line.number, "kind is S or D");
    cat.sweet = c[3] == "D";
    in->categories.push_back(cat);
  }
}

// Categories must be loaded first, because the category of a dish is looked up among them here.
void LoadDishes(const std::string& path, Inputs* in) {
  for (const Line& line : ReadLines(path)) {
    std::vector<std::string> c = Columns(path, line, 4);
    Dish dish{c[0], c[1], Split(c[2], ','), c[3]};
    // The form tells Composer::Title how to attach the main ingredient: "de" and "a" are
    // prepositions, "both" tosses a coin between them, and "art" uses the definite article and
    // yields a long text without an ingredient list.
    if (dish.form != "de" && dish.form != "a" && dish.form != "both" && dish.form != "art") {
      Fail(path, line.number, "unknown title form " + dish.form);
    }
    auto same = [&](const Category& cat) { return cat.name == dish.category; };
    if (std::none_of(in->categories.begin(), in->categories.end(), same)) {
      Fail(path, line.number, "unknown category " + dish.category);
    }
    in->dishes.push_back(dish);
  }
}

// Families are not checked against the ingredients; PickTechnique falls back on the whole table
// when none suits.
void LoadTechniques(const std::string& path, Inputs* in) {
  for (const Line& line : ReadLines(path)) {
    std::vector<std::string> c = Columns(path, line, 2);
    in->techniques.push_back({c[0], Split(c[1], ',')});
  }
}

void LoadPhrases(const std::string& path, Inputs* in) {
  std::string section;
  for (const Line& line : ReadLines(path)) {
    if (line.text.front() == '[' && line.text.back() == ']') {
      // A header that comes back later in the file adds to the phrases already stored under that
      // name.
      section = line.text.substr(1, line.text.size() - 2);
      continue;
    }
    if (section.empty()) Fail(path, line.number, "phrase before any [section]");
    int depth = 0;
    for (char c : line.text) {
      depth += c == '{' ? 1 : c == '}' ? -1 : 0;
      // Stopping at the first negative depth keeps -1 for the test below; without it "a}b{" would
      // come back to 0 and pass.
      if (depth < 0) break;
    }
    if (depth != 0) Fail(path, line.number, "unbalanced braces");
    in->phrases[section].push_back(line.text);
  }
  for (const std::string& name : kSections) {
    if (in->phrases[name].empty()) Fail(path, 0, "section [" + name + "] is missing or empty");
  }
}

// Every family a dish or a category draws from must offer an ingredient.
void CheckFamilies(const std::string& dir, const Inputs& in) {
  std::set<std::string> offered;
  for (const Ingredient& ing : in.ingredients) {
    // Composer keeps "qs" ingredients out of its family pools, so a family made only of them would
    // have nothing to draw.
    if (ing.measure != "qs") offered.insert(ing.family);
  }
  auto check = [&](const std::vector<std::string>& families, const std::string& who) {
    for (const std::string& f : families) {
      if (!offered.count(f))
        throw std::runtime_error(dir + ": no ingredient of family " + f + " for " + who);
    }
  };
  for (const Dish& d : in.dishes) check(d.families, d.name);
  for (const Category& c : in.categories) {
    check(c.side_families, c.name);
    auto same = [&](const Dish& d) { return d.category == c.name; };
    // Compose picks a dish after the category, and Pick cannot draw from an empty list.
    if (std::none_of(in.dishes.begin(), in.dishes.end(), same)) {
      throw std::runtime_error(dir + ": category " + c.name + " has no dish");
    }
  }
}

// ---------------------------------------------------------------------------
// Seeded generator (splitmix64).

class Rng {
 public:
  // Any seed will do, 0 included, because Next adds a constant to the state before mixing it.
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Returns 0 to n - 1. n must be positive, since the remainder by 0 is undefined.
  int Below(int n) { return int(Next() % uint64_t(n)); }
  // Both ends are included: Between(2, 6) gives one of five values.
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  // Uses up one draw whatever the percentage, even 0 or 100.
  bool Chance(int percent) { return Below(100) < percent; }
  // The list must not be empty. The result refers to an element of it, so it lives no longer than
  // the list. A repeated element is drawn more often.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[size_t(Below(int(items.size())))];
  }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// Grammar of an ingredient in running text.

bool IsPlural(const Ingredient& i) {
  // An ingredient with a plural form is spoken of in the plural throughout, so "tomate" with
  // "tomates" gives "les tomates". The article "les" covers names that are plural already and have
  // "-" in that column.
  return !i.plural.empty() || i.article == "les";
}
// The noun has been through RunningNoun, but the plural is used as the table spells it, so it must
// be written there as running text needs it.
std::string Form(const Ingredient& i) {
  return i.plural.empty() ? i.noun : i.plural;
}

// The plural test comes first, since a noun with the article "l'" may also have a plural:
// "l'oignon" but "les oignons". "l'" is joined without a space.
std::string Definite(const Ingredient& i) {
  if (IsPlural(i)) return "les " + Form(i);
  if (i.article == "l'") return "l'" + i.noun;
  return i.article + " " + i.noun;
}

// After "de": "de poireaux", "d'ail", "d'herbes de Provence".
std::string AfterDe(const Ingredient& i) {
  const std::string form = Form(i);
  // The article "l'" shows that the noun elides, in the plural as well. With "le" or "la" it does
  // not, which keeps "de haricots". With "les" there is no singular article to go by, so the first
  // letter decides.
  const bool elide = i.article == "l'" ||
                     (i.article == "les" && (frtext::StartsWithVowel(form) || form[0] == 'h'));
  return (elide ? "d'" : "de ") + form;
}

// The last return serves the one article left, "l'".
std::string Partitive(const Ingredient& i) {
  if (IsPlural(i)) return "des " + Form(i);
  if (i.article == "le") return "du " + i.noun;
  if (i.article == "la") return "de la " + i.noun;
  return "de l'" + i.noun;
}

// Title garnish: "aux poireaux", "au chèvre", "à la tomate", "à l'ail".
std::string WithA(const Ingredient& i) {
  if (IsPlural(i)) return "aux " + Form(i);
  if (i.article == "le") return "au " + i.noun;
  if (i.article == "la") return "à la " + i.noun;
  return "à l'" + i.noun;
}

std::string Pronoun(const Ingredient& i) {
  return IsPlural(i) ? "les" : i.feminine ? "la" : "le";
}

std::string Subject(const Ingredient& i) {
  if (IsPlural(i)) return i.feminine ? "elles" : "ils";
  return i.feminine ? "elle" : "il";
}

// Counted(1, "gousse", "gousses") gives "1 gousse", and 3 gives "3 gousses".
std::string Counted(int n, const std::string& one, const std::string& many) {
  return db::IntText(n) + " " + (n == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// The composer.

struct Context {
  // Null means that the sentence has no such ingredient; a template that names it then makes
  // Placeholder throw.
  const Ingredient* x = nullptr;
  const Ingredient* y = nullptr;
  // Chosen once per sentence, so {tech} and {Tech} in the same phrase name the same technique.
  std::string tech;
};

// Holds a reference to the inputs and pointers to their ingredients, so the Inputs object must
// stay alive and its ingredient list unchanged while a Composer is in use.
class Composer {
 public:
  Composer(const Inputs& in, uint64_t seed) : in_(in), rng_(seed) {
    for (const Ingredient& ing : in.ingredients) {
      // Seasonings go into a list of their own, which keeps them from being drawn as main or side
      // ingredients.
      if (ing.measure == "qs") {
        seasonings_.push_back(ing.noun);
      } else {
        by_family_[ing.family].push_back(&ing);
      }
    }
    for (const Category& c : in.categories) total_share_ += c.share;
  }

  Recipe Compose();
  Recipe Vary(const Recipe& original, int copy);
  // Handed out by reference so that Generate advances the same stream instead of a copy that would
  // repeat the draws.
  Rng& rng() { return rng_; }

 private:
  const Category& PickCategory();
  const Ingredient& PickIngredient(const std::vector<std::string>& families);
  // One of `pool` other than `not_this` when there is one.
  const Ingredient* Other(const std::vector<const Ingredient*>& pool, const Ingredient* not_this);
  std::string PickTechnique(const Ingredient& i);
  std::string Title(const Dish& dish, const Category& cat, const Ingredient& main,
                    const Ingredient& second);
  std::string QuantityLine(const Ingredient& i);
  std::string Sentence(const std::string& section, Context ctx);
  std::string Render(std::string_view tmpl, const Context& ctx);
  std::string Placeholder(const std::string& name, const Context& ctx);
  std::string Duration();
  void AppendLong(std::string* text, const std::string& section,
                  const std::vector<const Ingredient*>& pool, size_t limit);

  const Inputs& in_;
  Rng rng_;
  std::map<std::string, std::vector<const Ingredient*>> by_family_;
  std::vector<std::string> seasonings_;
  int total_share_ = 0;
};

// Walks the shares until the draw falls inside one. With shares 5, 3 and 2 a draw of 6 passes the
// first, leaves 1, and lands in the second. The draw is below the total, so the loop returns
// before the final line.
const Category& Composer::PickCategory() {
  int r = rng_.Below(total_share_);
  for (const Category& c : in_.categories) {
    if (r < c.share) return c;
    r -= c.share;
  }
  return in_.categories.back();
}

// Draws the family first and then an ingredient within it, so a member of a small family comes up
// more often than one of a large family. CheckFamilies has made sure that the lookup succeeds.
const Ingredient& Composer::PickIngredient(const std::vector<std::string>& families) {
  return *rng_.Pick(by_family_.at(rng_.Pick(families)));
}

// The pool must hold at least one entry and no duplicates: with the same pointer twice, the loop
// below might not end. A pool of one returns its entry even when that is not_this, so x and y can
// be the same ingredient.
const Ingredient* Composer::Other(const std::vector<const Ingredient*>& pool,
                                  const Ingredient* not_this) {
  if (pool.size() < 2) return pool.front();
  const Ingredient* pick = not_this;
  while (pick == not_this) pick = rng_.Pick(pool);
  return pick;
}

std::string Composer::PickTechnique(const Ingredient& i) {
  std::vector<const Technique*> suited;
  for (const Technique& t : in_.techniques) {
    if (std::find(t.families.begin(), t.families.end(), i.family) != t.families.end()) {
      suited.push_back(&t);
    }
  }
  // A family that no technique lists gets any verb; LoadInputs guarantees that there is one.
  if (suited.empty()) return rng_.Pick(in_.techniques).verb;
  return rng_.Pick(suited)->verb;
}

std::string Composer::Duration() {
  static const std::vector<std::string> kDurations = {
      "2 minutes",  "5 minutes",  "8 minutes",  "10 minutes", "12 minutes",
      "15 minutes", "20 minutes", "25 minutes", "30 minutes", "40 minutes",
      "45 minutes", "1 heure",    "1 h 30",     "2 heures"};
  return rng_.Pick(kDurations);
}

std::string Composer::Placeholder(const std::string& name, const Context& ctx) {
  if (name == "tech") return ctx.tech;
  if (name == "Tech") return frtext::Capitalize(ctx.tech);
  if (name == "duree") return Duration();
  if (name == "n") return db::IntText(rng_.Between(2, 6));
  if (name == "temp" || name == "th") {
    // Both come from the same draw so that the thermostat matches.
    static const int kTemps[] = {150, 160, 180, 180, 200, 210, 220};
    const int t = kTemps[rng_.Below(7)];
    return name == "temp" ? db::IntText(t) : db::IntText(t / 30);
  }
  // The last letter selects the ingredient and the rest selects the grammar: {dy} is y after "de",
  // {lex} the pronoun for x, and plain {x} the noun with its article.
  const char who = name.empty() ? '\0' : name.back();
  const Ingredient* i = who == 'x' ? ctx.x : who == 'y' ? ctx.y : nullptr;
  if (name == "X" || name == "Y") i = name == "X" ? ctx.x : ctx.y;
  // This must come before the stem is cut: an empty name also ends here, and size() - 1 would wrap
  // around for it.
  if (i == nullptr) throw std::runtime_error("phrases.txt: unknown placeholder {" + name + "}");
  const std::string stem = name.substr(0, name.size() - 1);
  if (name == "X" || name == "Y") return frtext::Capitalize(Form(*i));
  if (stem.empty()) return Definite(*i);
  if (stem == "L") return frtext::Capitalize(Definite(*i));
  if (stem == "d") return AfterDe(*i);
  if (stem == "p") return Partitive(*i);
  if (stem == "le") return Pronoun(*i);
  if (stem == "il") return Subject(*i);
  throw std::runtime_error("phrases.txt: unknown placeholder {" + name + "}");
}

// Expands {placeholders}, {a|b} choices and {x:singular|plural} agreements,
// which may nest.
std::string Composer::Render(std::string_view tmpl, const Context& ctx) {
  std::string out;
  size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] != '{') {
      out.push_back(tmpl[i++]);
      continue;
    }
    int depth = 0;
    size_t close = i;
    std::vector<size_t> bars;
    for (; close < tmpl.size(); ++close) {
      if (tmpl[close] == '{') ++depth;
      if (tmpl[close] == '}' && --depth == 0) break;
      // Only bars at depth 1 split this group. Those of nested groups are left for the recursive
      // call.
      if (tmpl[close] == '|' && depth == 1) bars.push_back(close);
    }
    if (close == tmpl.size())
      throw std::runtime_error("phrases.txt: unclosed { in " + std::string(tmpl));
    std::string_view body = tmpl.substr(i + 1, close - i - 1);
    const bool agreement = body.size() > 2 && (body[0] == 'x' || body[0] == 'y') && body[1] == ':';
    if (agreement) {
      const Ingredient* who = body[0] == 'x' ? ctx.x : ctx.y;
      // Bars are positions in tmpl, so i + 1 is taken off to index body. For "{x:cuit|cuits}" at i
      // = 0 the bar at 7 becomes 6, which gives "cuit" from 2 for 4 characters and "cuits" from 7.
      const size_t bar = bars.empty() ? std::string_view::npos : bars[0] - i - 1;
      if (who == nullptr || bar == std::string_view::npos) {
        throw std::runtime_error("phrases.txt: bad agreement {" + std::string(body) + "}");
      }
      out += Render(IsPlural(*who) ? body.substr(bar + 1) : body.substr(2, bar - 2), ctx);
    } else if (!bars.empty()) {
      std::vector<std::string_view> choices;
      size_t start = i + 1;
      for (size_t b : bars) {
        choices.push_back(tmpl.substr(start, b - start));
        start = b + 1;
      }
      choices.push_back(tmpl.substr(start, close - start));
      // Only the chosen alternative is rendered, so the others use no draws. An alternative is
      // plain text unless it has braces of its own: "{{dx}|{dy}}" chooses between two
      // placeholders, and "{|x}" between nothing and the letter x.
      out += Render(choices[size_t(rng_.Below(int(choices.size())))], ctx);
    } else {
      out += Placeholder(std::string(body), ctx);
    }
    i = close + 1;
  }
  return out;
}

// The context is passed by value, so the technique filled in here does not leak into the caller's
// next sentence. It is drawn even when the phrase does not mention it.
std::string Composer::Sentence(const std::string& section, Context ctx) {
  if (ctx.x != nullptr && ctx.tech.empty()) ctx.tech = PickTechnique(*ctx.x);
  const std::vector<std::string>& lines = in_.phrases.at(section);
  const std::string& tmpl =
      section == "four" ? lines[size_t(1 + rng_.Below(int(lines.size()) - 1))] : rng_.Pick(lines);
  // Elision is applied to the finished text, because the words that meet at the edge of a
  // placeholder are known only then.
  return frtext::Capitalize(frtext::Elide(Render(tmpl, ctx)));
}

std::string Composer::QuantityLine(const Ingredient& i) {
  const std::string& m = i.measure;
  const std::string de = AfterDe(i);
  if (m == "g") {
    static const int kGrams[] = {50, 80, 100, 125, 150, 200, 250, 300, 400, 500, 600, 750, 1000};
    // The argument of Below must equal the length of the table above, here 13 and for the
    // centilitres 8.
    const int g = kGrams[rng_.Below(13)];
    return (g == 1000 ? std::string("1 kg") : db::IntText(g) + " g") + " " + de;
  }
  if (m == "cl") {
    static const int kCl[] = {5, 10, 15, 20, 25, 30, 50, 75};
    return db::IntText(kCl[rng_.Below(8)]) + " cl " + de;
  }
  if (m == "piece") {
    // Without a plural form the line cannot name more than one.
    if (i.plural.empty()) return "1 " + i.noun;
    return Counted(rng_.Between(1, 6), i.noun, i.plural);
  }
  if (m == "cas") return Counted(rng_.Between(1, 4), "cuillère", "cuillères") + " à soupe " + de;
  if (m == "cac") return Counted(rng_.Between(1, 2), "cuillère", "cuillères") + " à café " + de;
  if (m == "pincee") return "1 pincée " + de;
  if (m == "gousse") return Counted(rng_.Between(1, 4), "gousse", "gousses") + " " + de;
  if (m == "botte") return "1 botte " + de;
  if (m == "brin")
    return (rng_.Chance(30) ? "quelques" : db::IntText(rng_.Between(2, 5))) + " brins " + de;
  if (m == "feuille") return db::IntText(rng_.Between(2, 8)) + " feuilles " + de;
  if (m == "tranche") return db::IntText(rng_.Between(2, 8)) + " tranches " + de;
  if (m == "rouleau") return "1 rouleau " + de;
  if (m == "filet") return db::IntText(rng_.Between(2, 8)) + " filets " + de;
  return i.noun;
}

std::string Composer::Title(const Dish& dish, const Category& cat, const Ingredient& main,
                            const Ingredient& second) {
  std::string form = dish.form;
  if (form == "both") form = rng_.Chance(50) ? "de" : "a";
  std::string title = dish.name + " ";
  // An "art" title stops here, without a second ingredient, garnish or qualifier.
  if (form == "art") return title + Definite(main);
  title += form == "de" ? AfterDe(main) : WithA(main);
  // A tail goes in whole or not at all, so a title is not cut in the middle of a word. Sizes are
  // in bytes.
  auto try_add = [&](const std::string& tail) {
    if (title.size() + tail.size() <= size_t(kTitleSize)) title += tail;
  };
  // Both ingredients come from the same families and may be one and the same, which comparing
  // addresses reveals.
  if (&second != &main && rng_.Chance(25)) {
    try_add(" et " + (form == "de" ? Form(second) : WithA(second)));
  } else if (form == "de" && rng_.Chance(30)) {
    try_add(" " + WithA(PickIngredient(cat.side_families)));
  }
  if (rng_.Chance(15)) try_add(" " + rng_.Pick(in_.qualifiers));
  return title;
}

// The limit is the total size of *text, not the amount to add, and the last sentence may run past
// it. The line break makes the text grow on each pass, so the loop ends.
void Composer::AppendLong(std::string* text, const std::string& section,
                          const std::vector<const Ingredient*>& pool, size_t limit) {
  while (text->size() < limit) {
    Context ctx;
    ctx.x = rng_.Pick(pool);
    ctx.y = Other(pool, ctx.x);
    *text += Sentence(section, ctx) + "\r\n";
  }
}

Recipe Composer::Compose() {
  const Category& cat = PickCategory();
  std::vector<const Dish*> dishes;
  for (const Dish& d : in_.dishes) {
    if (d.category == cat.name) dishes.push_back(&d);
  }
  const Dish& dish = *rng_.Pick(dishes);
  const Ingredient& main = PickIngredient(dish.families);
  const Ingredient& second = PickIngredient(dish.families);

  Recipe r;
  r.title = Title(dish, cat, main, second);
  r.category = cat.name;

  std::vector<const Ingredient*> used = {&main};
  // Title may have left the second ingredient out, by chance or for lack of room, so the title
  // itself is searched before it is listed.
  if (&second != &main && r.title.find(Form(second)) != std::string::npos) used.push_back(&second);
  const int sides = rng_.Between(2, 9);
  for (int k = 0; k < sides; ++k) {
    const Ingredient* side = &PickIngredient(cat.side_families);
    // Repeated draws are dropped, which keeps the list free of duplicates as Other requires and
    // can leave fewer sides than were drawn.
    if (std::find(used.begin(), used.end(), side) == used.end()) used.push_back(side);
  }

  std::string& t = r.text;
  if (dish.form == "art") {
    // The context is empty, so an intro phrase cannot name x or y.
    t += Sentence("intro", {}) + "\r\n\r\n";
    AppendLong(&t, "astuce", used,
               size_t(rng_.Chance(4) ? rng_.Between(8300, 14000) : rng_.Between(900, 4000)));
    return r;
  }
  if (rng_.Chance(40)) t += Sentence("intro", {}) + "\r\n\r\n";
  // Repeated values act as weights: 4 comes up three times in seven. The number is copied before
  // the temporary list is gone.
  const int people = rng_.Pick(std::vector<int>{2, 4, 4, 4, 6, 6, 8});
  const std::string unit = cat.name == "Confitures" ? "pots"
                           : cat.name == "Boissons" ? "verres"
                                                    : "personnes";
  // Vary looks for "Pour " followed by a digit to change this number, so the two must be kept in
  // step.
  t += "Pour " + db::IntText(people) + " " + unit + "\r\n";
  t += "Préparation : " + db::IntText(5 * rng_.Between(2, 12)) + " min\r\n";
  t += rng_.Chance(10) ? std::string("Sans cuisson\r\n") : "Cuisson : " + Duration() + "\r\n";
  t += "\r\nIngrédients :\r\n";
  for (const Ingredient* i : used) t += "- " + QuantityLine(*i) + "\r\n";
  if (!cat.sweet && !seasonings_.empty() && rng_.Chance(85)) {
    std::string line;
    // The list is alphabetical; the customary order is the reverse ("sel, poivre").
    for (auto s = seasonings_.rbegin(); s != seasonings_.rend(); ++s) {
      line += (line.empty() ? "" : ", ") + *s;
    }
    t += "- " + line + "\r\n";
  }

  std::vector<std::string> steps;
  const bool oven = rng_.Chance(40);
  // Rendered without ingredients and without Capitalize, so this phrase must not use x or y and
  // must be written with its capital.
  if (oven) steps.push_back(frtext::Elide(Render(in_.phrases.at("four")[0], {})));
  // Steps are prepared from the front of the list, so the main ingredient is among them, and the
  // min keeps the index within a short list.
  const size_t prepared = std::min<size_t>(used.size(), size_t(rng_.Between(1, 5)));
  for (size_t k = 0; k < prepared; ++k)
    steps.push_back(Sentence("prep", {used[k], Other(used, used[k]), ""}));
  steps.push_back(Sentence("cuisson", {&main, Other(used, &main), ""}));
  for (int k = rng_.Between(1, 6); k > 0; --k) {
    const Ingredient* x = rng_.Pick(used);
    steps.push_back(Sentence("mix", {x, Other(used, x), ""}));
  }
  // Shares one flag with the first step, so a recipe has both oven steps or neither.
  if (oven) steps.push_back(Sentence("four", {&main, Other(used, &main), ""}));
  if (cat.sweet ? rng_.Chance(50) : rng_.Chance(15)) {
    steps.push_back(Sentence("repos", {&main, &main, ""}));
  }
  steps.push_back(Sentence("fin", {&main, Other(used, &main), ""}));

  t += "\r\nRéalisation :\r\n";
  for (size_t k = 0; k < steps.size(); ++k) t += db::IntText(k + 1) + ". " + steps[k] + "\r\n";
  for (int k = rng_.Chance(50) ? rng_.Between(1, 3) : 0; k > 0; --k) {
    const Ingredient* x = rng_.Pick(used);
    t += "\r\nConseil : " + Sentence("conseil", {x, Other(used, x), ""}) + "\r\n";
  }
  if (rng_.Chance(6)) {
    t += "\r\nVariantes :\r\n";
    // The current size is added because AppendLong takes a total: this grows the text by roughly
    // 300 to 1500 bytes, while the rarer branch below aims at a fixed total.
    AppendLong(&t, "variante", used, t.size() + size_t(rng_.Between(300, 1500)));
  } else if (rng_.Below(1000) < 3) {
    t += "\r\nVariantes :\r\n";
    AppendLong(&t, "variante", used, size_t(rng_.Between(8300, 16000)));
  }
  return r;
}

Recipe Composer::Vary(const Recipe& original, int copy) {
  Recipe r = original;
  static const std::string kTails[] = {" (variante)", " (autre version)"};
  const std::string& tail = kTails[copy % 2];
  // The draw comes before the length test, so it is used up even when the tail would not fit.
  if (rng_.Chance(50) && r.title.size() + tail.size() <= size_t(kTitleSize)) r.title += tail;
  const size_t pour = r.text.find("Pour ");
  // Only the first "Pour " is examined, and the digit test leaves a phrase such as "Pour finir"
  // alone. The bounds test must precede the indexing.
  if (pour != std::string::npos && pour + 5 < r.text.size() && r.text[pour + 5] >= '0' &&
      r.text[pour + 5] <= '9') {
    const size_t end = r.text.find(' ', pour + 5);
    // Replaces the digits up to the next space with an even number from 2 to 10, which may equal
    // the old one: "Pour 4 personnes" can become "Pour 8 personnes".
    r.text.replace(pour + 5, end - pour - 5, db::IntText(2 * rng_.Between(1, 5)));
  }
  Context ctx;
  // Note ingredients come from the first category in the table, whatever the recipe's own category
  // is, and x and y may coincide.
  ctx.x = &PickIngredient(in_.categories.front().side_families);
  ctx.y = &PickIngredient(in_.categories.front().side_families);
  r.text += "\r\nNote : " + Sentence("conseil", ctx) + "\r\n";
  return r;
}

}  // namespace

Inputs LoadInputs(const std::string& dir) {
  Inputs in;
  LoadIngredients(dir + "/ingredients.tsv", &in);
  // Must precede LoadDishes, which checks each dish against these categories.
  LoadCategories(dir + "/categories.tsv", &in);
  LoadDishes(dir + "/plats.tsv", &in);
  LoadTechniques(dir + "/techniques.tsv", &in);
  for (const Line& line : ReadLines(dir + "/qualificatifs.txt")) in.qualifiers.push_back(line.text);
  LoadPhrases(dir + "/phrases.txt", &in);
  // PickTechnique and Title draw from these lists, and a draw needs at least one entry.
  if (in.techniques.empty() || in.qualifiers.empty()) {
    throw std::runtime_error(dir +
                             ": techniques.tsv and qualificatifs.txt need one line each at least");
  }
  // Runs last because it compares ingredients, categories and dishes with one another.
  CheckFamilies(dir, in);
  return in;
}

std::vector<Recipe> Generate(const Inputs& inputs, int count, uint64_t seed) {
  Composer composer(inputs, seed);
  Rng& rng = composer.rng();

  // Recipes in table order; a few come back once or twice later with small
  // variations.
  std::vector<Recipe> out;
  std::multimap<size_t, Recipe> later;  // by the table position they go to
  while (out.size() < size_t(count)) {
    auto due = later.begin();
    // The multimap is sorted by position, so the first entry is the next one due. When two share a
    // position, the second goes into the following slot. Copies still waiting when the count is
    // reached are dropped.
    if (due != later.end() && due->first <= out.size()) {
      out.push_back(due->second);
      later.erase(due);
      // Skips the code below, so a copy does not produce copies of its own.
      continue;
    }
    out.push_back(composer.Compose());
    if (rng.Chance(4)) {
      const int copies = rng.Chance(25) ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        later.emplace(out.size() + size_t(rng.Between(1, 400)), composer.Vary(out.back(), c));
      }
    }
  }

  // Numbers: ascending from 1 with gaps; then a few records take numbers left
  // free in the gaps, which puts them out of order.
  std::vector<int64_t> free_numbers;
  int64_t num = 0;
  for (Recipe& r : out) {
    const int64_t step = rng.Chance(6) ? rng.Between(2, 40) : 1;
    // Remembers the numbers that a gap skips: from 7 with a step of 4, the numbers 8, 9 and 10 are
    // free and the recipe gets 11.
    for (int64_t n = num + 1; n < num + step; ++n) free_numbers.push_back(n);
    num += step;
    r.num = num;
  }
  for (int k = 0; k < 25 && !free_numbers.empty() && out.size() > 1; ++k) {
    Recipe& r = out[size_t(rng.Below(int(out.size())))];
    const size_t f = size_t(rng.Below(int(free_numbers.size())));
    // Only a lower number is taken, so a record never moves up. A refused draw still counts as one
    // of the 25 tries.
    if (free_numbers[f] > r.num) continue;
    r.num = free_numbers[f];
    // Erasing the number keeps it from being given twice. The record's former number is not put
    // back, so it stays unused.
    free_numbers.erase(free_numbers.begin() + std::ptrdiff_t(f));
  }

  // Done at the end, when Vary has already made its changes to titles, so the upper-case fields
  // match the final text.
  for (Recipe& r : out) {
    r.title_upper = frtext::Upper(r.title);
    r.category_upper = frtext::Upper(r.category);
  }
  return out;
}

}  // namespace recipegen
