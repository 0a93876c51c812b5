// Ingredient cross-reference file "listecroisee.txt": reader and builder.
//
// The file has one line per ingredient of the fridge search, in the order the
// ingredient list shows them:
//
//   "NAME";NUM;NUM;...;NUM;<CR><LF>
//
// the name between double quotes, then ";" and the decimal NUM of every base
// recipe whose RECETTE text contains the name, in record order (a NUM held by
// two records is listed twice, an empty NUM gives an empty entry), then a
// closing ";" (present also when no recipe matches) and CR LF. Bytes are
// written and read unconverted; names are UTF-8.
//
// A recipe mentions an ingredient when its text holds the name as whole words,
// ignoring case and accents, the name's words possibly in a plural form
// (textfold::IngredientPattern). A name without letters or digits never
// matches.
//
// Reading a line (the line end removed): its first byte is dropped; the name is
// what follows up to, not including, the next '"' (empty when none follows); the
// number list is everything after the first ';' of that remainder, or the whole
// remainder when it holds no ';'. Lines end at LF, CR LF or a lone CR; a last
// line without a line end is read like the others.
//
// The builder writes a line for every name it is given. Names holding '"', ';',
// CR or LF cannot be read back and are refused before anything is written.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class DataSet;
}

namespace xref {

inline constexpr const char* kFileName = "listecroisee.txt";
// Shown when a rebuild is complete.
inline constexpr const char* kDoneMessage = "indexation terminée";

// One line of the file: the ingredient's name and its number list (empty, or
// numbers each followed by ';').
struct Entry {
  std::string name;
  std::string numbers;
  bool operator==(const Entry&) const = default;
};

// Reads the next line into *line without its line end. Returns false, leaving
// *line empty, when the stream is at its end.
bool ReadLine(std::istream& in, std::string* line);

// Splits one line by the reading rules above.
Entry SplitLine(std::string_view line);

// Reads every line of the stream.
std::vector<Entry> ReadEntries(std::istream& in);

// How the builder walks the base table. kOnePass reads and folds every recipe
// text once and tests all ingredients against it. kPerIngredient makes one full pass over
// the table per ingredient, reading and folding every text again each time; it is kept as
// the reference the one-pass method is checked and measured against.
enum class Method { kOnePass, kPerIngredient };

// Called with (done, total): records read for kOnePass, ingredients written for
// kPerIngredient.
using Progress = std::function<void(int done, int total)>;

// Throws std::invalid_argument naming the first name that holds '"', ';', CR
// or LF.
void CheckNames(const std::vector<std::string>& names);

// The file's bytes for these ingredient names over the open base table, whose
// fields NUM and RECETTE are read as text from its first record to its end.
// The table is left at its end. Errors of the table layer propagate.
std::string BuildCrossReference(const std::vector<std::string>& names, db::DataSet& base,
                                Method method = Method::kOnePass, const Progress& progress = {});

// Checks the names, builds the content, writes it to a new file beside `path`
// and renames that over `path`. A failed create, write or rename throws
// std::runtime_error with the file's name and the system's reason; the old file
// is then left as it was and the new one removed.
void WriteCrossReference(const std::string& path, const std::vector<std::string>& names,
                         db::DataSet& base, Method method = Method::kOnePass,
                         const Progress& progress = {});

}  // namespace xref
