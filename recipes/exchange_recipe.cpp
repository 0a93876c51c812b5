/*
 * Turns the loose fields of an imported recipe into the text the collection stores, and converts
 * single values on the way: durations, yields, category names, titles and dates. LayOut builds the
 * text; it calls YieldLine itself but prints prep_time and cook_time as they stand, so those must
 * have gone through DurationText before. OneLine sits under these functions and makes differences
 * in spacing and line breaks disappear first. A duration, category or date that cannot be read
 * gives an empty string, -1 or 0 rather than an exception, and the caller has to test for it.
 */
#include "recipes/exchange_recipe.h"

#include <sys/stat.h>
#include <unicode/ustring.h>

#include <cctype>
#include <charconv>
#include <ctime>

#include "recipes/exchange.h"
#include "recipes/textfold.h"

namespace exchange {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// ASCII letters only, whatever the locale; the bytes of accented UTF-8 letters pass through
// unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// `word` must be in lower case, since only `text` is lowered. The word has to end there as well:
// "pers" is not found at the start of "personnes".
bool StartsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Lower(text[i]) != word[i]) return false;
  return text.size() == word.size() || !std::isalpha(static_cast<unsigned char>(text[word.size()]));
}

// `width` is a minimum: 5 at width 2 gives "05", 120 stays "120".
std::string Digits(int64_t value, int width) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, end);
  if (int(s.size()) < width) s.insert(0, size_t(width) - s.size(), '0');
  return s;
}

// Reads a non-negative decimal number (a fraction allowed) at `*pos`.
bool ReadNumber(std::string_view text, size_t* pos, double* value) {
  const size_t start = *pos;
  while (*pos < text.size() && (IsDigit(text[*pos]) || text[*pos] == '.' || text[*pos] == ','))
    ++*pos;
  if (*pos == start) return false;
  std::string number(text.substr(start, *pos - start));
  for (char& c : number)
    if (c == ',') c = '.';
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *value);
  // The number must use up all that was gathered: "1,5" reads as 1.5, but "1.2.3" stops at its
  // second point and fails.
  return ec == std::errc() && end == number.data() + number.size();
}

bool ReadInt(std::string_view text, size_t pos, size_t length, int* value) {
  // Checked first, so callers may pass a position beyond the end.
  if (pos + length > text.size()) return false;
  const char* first = text.data() + pos;
  const auto [end, ec] = std::from_chars(first, first + length, *value);
  return ec == std::errc() && end == first + length;
}

constexpr std::string_view kPeople[] = {"personnes", "personne", "pers",    "servings",
                                        "serving",   "portions", "portion", "people",
                                        "persons",   "parts",    "couverts"};

// Strips a step's own numbering ("1.", "2)", "3 -"), which the layout adds.
std::string_view WithoutNumber(std::string_view step) {
  size_t i = 0;
  while (i < step.size() && IsDigit(step[i])) ++i;
  if (i == 0 || i > 3 || i >= step.size()) return step;
  if (step[i] != '.' && step[i] != ')' && step[i] != '-') return step;
  size_t j = i + 1;
  if (j < step.size() && !IsSpace(step[j])) return step;  // "1.5 kg"
  while (j < step.size() && IsSpace(step[j])) ++j;
  // A step that is nothing but "12." is kept rather than emptied.
  return j < step.size() ? step.substr(j) : step;
}

}  // namespace

std::string OneLine(std::string_view text) {
  // Most texts are one line already: they are copied whole.
  bool clean = text.empty() || (!IsSpace(text.front()) && !IsSpace(text.back()));
  for (size_t i = 0; clean && i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ')
      clean = !IsSpace(text[i + 1]);  // the last byte is no space
    else if (IsSpace(c))
      clean = false;
  }
  if (clean) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    // Nothing but whitespace was left: stopping here keeps a space from being added at the end.
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(text, start, i - start);
  }
  return out;
}

