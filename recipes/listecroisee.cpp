#include "recipes/listecroisee.h"

#include <stdexcept>

#include "db/db_dataset.h"
#include "recipes/replacefile.h"
#include "recipes/textfold.h"

namespace xref {

bool ReadLine(std::istream& in, std::string* line) {
  line->clear();
  std::streambuf* buf = in.rdbuf();
  using Traits = std::char_traits<char>;
  int c = buf->sbumpc();
  if (c == Traits::eof()) {
    in.setstate(std::ios::eofbit);
    return false;
  }
  while (c != Traits::eof() && c != '\n' && c != '\r') {
    line->push_back(char(c));
    c = buf->sbumpc();
  }
  if (c == '\r' && buf->sgetc() == '\n') buf->sbumpc();
  if (c == Traits::eof()) in.setstate(std::ios::eofbit);
  return true;
}

Entry SplitLine(std::string_view line) {
  std::string_view rest = line.empty() ? line : line.substr(1);
  Entry entry;
  size_t quote = rest.find('"');
  if (quote != std::string_view::npos) entry.name = rest.substr(0, quote);
  size_t semicolon = rest.find(';');
  entry.numbers = semicolon == std::string_view::npos ? rest : rest.substr(semicolon + 1);
  return entry;
}

std::vector<Entry> ReadEntries(std::istream& in) {
  std::vector<Entry> entries;
  std::string line;
  while (ReadLine(in, &line)) entries.push_back(SplitLine(line));
  return entries;
}

void CheckNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.find_first_of("\";\r\n") != std::string::npos) {
      throw std::invalid_argument("Ingredient name \"" + name +
                                  "\" holds a '\"', a ';' or a line break, which the "
                                  "cross-reference file cannot carry.");
    }
  }
}

namespace {

void OpenLine(std::string* out, const std::string& name) {
  out->push_back('"');
  out->append(name);
  out->push_back('"');
}

void CloseLine(std::string* out) {
  out->append(";\r\n");
}

std::string BuildOnePass(const std::vector<std::string>& names, db::DataSet& base,
                         const Progress& progress) {
  std::vector<textfold::IngredientPattern> patterns(names.begin(), names.end());
  std::vector<std::string> lists(names.size());
  textfold::FoldedText text;

  db::Field& num = base.FieldByName("NUM");
  db::Field& recette = base.FieldByName("RECETTE");
  const int total = base.RecordCount();
  int done = 0;
  for (base.First(); !base.Eof(); base.Next()) {
    text.Assign(recette.AsString());
    std::string number;
    bool have_number = false;
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (!patterns[i].FoundIn(text)) continue;
      if (!have_number) {
        number = num.AsString();
        have_number = true;
      }
      lists[i].push_back(';');
      lists[i].append(number);
    }
    if (progress) progress(++done, total);
  }

  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    OpenLine(&out, names[i]);
    out.append(lists[i]);
    CloseLine(&out);
  }
  return out;
}

std::string BuildPerIngredient(const std::vector<std::string>& names, db::DataSet& base,
                               const Progress& progress) {
  db::Field& num = base.FieldByName("NUM");
  db::Field& recette = base.FieldByName("RECETTE");
  const int total = int(names.size());
  std::string out;
  for (int i = 0; i < total; ++i) {
    OpenLine(&out, names[size_t(i)]);
    const textfold::IngredientPattern pattern(names[size_t(i)]);
    for (base.First(); !base.Eof(); base.Next()) {
      if (pattern.FoundIn(recette.AsString())) {
        out.push_back(';');
        out.append(num.AsString());
      }
    }
    CloseLine(&out);
    if (progress) progress(i + 1, total);
  }
  return out;
}

}  // namespace

std::string BuildCrossReference(const std::vector<std::string>& names, db::DataSet& base,
                                Method method, const Progress& progress) {
  return method == Method::kOnePass ? BuildOnePass(names, base, progress)
                                    : BuildPerIngredient(names, base, progress);
}

void WriteCrossReference(const std::string& path, const std::vector<std::string>& names,
                         db::DataSet& base, Method method, const Progress& progress) {
  CheckNames(names);
  const std::string content = BuildCrossReference(names, base, method, progress);
  // A failed rebuild leaves the old list whole.
  replacefile::ReplaceFile(path, content);
}

}  // namespace xref
