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

#include <cstdint>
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

// The two pieces of SplitLine, as views into `line`.
struct EntryView {
  std::string_view name;
  std::string_view numbers;
};
EntryView SplitLineView(std::string_view line);

// The whole file held once, compactly, its lines split as SplitLine splits
// them: for each line its name and its number list, one after the other in one
// string. A number list of decimal numbers each followed by ';' (what the
// builder writes: no leading zeros, no "-0", at most 18 digits) is held as the
// differences between its numbers, in variable-length bytes, a few bytes a
// number in place of its digits; it reads back as the same text. Any other
// list is held as its text. The file is taken in pieces (Feed as the bytes
// come, Finish at the end of the file), so that a reader can take it a piece
// at a time; a line is counted once its line end (or the end of the file) has
// been seen. Lines end as ReadLine ends them, a CR LF cut between two pieces
// included.
class CrossReference {
 public:
  // Takes the next bytes of the file.
  void Feed(std::string_view bytes);
  // The end of the file: a last line without a line end is counted.
  void Finish();
  // Reads up to `max_bytes` more of `in` and feeds them; at the end of the
  // stream, finishes. Returns false once the stream is finished.
  bool ReadPiece(std::istream& in, size_t max_bytes);

  bool Finished() const { return finished_; }
  // Complete lines taken so far.
  size_t Size() const { return lines_.size(); }
  std::string_view Name(size_t i) const;
  // The number list of line i, as the file gives it.
  std::string Numbers(size_t i) const;
  // Bytes held for the lines taken, the line being read included.
  size_t Bytes() const { return bytes_.size(); }

 private:
  struct Line {
    size_t start;        // where its name starts in bytes_
    uint32_t name_size;  // then its number list's bytes
    uint32_t list_size;
    bool differences;  // the list is held as differences, not as its text
  };
  void EndLine();

  std::string bytes_;
  std::vector<Line> lines_;
  // bytes_ from here on are the raw bytes of a line whose end has not come yet.
  size_t open_line_ = 0;
  bool reserved_ = false;
  bool after_cr_ = false;  // the last piece ended with a CR: a LF next belongs to it
  bool finished_ = false;
};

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