// Goes through UTF-16 for ICU's full case mapping, with the empty locale so that the result does
// not depend on the user's language settings. Invalid UTF-8 becomes U+FFFD; if a conversion fails,
// the text comes back unchanged.
std::string UpperCase(std::string_view text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::u16string wide(text.size() + 1, u'\0');
  int32_t wide_length = 0;
  u_strFromUTF8WithSub(wide.data(), int32_t(wide.size()), &wide_length, text.data(),
                       int32_t(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Upper case can be longer: "ß" becomes "SS", and some characters give three.
  std::u16string upper(size_t(wide_length) * 3 + 8, u'\0');
  const int32_t upper_length =
      u_strToUpper(upper.data(), int32_t(upper.size()), wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8.
  std::string out(size_t(upper_length) * 3 + 8, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), int32_t(out.size()), &out_length, upper.data(), upper_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(size_t(out_length));
  return out;
}

int CategoryOfName(std::string_view name) {
  // Folded once, at the first call. The order of kCategories is kept, so the index found is the
  // index in that list.
  static const std::vector<std::string> folded = [] {
    std::vector<std::string> names;
    for (std::string_view c : kCategories) names.push_back(textfold::Fold(OneLine(c)));
    return names;
  }();
  const std::string wanted = textfold::Fold(OneLine(name));
  if (wanted.empty()) return -1;
  for (size_t i = 0; i < folded.size(); ++i)
    if (folded[i] == wanted) return int(i);
  return -1;
}

std::string DurationText(std::string_view iso) {
  const std::string text = OneLine(iso);
  if (text.size() < 3 || (text[0] != 'P' && text[0] != 'p')) return {};
  double minutes = 0;
  bool in_time = false;
  bool any = false;
  size_t pos = 1;
  while (pos < text.size()) {
    // After the T, M means minutes; before it, months, which are refused.
    if (text[pos] == 'T' || text[pos] == 't') {
      in_time = true;
      ++pos;
      continue;
    }
    double value = 0;
    // A number with no unit after it, as in "PT15", makes the whole text unreadable.
    if (!ReadNumber(text, &pos, &value) || pos >= text.size()) return {};
    // Clearing bit 0x20 makes an ASCII letter upper case, so "pt20m" reads like "PT20M".
    const char unit = char(text[pos] & ~0x20);
    ++pos;
    any = true;
    if (unit == 'D' && !in_time) {
      minutes += value * 24 * 60;
    } else if (unit == 'W' && !in_time) {
      minutes += value * 7 * 24 * 60;
    } else if (unit == 'H' && in_time) {
      minutes += value * 60;
    } else if (unit == 'M' && in_time) {
      minutes += value;
    } else if (unit == 'S' && in_time) {
      minutes += value / 60;
    } else {
      return {};  // years and months have no fixed length in a kitchen either
    }
  }
  // Rounded to the nearest minute: PT45S is 0.75, becomes 1.25 and gives 1; PT20S gives 0 and so
  // no text.
  const int64_t total = int64_t(minutes + 0.5);
  if (!any || total <= 0) return {};
  if (total < 60) return Digits(total, 0) + " min";
  const int64_t m = total % 60;
  return Digits(total / 60, 0) + " h" + (m ? " " + Digits(m, 2) : "");
}

std::string YieldLine(std::string_view yield) {
  std::string text = OneLine(yield);
  if (text.empty()) return {};
  std::string_view rest = text;
  if (StartsWithWord(rest, "pour") || StartsWithWord(rest, "serves") ||
      StartsWithWord(rest, "makes")) {
    rest.remove_prefix(rest.find(' ') == std::string_view::npos ? rest.size() : rest.find(' ') + 1);
    if (rest.empty()) return "Pour " + text;
  }
  size_t i = 0;
  while (i < rest.size() && IsDigit(rest[i])) ++i;
  if (i > 0) {
    const std::string number(rest.substr(0, i));
    std::string_view after = rest.substr(i);
    while (!after.empty() && after.front() == ' ') after.remove_prefix(1);
    if (after.empty()) return "Pour " + number + " personnes";
    // The people word must be all that follows the number: "4 servings" gives "Pour 4 personnes",
    // while "4 personnes affamées" keeps its own words.
    for (std::string_view people : kPeople)
      if (StartsWithWord(after, people) && after.size() == people.size())
        return "Pour " + number + " personnes";
  }
  return "Pour " + std::string(rest);
}

std::string LayOut(const ImportedRecipe& recipe, const std::vector<std::string>& categories_kept) {
  std::string t;
  const auto line = [&t](std::string_view s) {
    t += s;
    t += "\r\n";
  };
  // No empty line at the top when nothing precedes the part.
  const auto blank = [&t] {
    if (!t.empty()) t += "\r\n";
  };
  const std::string yield = YieldLine(recipe.yield);
  if (!yield.empty()) line(yield);
  if (!recipe.prep_time.empty()) line("Préparation : " + recipe.prep_time);
  if (!recipe.cook_time.empty()) line("Cuisson : " + recipe.cook_time);
  if (!recipe.ingredients.empty()) {
    blank();
    line("Ingrédients :");
    for (const Item& i : recipe.ingredients)
      line(i.heading ? OneLine(i.text) : "- " + OneLine(i.text));
  }
  if (!recipe.steps.empty()) {
    blank();
    line("Réalisation :");
    // Counts across headings, which take no number and do not restart it.
    int n = 0;
    for (const Item& s : recipe.steps) {
      // WithoutNumber returns a view into the temporary made by OneLine; it is copied before the
      // statement ends, so the view must not be kept in a variable.
      if (s.heading)
        line(OneLine(s.text));
      else
        line(Digits(++n, 0) + ". " + std::string(WithoutNumber(OneLine(s.text))));
    }
  }
  // Copied, because the names of unmatched categories go in front of the other extras.
  std::vector<std::pair<std::string, std::string>> extras = recipe.extras;
  if (!categories_kept.empty()) {
    std::string names;
    for (const std::string& c : categories_kept) names += (names.empty() ? "" : ", ") + c;
    extras.insert(extras.begin(), {categories_kept.size() > 1 ? "Catégories" : "Catégorie", names});
  }
  if (!extras.empty()) {
    blank();
    for (const auto& [label, value] : extras) {
      std::string v;
      for (size_t k = 0; k < value.size(); ++k) {
        // A bare LF gets its CR; a CR LF already there is left as it is, so no CR is doubled.
        if (value[k] == '\n' && (k == 0 || value[k - 1] != '\r')) v += '\r';
        v += value[k];
      }
      line(label + " : " + v);
    }
  }
  return t;
}

std::string IsoDate(int64_t seconds) {
  const time_t t = time_t(seconds);
  struct tm tm;
  if (!::gmtime_r(&t, &tm)) return {};
  return Digits(tm.tm_year + 1900, 4) + "-" + Digits(tm.tm_mon + 1, 2) + "-" +
         Digits(tm.tm_mday, 2) + "T" + Digits(tm.tm_hour, 2) + ":" + Digits(tm.tm_min, 2) + ":" +
         Digits(tm.tm_sec, 2) + "Z";
}

int64_t ParseIsoDate(std::string_view text) {
  struct tm tm = {};
  int year = 0, month = 0, day = 0;
  // The length test has to come before text[4] and text[7] are touched, and the order of the
  // conditions sees to that.
  if (!ReadInt(text, 0, 4, &year) || text.size() < 10 || text[4] != '-' ||
      !ReadInt(text, 5, 2, &month) || text[7] != '-' || !ReadInt(text, 8, 2, &day))
    return 0;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  int64_t offset = 0;
  size_t pos = 10;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    if (!ReadInt(text, pos + 1, 2, &tm.tm_hour) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !ReadInt(text, pos + 4, 2, &tm.tm_min))
      return 0;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
      if (!ReadInt(text, pos + 1, 2, &tm.tm_sec)) return 0;
      pos += 3;
      while (pos < text.size() && (text[pos] == '.' || IsDigit(text[pos]))) ++pos;
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      int h = 0, m = 0;
      if (!ReadInt(text, pos + 1, 2, &h)) return 0;
      // Reads "+02:00" and "+0200" alike; with "+02" the minutes stay 0.
      const size_t mm = pos + 3 < text.size() && text[pos + 3] == ':' ? pos + 4 : pos + 3;
      ReadInt(text, mm, 2, &m);
      offset = (text[pos] == '+' ? 1 : -1) * (int64_t(h) * 3600 + int64_t(m) * 60);
    }
  }
  // timegm takes the fields as UTC, where mktime would apply the machine's time zone. The offset
  // is then taken off: 07:30+02:00 is 05:30 UTC.
  const time_t t = ::timegm(&tm);
  return t == time_t(-1) ? 0 : int64_t(t) - offset;
}

int64_t FileTime(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_mtime) : 0;
}

}  // namespace exchange
