// Meal-Master text, the format of the big recipe archives. A file holds any
// number of recipes, each between a header line and an end line, in one of
// two forms:
//
//   MMMMM----- Recipe via Meal-Master (tm) v8.05     ---------- Recipe via Meal-Master (tm) v8.02
//         Title: Tarte aux pommes                          Title: Tarte aux pommes
//    Categories: Desserts, Tartes                     Categories: Desserts
//         Yield: 6 servings                             Servings: 6
//   (blank)                                           (blank)
//       250 g  farine                                     250 g  farine
//   MMMMM-----------------PÂTE-----------------       -----------------PÂTE-----------------
//         1    oeuf                                         1    oeuf
//   (blank)                                           (blank)
//     Mélanger la farine ...                            Mélanger la farine ...
//   MMMMM                                             -----
//
// An ingredient line has the quantity in columns 1-7, the unit code in 9-10
// and the text from 12 on; a long text goes on in a line whose text starts
// with "-"; two ingredients may share a line (the second from column 42).
// A line between dashes names the part that follows. The directions are the
// text after the ingredients: paragraphs, or lines numbered "1." ...; each
// becomes one step. Text outside the recipes is passed over.
#include <array>
#include <string>

#include "recipes/exchange_readers.h"

namespace exchange {
namespace {

bool IsBlank(std::string_view s) {
  return OneLine(s).empty();
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = s[i] >= 'A' && s[i] <= 'Z' ? char(s[i] - 'A' + 'a') : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

bool ContainsNoCase(std::string_view s, std::string_view lower) {
  for (size_t i = 0; i + lower.size() <= s.size(); ++i)
    if (StartsWithNoCase(s.substr(i), lower)) return true;
  return false;
}

enum class Form { kMmmmm, kDashes };

// A header's text follows its dashes, where a part's name is followed by more.
bool IsHeader(std::string_view line, Form* form) {
  const std::string s = OneLine(line);
  if (s.starts_with("MMMMM-----") && s.back() != '-') {
    *form = Form::kMmmmm;
    return true;
  }
  if (s.starts_with("-----") && ContainsNoCase(s, "meal-master")) {
    *form = Form::kDashes;
    return true;
  }
  return false;
}

bool IsEnd(std::string_view line, Form form) {
  const std::string s = OneLine(line);
  if (form == Form::kMmmmm) return s == "MMMMM";
  return s.size() >= 5 && s.find_first_not_of('-') == std::string::npos;
}

// The name of a part ("PÂTE" in "MMMMM-----PÂTE-----"); empty when the line
// is none.
std::string PartName(std::string_view line, Form form) {
  std::string_view s = line;
  if (form == Form::kMmmmm) {
    if (!s.starts_with("MMMMM-")) return {};
    s.remove_prefix(5);
  }
  if (!s.starts_with("-----")) return {};
  const size_t first = s.find_first_not_of('-');
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of("- \t\r");
  return OneLine(s.substr(first, last - first + 1));
}

constexpr std::array<std::string_view, 36> kUnits = {
    "x",  "sm", "md", "lg", "cn", "pk", "pn", "dr", "ds", "ct", "bn", "sl",
    "ea", "t",  "ts", "T",  "tb", "fl", "c",  "pt", "qt", "ga", "oz", "lb",
    "ml", "cb", "cl", "dl", "l",  "mg", "cg", "dg", "g",  "kg", "",   "cs"};

// One ingredient in columns (quantity 1-7, unit 9-10, text 12 on); false when
// `s` is not so shaped.
bool ReadIngredient(std::string_view s, std::string* quantity, std::string* unit,
                    std::string* text) {
  if (s.size() < 12) return false;
  for (size_t i = 0; i < 7; ++i) {
    const char c = s[i];
    if (!(c == ' ' || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '-' || c == ','))
      return false;
  }
  if (s[7] != ' ' || s[10] != ' ') return false;
  const std::string u = OneLine(s.substr(8, 2));
  bool known = false;
  for (std::string_view k : kUnits) known = known || k == u;
  if (!known) return false;
  *quantity = OneLine(s.substr(0, 7));
  *unit = u;
  *text = OneLine(s.substr(11));
  return !text->empty() || !quantity->empty();
}

bool StartsNumbered(std::string_view line) {
  const std::string s = OneLine(line);
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > 0 && i <= 2 && i + 1 < s.size() && (s[i] == '.' || s[i] == ')') && s[i + 1] == ' ';
}

class Reader {
 public:
  Reader(std::string_view text, FileContent* out) : out_(out) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      start = end + 1;
    }
  }

