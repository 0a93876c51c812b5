/*
 * Finds and ranks recipes by reading a table from end to end. The typed text becomes a Query of
 * distinct folded words; Scan folds each record's title and text into reused buffers and hands
 * them to Score, which demands every word and counts the places. ScanSearch collects the rows
 * during the scan and puts them in order afterwards with Rank.
 */
#include "recipes/fulltext.h"

#include <algorithm>

namespace fulltext {
namespace {

bool Separates(char c) {
  return c == ' ' || c == '.';
}

// Letters and digits of a folded word, hyphens aside (UTF-8 lead bytes).
size_t LetterCount(std::string_view word) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. "a-b" counts 2, so it is
  // treated as a short word.
  for (const char c : word) n += c != '-' && (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// The views point into `folded`, whose characters must outlive them.
std::vector<std::string_view> TextWords(std::string_view folded) {
  std::vector<std::string_view> words;
  size_t start = 0;
  // Running one step past the last character closes a word that ends the text; the test against
  // start drops the empty pieces between neighbouring separators.
  for (size_t i = 0; i <= folded.size(); ++i) {
    if (i < folded.size() && !Separates(folded[i])) continue;
    if (i > start) words.push_back(folded.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

Query::Query(std::string_view typed) {
  const textfold::FoldedText folded(typed);
  std::vector<std::string_view> kept, short_words;
  for (const std::string_view w : TextWords(folded.View())) {
    std::vector<std::string_view>& to = LetterCount(w) > 2 ? kept : short_words;
    // A word typed twice is kept once, otherwise its places would count double in the ranking.
    if (std::find(to.begin(), to.end(), w) == to.end()) to.push_back(w);
  }
  for (const std::string_view w : kept.empty() ? short_words : kept)
    words_.push_back(
        {std::string(w), textfold::IngredientPattern(w), w.find('-') == std::string_view::npos});
}

std::vector<std::string> Variants(std::string_view word) {
  std::vector<std::string> out{std::string(word), std::string(word) + "s", std::string(word) + "x"};
  if (word.ends_with("al")) out.push_back(std::string(word.substr(0, word.size() - 2)) + "aux");
  return out;
}

void Rank(std::vector<Match>* matches) {
  std::sort(matches->begin(), matches->end(), [](const Match& a, const Match& b) {
    if (a.title_words != b.title_words) return a.title_words > b.title_words;
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return a.record < b.record;
  });
}

bool Score(const Query& query, const textfold::FoldedText& title, const textfold::FoldedText& text,
           Match* m) {
  // With no words the loop below would reject nothing and every recipe would be found.
  if (query.Empty()) return false;
  int title_words = 0, occurrences = 0;
  for (const Query::Word& w : query.Words()) {
    const int in_title = w.pattern.CountIn(title);
    const int in_text = w.pattern.CountIn(text);
    if (in_title + in_text == 0) return false;
    title_words += in_title > 0;
    occurrences += in_title + in_text;
  }
  m->title_words = title_words;
  m->occurrences = occurrences;
  return true;
}

void Scan(db::DataSet& table, const TextFields& fields, const Query& query,
          const std::function<void(Match*)>& found) {
  if (query.Empty()) return;
  db::Field& title = table.FieldByName(fields.title);
  db::Field& text = table.FieldByName(fields.text);
  textfold::FoldedText folded_title, folded_text;
  std::string title_text, body;
  for (table.First(); !table.Eof(); table.Next()) {
    folded_title.Assign(title.AsStringView(&title_text));
    table.ReadBlobText(text, &body);
    folded_text.Assign(body);
    Match m;
    if (Score(query, folded_title, folded_text, &m)) found(&m);
  }
}

std::vector<Found> ScanSearch(db::DataSet& table, const TextFields& fields, const Query& query) {
  db::Field& title = table.FieldByName(fields.title);
  db::Field& number = table.FieldByName(fields.number);
  std::vector<Found> found;
  std::vector<Match> matches;
  Scan(table, fields, query, [&](Match* m) {
    // During the scan, record holds the row's index in `found`; after ranking it leads back to
    // that row. Each index occurs once, so no row is moved from twice.
    m->record = int64_t(found.size());
    matches.push_back(*m);
    // The strings are taken now, while the table stands on this record.
    found.push_back({title.AsString(), number.AsString()});
  });
  Rank(&matches);
  std::vector<Found> ranked;
  ranked.reserve(found.size());
  for (const Match& m : matches) ranked.push_back(std::move(found[size_t(m.record)]));
  return ranked;
}

}  // namespace fulltext
