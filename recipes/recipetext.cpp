/*
 * Turns a French recipe text into lines with a kind each, plus the servings, times, ingredients
 * and steps found in them, and supplies the number and plural helpers needed to write such lines
 * again. Read splits the text, folds each line with FoldLine, and tries servings, times and
 * headings before falling back on the current section to decide what the line is. The small
 * matchers work on folded positions, and Cut and SpanOf turn their results back into bytes of the
 * original line. Matchers that take a position by pointer are given a copy where a failed attempt
 * must leave the caller's position alone. Join puts the lines together again without loss.
 */
#include "recipes/recipetext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace recipetext {

namespace {

// ---------------------------------------------------------------------------
// A line in folded form (lower case, no accents), each folded byte mapped back
// to the byte of the line it came from, so that what is read in the folded form
// can be cut from the line as written.

struct Folded {
  // Patterns compared with this text must be lower case and without accents, or they never match.
  std::string s;
  std::vector<size_t> at;  // at[i]: offset in the line of folded byte i; at[s.size()]: line size
};

// The length comes from the lead byte alone. A stray continuation byte or an invalid lead counts
// as 1, so a loop over the line advances on broken UTF-8 too.
size_t CharLength(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

struct Glyph {
  std::string_view bytes;
  double value;
};
// Used twice: FoldLine keeps these characters whole and GlyphAt reads their value, so a fraction
// added here works in both places.
constexpr std::array<Glyph, 5> kGlyphs = {{{"\u00bd", 0.5},
                                           {"\u00bc", 0.25},
                                           {"\u00be", 0.75},
                                           {"\u2153", 1.0 / 3},
                                           {"\u2154", 2.0 / 3}}};

// Folds one character at a time to keep the offset map exact. "pincée" is 7 bytes and folds to 6:
// the folded "e" from "é" maps to offset 4 and the next "e" to 6, so cutting folded bytes 0 to 5
// gives bytes 0 to 6, the whole "é" included.
Folded FoldLine(std::string_view line) {
  Folded f;
  f.s.reserve(line.size());
  f.at.reserve(line.size() + 1);
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // A multi-byte character cut off by the end of the line is clipped to the bytes that are
    // there.
    const size_t n = std::min(CharLength(c), line.size() - i);
    const std::string_view ch = line.substr(i, n);
    std::string out;
    if (c < 0x80) {
      out.assign(1, c >= 'A' && c <= 'Z' ? char(c + 32) : char(c));
    } else if (ch == "\u00a0" || ch == "\u202f" || ch == "\u2009") {
      out = " ";  // French typography puts thin and no-break spaces before ':' and in "1 500"
    } else if (ch == "\u2019" || ch == "\u2018") {
      out = "'";
    } else if (ch == "\u2013" || ch == "\u2014") {
      out = "-";
    } else if (std::any_of(kGlyphs.begin(), kGlyphs.end(),
                           [&](const Glyph& g) { return g.bytes == ch; })) {
      out = ch;  // folding would decompose them into digits and a fraction slash
    } else {
      out = textfold::Fold(ch);
    }
    for (char o : out) {
      // A character that folds to several bytes gives each of them its own starting offset, so a
      // span can start at that character but not inside it.
      f.s.push_back(o);
      f.at.push_back(i);
    }
    i += n;
  }
  // The extra entry lets a span end at s.size() without a special case.
  f.at.push_back(line.size());
  return f;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// Bytes from 0x80 up count as letters, so a character left unfolded still belongs to the word
// around it. Capitals are absent because the text is already folded.
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
}
bool IsWordChar(char c) {
  return IsLetter(c) || IsDigit(c);
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

size_t SkipBlanks(const std::string& s, size_t p) {
  while (p < s.size() && IsBlank(s[p])) ++p;
  return p;
}

size_t TrimEnd(const std::string& s, size_t begin, size_t end) {
  while (end > begin && IsBlank(s[end - 1])) --end;
  return end;
}

// True when `word` stands at p as a whole word (not followed by a letter or
// digit); moves p past it.
bool Word(const std::string& s, size_t* p, std::string_view word) {
  // Needs *p <= s.size(), since compare throws beyond that; at the very end it compares with an
  // empty string and simply fails.
  if (s.compare(*p, word.size(), word) != 0) return false;
  const size_t e = *p + word.size();
  // The boundary is required only when the word itself ends in a letter or digit. "min" does not
  // match in "minutes", but "c." may be followed directly by a letter.
  if (e < s.size() && IsWordChar(s[e]) && IsWordChar(word.back())) return false;
  *p = e;
  return true;
}

// The first match wins, so a form with a final dot must be listed before the same form without it:
// "min" also matches at "min." and would leave the dot unread.
bool AnyWord(const std::string& s, size_t* p, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (Word(s, p, w)) return true;
  }
  return false;
}

// Matches `pattern` at p, where a ' ' of the pattern stands for any run of
// blanks, none included; the match must end a word. Returns its end or npos.
size_t MatchLoose(const std::string& s, size_t p, std::string_view pattern) {
  for (char c : pattern) {
    if (c == ' ') {
      // Since a blank may match nothing, the one pattern "c a s" covers "c a s", "ca s" and "cas".
      p = SkipBlanks(s, p);
    } else if (p < s.size() && s[p] == c) {
      ++p;
    } else {
      return std::string::npos;
    }
  }
  if (p < s.size() && IsWordChar(s[p]) && IsWordChar(pattern.back())) return std::string::npos;
  return p;
}

// ---------------------------------------------------------------------------
// Numbers.

bool ToDouble(const std::string& digits, double* value) {
  // from_chars ignores the locale and takes only '.' as decimal point, which is why NumberAt
  // replaces the comma first.
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
  return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

size_t DigitsEnd(const std::string& s, size_t p) {
  while (p < s.size() && IsDigit(s[p])) ++p;
  return p;
}

// Moves p and sets the value only on a match, so callers can go on to another form after a
// failure.
bool GlyphAt(const std::string& s, size_t* p, double* value) {
  for (const Glyph& g : kGlyphs) {
    if (s.compare(*p, g.bytes.size(), g.bytes) == 0) {
      *p += g.bytes.size();
      *value = g.value;
      return true;
    }
  }
  return false;
}

// "a/b" at p with b > 0.
bool FractionAt(const std::string& s, size_t* p, double* value) {
  const size_t a_end = DigitsEnd(s, *p);
  if (a_end == *p || a_end >= s.size() || s[a_end] != '/') return false;
  const size_t b_end = DigitsEnd(s, a_end + 1);
  // At most six digits on each side; the second length includes the slash, hence 7.
  if (b_end == a_end + 1 || a_end - *p > 6 || b_end - a_end > 7) return false;
  double a = 0, b = 0;
  if (!ToDouble(s.substr(*p, a_end - *p), &a) ||
      !ToDouble(s.substr(a_end + 1, b_end - a_end - 1), &b) || b == 0) {
    return false;
  }
  *value = a / b;
  *p = b_end;
  return true;
}

// One number: "3", "1,5", "0.5", "1/2", "½", "1 ½", "1½", "1 1/2", "1 500".
bool NumberAt(const std::string& s, size_t* p, double* value) {
  size_t q = *p;
  if (GlyphAt(s, &q, value)) {
    *p = q;
    return true;
  }
  if (q >= s.size() || !IsDigit(s[q])) return false;
  // Tried before plain digits, or "1/2" would be read as 1 with "/2" left over.
  if (FractionAt(s, &q, value)) {
    *p = q;
    return true;
  }
  size_t e = DigitsEnd(s, q);
  if (e - q > 6) return false;  // a reference number, not an amount
  std::string digits = s.substr(q, e - q);
  // Thousands written "1 500": groups of three digits after a blank.
  while (digits.size() <= 7 && e + 4 <= s.size() && s[e] == ' ' && DigitsEnd(s, e + 1) == e + 4 &&
         (e + 4 == s.size() || (s[e + 4] != '/' && !((s[e + 4] == ',' || s[e + 4] == '.') &&
                                                     e + 5 < s.size() && IsDigit(s[e + 5]))))) {
    // The group must be exactly three digits. In "1 500 g" the end moves from 1 to 5 and the
    // digits become "1500"; in "1 50" or "1 5000" the second number stays apart.
    digits += s.substr(e + 1, 3);
    e += 4;
  }
  if (e + 1 < s.size() && (s[e] == ',' || s[e] == '.') && IsDigit(s[e + 1])) {
    const size_t f = DigitsEnd(s, e + 1);
    digits += '.' + s.substr(e + 1, f - e - 1);
    e = f;
    if (!ToDouble(digits, value)) return false;
    *p = e;
    return true;
  }
  if (!ToDouble(digits, value)) return false;
  // A whole number and a fraction: "1 ½", "1½", "1 1/2".
  size_t m = SkipBlanks(s, e);
  double part = 0;
  // The fraction may follow directly or after a single blank, and must be below 1: "1 1/2" gives 1
  // + 0.5, but "1 3/2" stays 1. An ASCII fraction needs the blank, as its digits would otherwise
  // belong to the whole number.
  if ((m == e || m == e + 1) && (GlyphAt(s, &m, &part) || (m > e && FractionAt(s, &m, &part))) &&
      part < 1) {
    *value += part;
    e = m;
  }
  *p = e;
  return true;
}

// A number or a range "2 à 3", "2-3", "2 ou 3" at p.
bool AmountAt(const std::string& s, size_t* p, double* low, double* high, bool* range) {
  size_t q = *p;
  if (!NumberAt(s, &q, low)) return false;
  *high = *low;
  *range = false;
  size_t r = SkipBlanks(s, q);
  // The "à" of a range is "a" after folding. The increment inside the condition steps over the
  // dash.
  if (r < s.size() && (Word(s, &r, "a") || Word(s, &r, "ou") || (s[r] == '-' && ++r))) {
    r = SkipBlanks(s, r);
    double h = 0;
    // The second number must be larger. Otherwise q stays after the first one and the rest is left
    // to the caller, so "3-2" reads as 3.
    if (NumberAt(s, &r, &h) && h > *low) {
      *high = h;
      *range = true;
      q = r;
    }
  }
  *p = q;
  return true;
}

// ---------------------------------------------------------------------------
// Units.

struct UnitForm {
  std::string pattern;  // folded, ' ' standing for any blanks
  Unit unit;
};

// Builds the table UnitAt searches. Patterns are written in folded form, "pincee" for "pincée",
// and a plural has to be listed because matching does not derive it.
std::vector<UnitForm> MakeUnitForms() {
  std::vector<UnitForm> forms;
  auto add = [&](Unit unit, std::initializer_list<std::string_view> patterns) {
    for (std::string_view p : patterns) forms.push_back({std::string(p), unit});
  };
  add(Unit::kGram, {"g", "g.", "gr", "gr.", "grs", "gramme", "grammes"});
  add(Unit::kKilogram, {"kg", "kg.", "kgs", "kilo", "kilos", "kilogramme", "kilogrammes"});
  add(Unit::kMilligram, {"mg", "milligramme", "milligrammes"});
  add(Unit::kCentilitre, {"cl", "cl.", "centilitre", "centilitres"});
  add(Unit::kDecilitre, {"dl", "dl.", "decilitre", "decilitres"});
  add(Unit::kLitre, {"l", "l.", "litre", "litres"});
  add(Unit::kMillilitre, {"ml", "ml.", "millilitre", "millilitres"});
  add(Unit::kPinch, {"pincee", "pincees"});
  add(Unit::kGlass, {"verre", "verres"});
  add(Unit::kCup, {"tasse", "tasses"});
  add(Unit::kSlice, {"tranche", "tranches"});
  add(Unit::kClove, {"gousse", "gousses"});
  add(Unit::kSprig, {"brin", "brins"});
  add(Unit::kLeaf, {"feuille", "feuilles"});
  add(Unit::kTin, {"boite", "boites"});
  add(Unit::kSachet, {"sachet", "sachets"});
  add(Unit::kBunch, {"botte", "bottes"});
  add(Unit::kRoll, {"rouleau", "rouleaux"});
  add(Unit::kFillet, {"filet", "filets"});
  // Spoons: "cuillère(s) à soupe", "cuillerée à café", "cuil. à s.", "c. à c.",
  // "c.à.s.", "càs", "cs", "cc"; a bare "cuillère" is a tablespoon.
  const std::vector<std::string> words = {"cuillere",   "cuilleres", "cuilleree",
                                          "cuillerees", "cuiller",   "cuillers"};
  const std::vector<std::string> short_forms = {"cuil.", "cuill.", "cuil", "cuill", "c.", "c"};
  const std::pair<std::vector<std::string>, Unit> spoons[] = {
      {{"soupe", "s.", "s"}, Unit::kTablespoon}, {{"cafe", "c.", "c", "dessert"}, Unit::kTeaspoon}};
  for (const auto& [tails, unit] : spoons) {
    for (const std::string& t : tails) {
      // Crosses each spelling of the spoon with each ending, so "cuillerees" and "cafe" give
      // "cuillerees a cafe" and adding one word to either list covers all its combinations.
      for (const std::string& w : words) forms.push_back({w + " a " + t, unit});
      for (const std::string& w : short_forms) {
        forms.push_back({w + " a " + t, unit});
        forms.push_back({w + " a. " + t, unit});                                   // "c.à.s."
        // Without the "a", only the shortest forms are accepted: "c" with "s" covers "cs" and "c
        // s", while "cuil s" is not a unit.
        if (w.size() <= 2 && t.size() <= 2) forms.push_back({w + " " + t, unit});  // "cs", "c.c."
      }
    }
  }
  // The bare word is also a prefix of the long forms; UnitAt prefers the match that ends furthest,
  // so "cuillère à café" still becomes a teaspoon.
  for (const std::string& w : words) forms.push_back({w, Unit::kTablespoon});
  std::stable_sort(forms.begin(), forms.end(), [](const UnitForm& a, const UnitForm& b) {
    return a.pattern.size() > b.pattern.size();
  });
  return forms;
}

// The longest unit form at p; its end, or npos.
size_t UnitAt(const std::string& s, size_t p, Unit* unit) {
  // Built once, on the first call, and only read afterwards.
  static const std::vector<UnitForm> forms = MakeUnitForms();
  size_t best = std::string::npos;
  for (const UnitForm& f : forms) {
    const size_t e = MatchLoose(s, p, f.pattern);
    // Compares where matches end instead of stopping at the first hit, because blanks in a pattern
    // may match any run or none and its length does not tell how much text it covers.
    if (e != std::string::npos && (best == std::string::npos || e > best)) {
      best = e;
      *unit = f.unit;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// Lines.

std::string_view Cut(std::string_view line, const Folded& f, size_t begin, size_t end) {
  // Takes folded positions and returns a view into `line`, valid only as long as that string
  // lives. `line` must be the one `f` was made from.
  return line.substr(f.at[begin], f.at[end] - f.at[begin]);
}

Span SpanOf(const Folded& f, size_t begin, size_t end) {
  return {f.at[begin], f.at[end]};
}

// A bullet at p ("-", "*", "•", "·"); returns the position after it and its
// blanks, or p.
size_t BulletEnd(const std::string& s, size_t p) {
  if (p < s.size() && (s[p] == '-' || s[p] == '*')) {
    if (p + 1 < s.size() && s[p + 1] == s[p]) return p;  // "--" or "**": a rule, not a bullet
    // No blank is required after the bullet, so "-150 g" works, and dashes such as "–" do too,
    // since FoldLine has turned them into "-".
    return SkipBlanks(s, p + 1);
  }
  for (std::string_view b : {"\u2022", "\u00b7"}) {
    if (s.compare(p, b.size(), b) == 0) return SkipBlanks(s, p + b.size());
  }
  return p;
}

bool HasWordChar(const std::string& s, size_t p) {
  return std::any_of(s.begin() + std::ptrdiff_t(p), s.end(), IsWordChar);
}

// A step's number at p: "1.", "2)", "3 -", "4:", "étape 5 :"; returns the
// position of the step's text, or npos.
size_t StepNumberEnd(const std::string& s, size_t p) {
  size_t q = p;
  if (Word(s, &q, "etape")) q = SkipBlanks(s, q);
  const size_t e = DigitsEnd(s, q);
  // A longer number is not taken for a step's number.
  if (e == q || e - q > 3) return std::string::npos;
  size_t m = SkipBlanks(s, e);
  if (m < s.size() && (s[m] == '.' || s[m] == ')' || s[m] == ':' || s[m] == '-')) {
    ++m;
    if (m < s.size() && !IsBlank(s[m])) return std::string::npos;  // "1.5 kg", "2-3"
    return SkipBlanks(s, m);
  }
  if (q != p && m == s.size()) return m;  // "Étape 2" alone
  return std::string::npos;
}

// Positions are offsets in the folded line, and an empty range means the part is absent. For "2
// gousses d'ail, hachées" the quantity is [0,1), the unit [2,9), the name [12,15), and rest is 15,
// at the comma.
struct Parsed {
  bool quantified = false;
  double low = 0, high = 0;
  bool range = false;
  Unit unit = Unit::kCount;
  size_t q_begin = 0, q_end = 0, u_begin = 0, u_end = 0, n_begin = 0, n_end = 0, rest = 0;
};

// Reads "quantity unit de name, rest" from p, the bullet already skipped.
Parsed ReadIngredient(const std::string& s, size_t p) {
  Parsed r;
  size_t q = p;
  bool vague = false;
  if (AmountAt(s, &q, &r.low, &r.high, &r.range)) {
    r.quantified = true;
  } else if (AnyWord(s, &q, {"un", "une"}) && q < s.size() && IsBlank(s[q])) {
    // "un peu de sel" and "un ou deux" state no amount that could be multiplied, so they stay
    // unquantified and the whole text is the name.
    size_t w = SkipBlanks(s, q);
    if (!Word(s, &w, "peu") && !Word(s, &w, "ou")) {
      r.quantified = true;
      r.low = r.high = 1;
    }
  } else if (AnyWord(s, &q, {"quelques", "qq", "qqs"})) {
    // "quelques" gives no number, but a unit after it is still read: "quelques brins de
    // ciboulette" yields the unit brin and the name "ciboulette", with an empty quantity range.
    vague = true;
  }
  if (!r.quantified && !vague) {
    r.n_begin = p;
    q = p;
  } else {
    r.q_begin = p;
    r.q_end = r.quantified ? q : p;
    size_t u = SkipBlanks(s, q);
    Unit unit = Unit::kCount;
    const size_t u_end = UnitAt(s, u, &unit);
    if (u_end != std::string::npos) {
      r.unit = unit;
      r.u_begin = u;
      r.u_end = u_end;
      q = SkipBlanks(s, u_end);
      size_t c = q;
      // "de" is dropped only after a unit. "2 pommes de terre" has none, so its name keeps "de
      // terre". The second test moves c past "d'" as part of the condition.
      if (Word(s, &c, "de") || (s.compare(c, 2, "d'") == 0 && (c += 2))) q = SkipBlanks(s, c);
    } else if (u == q && r.quantified && q < s.size()) {
      // A number glued to a word that is not a unit ("3oeufs", "2.") is not a quantity.
      r = Parsed();
      r.n_begin = q = p;
    } else {
      q = u;
    }
    if (!r.quantified && r.u_begin == r.u_end) {
      // "quelques" without a unit: the whole text is the name.
      r = Parsed();
      q = p;
    }
    r.n_begin = q;
  }
  // The name stops at the first comma, semicolon or opening parenthesis; what follows, with that
  // sign, goes to the rest, so "(ou du beurre)" does not become part of the name.
  size_t n_end = s.find_first_of(",(;", r.n_begin);
  if (n_end == std::string::npos) n_end = s.size();
  r.rest = n_end;
  r.n_end = TrimEnd(s, r.n_begin, n_end);
  return r;
}

// True when a line of the list's shape starts at p: a quantity read with a unit,
// or a number and a word.
bool QuantityLed(const std::string& s, size_t p) {
  // Accepts a digit or a non-ASCII byte such as the start of "½". "Un" and "une" are left out on
  // purpose, or an opening sentence such as "Un gâteau léger" would start the ingredient list.
  if (p >= s.size() || !(IsDigit(s[p]) || static_cast<unsigned char>(s[p]) >= 0x80)) return false;
  const Parsed r = ReadIngredient(s, p);
  // A bare amount without a name after it does not count.
  return r.quantified && r.n_end > r.n_begin;
}

// "pers." comes before "pers" because the first match wins and the dot belongs to the word.
const std::vector<std::string_view> kServingWords = {
    "personnes", "personne", "pers.",     "pers",     "portions",  "portion",  "parts",
    "part",      "convives", "convive",   "couverts", "couvert",   "pots",     "pot",
    "verres",    "verre",    "bocaux",    "bocal",    "gourmands", "gourmand", "assiettes",
    "bols",      "coupes",   "ramequins", "verrines", "enfants",   "adultes"};

bool ServingWordAt(const std::string& s, size_t* p) {
  for (std::string_view w : kServingWords) {
    if (Word(s, p, w)) return true;
  }
  return false;
}

// The n range covers the number, or both numbers of a range, and the w range covers the word after
// or before it, so each can be replaced separately.
struct Servings {
  int low = 0, high = 0;
  size_t n_begin = 0, n_end = 0, w_begin = 0, w_end = 0;
};

bool IntRangeAt(const std::string& s, size_t* p, Servings* out) {
  size_t q = *p;
  const size_t e = DigitsEnd(s, q);
  // Four digits at most, so the conversion to int cannot overflow.
  if (e == q || e - q > 4) return false;
  std::from_chars(s.data() + q, s.data() + e, out->low);
  out->high = out->low;
  out->n_begin = q;
  out->n_end = e;
  size_t r = SkipBlanks(s, e);
  if (Word(s, &r, "a") || Word(s, &r, "ou") || (r < s.size() && s[r] == '-' && ++r)) {
    r = SkipBlanks(s, r);
    const size_t e2 = DigitsEnd(s, r);
    int high = 0;
    if (e2 > r && e2 - r <= 4) {
      std::from_chars(s.data() + r, s.data() + e2, high);
      // For "4 à 6" the span grows to cover both numbers; if the second is not larger, only the
      // first is kept and the span ends there.
      if (high > out->low) {
        out->high = high;
        out->n_end = e2;
      }
    }
  }
  *p = out->n_end;
  // Zero is refused because servings == 0 means "not stated" to Read.
  return out->low > 0;
}

// "pour N [à M] personnes" starting at p.
bool PourAt(const std::string& s, size_t p, Servings* out) {
  // Nothing is required after the serving word, so text may follow, as in "Pour 4 personnes, à
  // préparer la veille".
  if (!Word(s, &p, "pour")) return false;
  p = SkipBlanks(s, p);
  if (!IntRangeAt(s, &p, out)) return false;
  p = SkipBlanks(s, p);
  out->w_begin = p;
  if (!ServingWordAt(s, &p)) return false;
  out->w_end = p;
  return true;
}

// A whole line stating the servings, from p (its first non-blank byte).
bool ServingsLine(const std::string& s, size_t p, Servings* out) {
  if (PourAt(s, p, out)) return true;
  size_t q = p;
  if (IntRangeAt(s, &q, out)) {
    q = SkipBlanks(s, q);
    out->w_begin = q;
    if (!ServingWordAt(s, &q)) return false;
    out->w_end = q;
    q = SkipBlanks(s, q);
    // Without "pour", the servings must end the line or be followed by '.' or '('. That keeps "2
    // verres de lait" an ingredient although "verres" is a serving word.
    return q == s.size() || s[q] == '.' || s[q] == '(';
  }
  q = p;
  if (Word(s, &q, "nombre")) {
    q = SkipBlanks(s, q);
    if (!Word(s, &q, "de")) return false;
    q = SkipBlanks(s, q);
  }
  const size_t w_begin = q;
  // The reversed form, "Personnes : 4" or "Nombre de personnes : 4", knows fewer words, and the
  // colon checked below is required.
  if (!AnyWord(s, &q, {"personnes", "portions", "parts", "couverts", "convives"})) return false;
  const size_t w_end = q;
  q = SkipBlanks(s, q);
  if (q >= s.size() || s[q] != ':') return false;
  q = SkipBlanks(s, q + 1);
  if (!IntRangeAt(s, &q, out)) return false;
  out->w_begin = w_begin;
  out->w_end = w_end;
  return true;
}

enum class TimeOf { kPreparation, kCooking, kRest };

// A duration from p: "20 min", "1 h 30", "1h30", "2 heures", "1 heure et
// demie", "20 à 25 minutes", "environ 30 min", "1 nuit". Sets the minutes (-1
// when not counted in minutes) and returns its end, or npos.
size_t DurationAt(const std::string& s, size_t p, int* minutes) {
  size_t q = p;
  if (AnyWord(s, &q, {"environ", "env.", "env"})) q = SkipBlanks(s, q);
  double n = 0, high = 0;
  bool range = false;
  if (AnyWord(s, &q, {"une", "un"})) {
    // "une heure" counts as 1; AmountAt reads digits and fractions but no number words.
    n = high = 1;
  } else if (!AmountAt(s, &q, &n, &high, &range)) {
    return std::string::npos;
  }
  q = SkipBlanks(s, q);
  // Only the lower end of a range is turned into minutes: "20 à 25 minutes" gives 20, while the
  // caller keeps the full text.
  if (AnyWord(s, &q, {"minutes", "minute", "min.", "min", "mn.", "mn", "mns"})) {
    *minutes = int(std::lround(n));
    return q;
  }
  if (AnyWord(s, &q, {"heures", "heure", "hr", "hrs", "h"})) {
    double total = n * 60;
    size_t m = SkipBlanks(s, q);
    const size_t e = DigitsEnd(s, m);
    // One or two digits after the hours are minutes: "1 h 30" gives 60 + 30 = 90. The word "min"
    // after them is optional but consumed when present.
    if (e > m && e - m <= 2) {
      int extra = 0;
      std::from_chars(s.data() + m, s.data() + e, extra);
      total += extra;
      q = e;
      size_t w = SkipBlanks(s, q);
      if (AnyWord(s, &w, {"minutes", "minute", "min.", "min", "mn.", "mn"})) q = w;
    } else {
      size_t w = m;
      if (Word(s, &w, "et")) {
        w = SkipBlanks(s, w);
        if (AnyWord(s, &w, {"demie", "demi"})) {
          total += 30;
          // q moves only once "demie" is found, so an "et" that starts something else stays
          // unread. "1 heure et demie" gives 90.
          q = w;
        }
      }
    }
    *minutes = int(std::lround(total));
    return q;
  }
  if (AnyWord(s, &q, {"jours", "jour", "nuits", "nuit"})) {
    *minutes = -1;
    return q;
  }
  return std::string::npos;
}

struct TimePiece {
  TimeOf of;
  size_t text_begin, text_end;
  int minutes;
};

// A line made of one or more "label : duration" pieces ("Préparation : 20 min",
// "Préparation : 15 min - Cuisson : 1 h", "Sans cuisson").
bool TimeLine(const std::string& s, size_t p, std::vector<TimePiece>* pieces) {
  // Read passes the same vector for each line, so it is emptied first. After a false return it may
  // hold the pieces read before the failure and must not be used.
  pieces->clear();
  while (p < s.size()) {
    TimePiece piece{};
    size_t q = p;
    if (Word(s, &q, "sans") || Word(s, &q, "pas")) {
      q = SkipBlanks(s, q);
      if (Word(s, &q, "de")) q = SkipBlanks(s, q);
      if (!Word(s, &q, "cuisson")) return false;
      // "Sans cuisson" is a stated time of 0 minutes, and the phrase itself serves as its text.
      piece = {TimeOf::kCooking, p, q, 0};
    } else {
      if (Word(s, &q, "temps") || Word(s, &q, "duree")) {
        q = SkipBlanks(s, q);
        if (!Word(s, &q, "de") && !(s.compare(q, 2, "d'") == 0 && (q += 2))) return false;
        q = SkipBlanks(s, q);
      }
      if (AnyWord(s, &q, {"preparation", "prep.", "prep"})) {
        piece.of = TimeOf::kPreparation;
      } else if (AnyWord(s, &q, {"cuisson"})) {
        piece.of = TimeOf::kCooking;
      } else if (AnyWord(s, &q, {"repos", "refrigeration", "attente"})) {
        piece.of = TimeOf::kRest;
      } else {
        return false;
      }
      q = SkipBlanks(s, q);
      if (q < s.size() && (s[q] == ':' || s[q] == '=')) q = SkipBlanks(s, q + 1);
      const size_t begin = q;
      const size_t end = DurationAt(s, q, &piece.minutes);
      // One piece that cannot be read rejects the line. "Préparation :" thus goes on to HeadingAt,
      // and "Cuisson : 20 min au four" fails on "au", which is no label.
      if (end == std::string::npos) return false;
      piece.text_begin = begin;
      piece.text_end = end;
      q = end;
    }
    pieces->push_back(piece);
    // Pieces are separated by blanks and "-", "/", "|", ",", ";", ".".
    while (q < s.size() &&
           (IsBlank(s[q]) || std::string_view("-/|,;.").find(s[q]) != std::string_view::npos)) {
      ++q;
    }
    p = q;
  }
  return !pieces->empty();
}

enum class Heading { kNone, kIngredients, kMethod, kAdvice };

// What a line starting with a section's word opens, and where its text after the
// word and a ':' begins (the line's end when nothing follows).
Heading HeadingAt(const std::string& s, size_t p, size_t* after) {
  size_t q = p;
  Heading h = Heading::kNone;
  if (AnyWord(s, &q, {"ingredients", "ingredient", "liste des ingredients"})) {
    h = Heading::kIngredients;
  } else if (AnyWord(s, &q,
                     {"realisation", "preparation", "etapes", "instructions", "methode", "recette",
                      "deroulement", "progression", "mode operatoire"})) {
    h = Heading::kMethod;
  } else if (AnyWord(s, &q,
                     {"conseils", "conseil", "notes", "note", "astuces", "astuce", "variantes",
                      "variante", "remarques", "remarque", "suggestions", "suggestion"})) {
    h = Heading::kAdvice;
  } else {
    return Heading::kNone;
  }
  // The first colon after the word is used, however far off, and the conditions below decide
  // whether the words in between are acceptable.
  const size_t colon = s.find(':', q);
  *after = colon == std::string::npos ? s.size() : SkipBlanks(s, colon + 1);
  if (h == Heading::kMethod) {
    // "Recette de ma grand-mère, ..." or "Préparation des légumes la veille" is
    // running text; a heading ends with its ':' or is the word alone.
    const size_t word_end = SkipBlanks(s, q);
    // "Préparation : laver" passes because the colon follows the word directly, and its text
    // becomes a step. "Préparation des légumes : laver" does not pass, while "Préparation des
    // légumes :" does because nothing follows the colon.
    if (colon == std::string::npos ? word_end != s.size() : *after != s.size()) {
      if (colon == std::string::npos || colon != word_end) return Heading::kNone;
    }
  }
  if (h == Heading::kIngredients && colon != std::string::npos && *after != s.size()) {
    return Heading::kNone;  // "Ingrédients : farine, sucre" is left as written
  }
  return h;
}

// Where Read currently is in the text. A heading can switch to its section from any other; without
// one, the only moves are from the intro to the list or the method, and from the list to the
// method.
enum class Section { kIntro, kList, kMethod, kAdvice };

}  // namespace

// Metric units give their abbreviation, the others their singular in French with accents, ready to
// be written or inflected. There is no default case, so a compiler can warn when a new unit lacks
// a name.
std::string_view UnitName(Unit unit) {
  switch (unit) {
    case Unit::kCount:
      return "";
    case Unit::kGram:
      return "g";
    case Unit::kKilogram:
      return "kg";
    case Unit::kMilligram:
      return "mg";
    case Unit::kCentilitre:
      return "cl";
    case Unit::kDecilitre:
      return "dl";
    case Unit::kLitre:
      return "l";
    case Unit::kMillilitre:
      return "ml";
    case Unit::kTeaspoon:
      return "cuillère à café";
    case Unit::kTablespoon:
      return "cuillère à soupe";
    case Unit::kPinch:
      return "pincée";
    case Unit::kGlass:
      return "verre";
    case Unit::kCup:
      return "tasse";
    case Unit::kSlice:
      return "tranche";
    case Unit::kClove:
      return "gousse";
    case Unit::kSprig:
      return "brin";
    case Unit::kLeaf:
      return "feuille";
    case Unit::kTin:
      return "boîte";
    case Unit::kSachet:
      return "sachet";
    case Unit::kBunch:
      return "botte";
    case Unit::kRoll:
      return "rouleau";
    case Unit::kFillet:
      return "filet";
  }
  return "";
}

// names_ and patterns_ keep the caller's order and share their indexes; only by_length_ is sorted.
IngredientList::IngredientList(std::vector<std::string> names) : names_(std::move(names)) {
  patterns_.reserve(names_.size());
  for (const std::string& n : names_) patterns_.emplace_back(n);
  by_length_.resize(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) by_length_[i] = i;
  // Longest first, so "pommes de terre" is tried against "Pomme de terre" before "Pomme". Names of
  // equal length keep the caller's order.
  std::stable_sort(by_length_.begin(), by_length_.end(),
                   [&](size_t a, size_t b) { return names_[a].size() > names_[b].size(); });
}

int IngredientList::Match(std::string_view text) const {
  if (names_.empty()) return -1;
  // The text is folded once for all patterns. The result is the index in the list given to the
  // constructor, or -1 when no name is found.
  const textfold::FoldedText folded(text);
  for (size_t i : by_length_) {
    if (patterns_[i].FoundIn(folded)) return int(i);
  }
  return -1;
}

Recipe Read(std::string_view text, const IngredientList* list) {
  Recipe recipe;
  // Text and line ending are stored apart and without change, which is what lets Join give back
  // the exact input. An empty text has no lines, and a final line break adds no empty line after
  // it.
  for (size_t p = 0; p < text.size();) {
    size_t e = p;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    Line line;
    line.text = std::string(text.substr(p, e - p));
    size_t next = e;
    if (next < text.size()) {
      // CR followed by LF is one ending; a lone CR or a lone LF also ends a line.
      next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
    }
    line.end = std::string(text.substr(e, next - e));
    recipe.lines.push_back(std::move(line));
    p = next;
  }

  Section section = Section::kIntro;
  // Tells whether the line before was blank, which is how a paragraph following the list is
  // recognised.
  bool after_blank = false;
  bool bulleted_list = false;
  std::vector<TimePiece> pieces;
  for (size_t index = 0; index < recipe.lines.size(); ++index) {
    Line& line = recipe.lines[index];
    const Folded f = FoldLine(line.text);
    const std::string& s = f.s;
    const size_t start = SkipBlanks(s, 0);
    if (start == s.size()) {
      line.kind = LineKind::kBlank;
      after_blank = true;
      continue;
    }
    // Saved before the reset, because the checks made further down still need to know about the
    // blank line.
    const bool was_after_blank = after_blank;
    after_blank = false;

    Servings sv;
    // Copies a match into the recipe, turning folded offsets into offsets of the original line. It
    // uses this iteration's f, line and index.
    auto take_servings = [&](const Servings& found) {
      recipe.servings = found.low;
      recipe.servings_high = found.high;
      recipe.servings_line = index;
      recipe.servings_span = SpanOf(f, found.n_begin, found.n_end);
      recipe.servings_unit = std::string(Cut(line.text, f, found.w_begin, found.w_end));
    };
    // The first servings stated win. Once the method has begun, a line such as "Pour 4 personnes"
    // no longer counts.
    if (recipe.servings == 0 && (section == Section::kIntro || section == Section::kList) &&
        ServingsLine(s, start, &sv)) {
      line.kind = LineKind::kServings;
      take_servings(sv);
      continue;
    }
    // Must come before the heading test: "Préparation : 20 min" would otherwise open the method
    // with "20 min" as its first step.
    if (section != Section::kAdvice && TimeLine(s, start, &pieces)) {
      line.kind = LineKind::kTime;
      for (const TimePiece& t : pieces) {
        Duration& d = t.of == TimeOf::kPreparation ? recipe.preparation
                      : t.of == TimeOf::kCooking   ? recipe.cooking
                                                   : recipe.rest;
        // A time stated twice keeps its first value.
        if (d.stated()) continue;
        d.text = std::string(Cut(line.text, f, t.text_begin, TrimEnd(s, t.text_begin, t.text_end)));
        d.minutes = t.minutes;
      }
      continue;
    }

    size_t after = 0;
    const Heading heading = HeadingAt(s, start, &after);
    if (heading == Heading::kIngredients) {
      line.kind = LineKind::kHeading;
      section = Section::kList;
      bulleted_list = false;
      // "Ingrédients pour 4 personnes :"
      for (size_t q = s.find("pour", start); recipe.servings == 0 && q != std::string::npos;
           q = s.find("pour", q + 1)) {
        // Tries each "pour" of the heading until one is followed by a number and a serving word;
        // the loop ends once servings is set.
        if (PourAt(s, q, &sv)) take_servings(sv);
      }
      continue;
    }
    if (heading == Heading::kMethod) {
      section = Section::kMethod;
      // Text after the colon is the first step, so such a line is a step and not a heading.
      if (after == s.size()) {
        line.kind = LineKind::kHeading;
      } else {
        line.kind = LineKind::kStep;
        recipe.steps.emplace_back(Cut(line.text, f, after, TrimEnd(s, after, s.size())));
        recipe.step_lines.push_back(index);
      }
      continue;
    }
    if (heading == Heading::kAdvice) {
      section = Section::kAdvice;
      line.kind = after == s.size() ? LineKind::kHeading : LineKind::kText;
      continue;
    }
    const size_t trimmed_end = TrimEnd(s, start, s.size());
    // start is not a blank, so the line has at least one byte before trimmed_end. The length limit
    // keeps long sentences ending in ':' out, and the number test keeps a step such as "4:" out.
    if (s[trimmed_end - 1] == ':' && trimmed_end - start <= 60 &&
        StepNumberEnd(s, start) == std::string::npos) {
      line.kind = LineKind::kHeading;  // "Pour la pâte :", "La sauce :"
      // The section does not change. As after_blank is already cleared, the first line under "Pour
      // la sauce :" is not mistaken for a paragraph after the list.
      continue;
    }

    const size_t bullet_end = BulletEnd(s, start);
    const bool bulleted = bullet_end != start;
    const size_t step_text = StepNumberEnd(s, start);
    if (section == Section::kIntro) {
      // A step number is checked first, so a recipe without a list goes straight to the method. A
      // bullet or a quantity with a name opens the list even without a heading.
      if (step_text != std::string::npos) {
        section = Section::kMethod;
      } else if ((bulleted && HasWordChar(s, bullet_end)) || QuantityLed(s, start)) {
        section = Section::kList;
        bulleted_list = bulleted;
      } else {
        line.kind = LineKind::kText;
        continue;
      }
    } else if (section == Section::kList) {
      // "1. Faire rôtir" ends the list: the dot is glued to the number, so no quantity is read.
      // After a blank line, an unbulleted line ends the list too if the list had bullets; in a
      // list without bullets, "2 citrons" after a blank stays an ingredient.
      if (step_text != std::string::npos && !QuantityLed(s, start)) {
        section = Section::kMethod;
      } else if (was_after_blank && !bulleted && (bulleted_list || !QuantityLed(s, start))) {
        section = Section::kMethod;  // the paragraph after the list
      }
    }

    if (section == Section::kList) {
      if (!HasWordChar(s, bullet_end)) {
        line.kind = LineKind::kText;  // a rule of dashes, a lone bullet
        continue;
      }
      // A single bullet marks the whole list, until the next ingredients heading resets it.
      if (bulleted) bulleted_list = true;
      line.kind = LineKind::kIngredient;
      const Parsed r = ReadIngredient(s, bullet_end);
      Ingredient ing;
      ing.line = index;
      ing.text = std::string(Cut(line.text, f, bullet_end, trimmed_end));
      ing.quantified = r.quantified;
      ing.low = r.low;
      ing.high = r.high;
      ing.range = r.range;
      ing.unit = r.unit;
      // Set only for a real number or "un"/"une"; for "quelques brins" the unit is recorded but
      // there is no quantity to replace.
      if (r.quantified) ing.quantity = SpanOf(f, r.q_begin, r.q_end);
      if (r.u_end > r.u_begin) {
        ing.unit_span = SpanOf(f, r.u_begin, r.u_end);
        ing.unit_text = std::string(Cut(line.text, f, r.u_begin, r.u_end));
      }
      ing.name_span = SpanOf(f, r.n_begin, r.n_end);
      ing.name = std::string(Cut(line.text, f, r.n_begin, r.n_end));
      // Begins with the sign that ended the name, as in ", en dés".
      if (r.rest < trimmed_end) ing.rest = std::string(Cut(line.text, f, r.rest, trimmed_end));
      // Only the name is looked up, so an ingredient mentioned in the rest, such as "(ou du
      // beurre)", cannot match.
      if (list != nullptr) ing.listed = list->Match(ing.name);
      recipe.ingredients.push_back(std::move(ing));
      continue;
    }
    if (section == Section::kMethod) {
      line.kind = LineKind::kStep;
      // The text of a step starts after its number, or after its bullet when it has none.
      size_t from = step_text != std::string::npos ? step_text : bullet_end;
      recipe.steps.emplace_back(Cut(line.text, f, from, trimmed_end));
      recipe.step_lines.push_back(index);
      continue;
    }
    line.kind = LineKind::kText;
  }
  return recipe;
}

// Gives back the exact text passed to Read as long as the lines were not changed.
std::string Join(const Recipe& recipe) {
  std::string out;
  for (const Line& line : recipe.lines) {
    out += line.text;
    out += line.end;
  }
  return out;
}

// Rounds to `decimals` places and writes a comma: with 2 decimals, 1.5 is first "1.50" and then
// "1,5", and 3 gives "3".
std::string FormatNumber(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  const double rounded = std::round(value * scale) / scale;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
  std::string out(buf, r.ptr);
  // Zeros are removed only after a decimal point, so "100" keeps both of its own.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  std::replace(out.begin(), out.end(), '.', ',');
  // A small negative value such as -0.001 rounds to minus zero, which would otherwise show its
  // sign.
  if (out == "-0") out = "0";
  return out;
}

namespace {

// The tail must be given in lower case. Only ASCII capitals of the word are folded, so accented
// letters compare byte for byte.
bool EndsWith(std::string_view word, std::string_view tail) {
  if (word.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = word[word.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != tail[i]) return false;
  }
  return true;
}

// The case of the last letter decides the case of letters that are added, so "CHOU" becomes
// "CHOUX".
bool UpperTail(std::string_view word) {
  const char c = word.empty() ? 'a' : word.back();
  return c >= 'A' && c <= 'Z';
}

std::string LowerAscii(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
  const std::string lower = LowerAscii(word);
  return std::find(words.begin(), words.end(), lower) != words.end();
}

std::string PluralWord(std::string_view w) {
  std::string out(w);
  const bool upper = UpperTail(w);
  auto add = [&](char c) { out.push_back(upper ? char(c - 32) : c); };
  // Words already in -s, -x or -z do not change, so applying the plural twice does no harm.
  if (w.empty() || EndsWith(w, "s") || EndsWith(w, "x") || EndsWith(w, "z")) return out;
  if (EndsWith(w, "al") &&
      !OneOf(w, {"bal", "carnaval", "chacal", "festival", "récital", "régal", "cal"})) {
    // Removes the "l" and adds "ux": "bocal" becomes "boca" and then "bocaux".
    out.pop_back();
    add('u');
    add('x');
    return out;
  }
  if ((EndsWith(w, "au") || EndsWith(w, "eu")) &&
      !OneOf(w, {"landau", "sarrau", "pneu", "bleu", "émeu"})) {
    add('x');
    return out;
  }
  if (EndsWith(w, "ou") &&
      OneOf(w, {"bijou", "caillou", "chou", "genou", "hibou", "joujou", "pou"})) {
    add('x');
    return out;
  }
  add('s');
  return out;
}

std::string SingularWord(std::string_view w) {
  std::string out(w);
  // Words whose singular already ends in -s, -x or -z; without this list "ananas" would lose its
  // last letter. They are matched whole, whatever their ASCII case.
  if (OneOf(w, {"ananas", "anchois", "pois", "radis", "maïs", "salsifis", "cassis", "panais", "jus",
                "os", "gros", "frais", "épais", "gras", "bas", "noix", "riz", "prix"})) {
    return out;
  }
  if (EndsWith(w, "eaux") || EndsWith(w, "eux") || EndsWith(w, "oux") || EndsWith(w, "aux")) {
    // "bocaux" loses "ux" and takes "l". Words in -eaux and the four listed here only lose the "x"
    // below, so "gâteaux" gives "gâteau" and "noyaux" gives "noyau".
    if (EndsWith(w, "aux") && !EndsWith(w, "eaux") &&
        !OneOf(w, {"tuyaux", "noyaux", "boyaux", "joyaux"})) {
      out.resize(out.size() - 2);  // -aux -> -al
      out.push_back(UpperTail(w) ? 'L' : 'l');
      return out;
    }
    out.pop_back();
    return out;
  }
  // Words of one or two bytes and words in -ss are left whole.
  if (EndsWith(w, "s") && !EndsWith(w, "ss") && w.size() > 2) out.pop_back();
  return out;
}

// Applies `f` to each part of a hyphenated word ("chou-fleur"); a compound
// with a part already in -s, -x or -z ("saint-jacques") is left as it is.
template <typename F>
std::string EachPart(std::string_view word, F f, bool plural) {
  if (word.find('-') == std::string_view::npos) return f(word);
  std::vector<std::string_view> parts;
  for (size_t p = 0;;) {
    const size_t e = word.find('-', p);
    parts.push_back(word.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    if (e == std::string_view::npos) break;
    p = e + 1;
  }
  if (plural) {
    for (std::string_view part : parts) {
      // One such part leaves the entire compound alone, which also keeps "choux-fleurs" from being
      // inflected again.
      if (EndsWith(part, "s") || EndsWith(part, "x") || EndsWith(part, "z"))
        return std::string(word);
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('-');
    // Parts of one or two bytes are copied as they are; in "chou-fleur" both parts are longer and
    // give "choux-fleurs".
    out += parts[i].size() > 2 ? f(parts[i]) : std::string(parts[i]);
  }
  return out;
}

}  // namespace

std::string Plural(std::string_view word) {
  return EachPart(word, PluralWord, true);
}

std::string Singular(std::string_view word) {
  // Passes false because a final -s or -x is exactly what has to go here: "choux-fleurs" becomes
  // "chou-fleur".
  return EachPart(word, SingularWord, false);
}

}  // namespace recipetext