  void Run() {
    size_t i = 0;
    Form form;
    while (i < lines_.size()) {
      if (IsHeader(lines_[i], &form)) {
        i = ReadRecipe(i, form);
      } else {
        ++i;
      }
    }
    if (count_ == 0) throw ReadError("aucune recette Meal-Master dans ce fichier");
  }

 private:
  // Reads the recipe whose header is line `header`; returns the line after it.
  size_t ReadRecipe(size_t header, Form form) {
    ImportedRecipe r;
    ++count_;
    size_t i = header + 1;
    while (i < lines_.size() && IsBlank(lines_[i])) ++i;
    for (; i < lines_.size(); ++i) {
      const std::string line = OneLine(lines_[i]);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) break;
      const std::string key = line.substr(0, colon);
      const std::string value = OneLine(line.substr(colon + 1));
      if (key == "Title") {
        r.title = value;
      } else if (key == "Categories") {
        size_t start = 0;
        while (start <= value.size()) {
          size_t end = value.find(',', start);
          if (end == std::string::npos) end = value.size();
          const std::string name = OneLine(value.substr(start, end - start));
          if (!name.empty() && name != "None") r.categories.push_back(name);
          start = end + 1;
        }
      } else if (key == "Yield" || key == "Servings") {
        r.yield = value;
      } else {
        break;
      }
    }
    r.where = RecipeName(count_, r.title) + " (ligne " + std::to_string(header + 1) + ")";
    bool in_directions = false;
    std::string paragraph;
    const auto end_paragraph = [&] {
      if (!paragraph.empty()) r.steps.push_back({paragraph, false});
      paragraph.clear();
    };
    Form next;
    for (; i < lines_.size(); ++i) {
      const std::string_view line = lines_[i];
      if (IsEnd(line, form)) {
        end_paragraph();
        if (r.title.empty())
          out_->broken.push_back(r.where + " : elle n'a pas de titre (Title:)");
        else
          out_->recipes.push_back(std::move(r));
        return i + 1;
      }
      if (IsHeader(line, &next)) break;
      if (IsBlank(line)) {
        end_paragraph();
        continue;
      }
      if (const std::string part = PartName(line, form); !part.empty()) {
        end_paragraph();
        if (in_directions && !r.ingredients.empty()) {
          r.steps.push_back({part + " :", true});
        } else {
          r.ingredients.push_back({part + " :", true});
        }
        continue;
      }
      if (!in_directions && AddIngredients(line, &r)) continue;
      in_directions = true;
      if (StartsNumbered(line)) end_paragraph();
      paragraph += (paragraph.empty() ? "" : " ") + OneLine(line);
    }
    out_->broken.push_back(r.where + " : la ligne de fin (" +
                           (form == Form::kMmmmm ? "MMMMM" : "-----") + ") manque");
    return i;
  }

  // Adds the one or two ingredients of `line`; false when it holds none.
  static bool AddIngredients(std::string_view line, ImportedRecipe* r) {
    std::string quantity, unit, text;
    std::string_view left = line;
    std::string_view right;
    if (line.size() > 41 && line[40] == ' ' && line[39] == ' ') {
      std::string q, u, t;
      if (ReadIngredient(line.substr(41), &q, &u, &t)) {
        left = line.substr(0, 40);
        right = line.substr(41);
      }
    }
    if (!ReadIngredient(left, &quantity, &unit, &text)) return false;
    Add(quantity, unit, text, r);
    if (!right.empty() && ReadIngredient(right, &quantity, &unit, &text))
      Add(quantity, unit, text, r);
    return true;
  }

  static void Add(const std::string& quantity, const std::string& unit, const std::string& text,
                  ImportedRecipe* r) {
    if (quantity.empty() && unit.empty() && text.starts_with("-") && !r->ingredients.empty() &&
        !r->ingredients.back().heading) {
      r->ingredients.back().text += " " + OneLine(text.substr(1));
      return;
    }
    r->ingredients.push_back({OneLine(quantity + " " + unit + " " + text), false});
  }

  std::vector<std::string_view> lines_;
  FileContent* out_;
  size_t count_ = 0;
};

}  // namespace

void ReadMealMaster(std::string_view text, FileContent* out) {
  Reader(text, out).Run();
}

}  // namespace exchange
