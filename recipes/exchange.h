// The user's data in and out of the program, in open formats. The window and
// the command line both call these functions; they work on the tables that
// recipes/userdata.h opens.
//
// Exports (each written to a temporary file beside the target, synced, then
// renamed over it, so a failure leaves any earlier file whole):
//   - the personal book as one JSON-LD document: an array of schema.org
//     Recipe objects, the stored text whole in "text" (CR LF kept), so that
//     our own import gives the records back exactly;
//   - the notes as JSON-LD (the collection recipe with its "review" and
//     "aggregateRating"; "identifier" is a PropertyValue "mijotin2-collection"
//     holding the recipe number, which is how an import tells a notes backup
//     from recipes), or as RFC 4180 CSV in UTF-8 (numéro, titre, étoiles,
//     commentaire), chosen by the file's extension;
//   - one recipe shown, collection or personal, as one JSON-LD object.
// The tables hold no date per record: the date of a table file's last change
// stands for the date of each of its records ("dateModified").
//
// Imports (ImportFile) take schema.org Recipe JSON-LD (a single object, an
// array, or a @graph, nodes of other types ignored) and Meal-Master text
// (recipes/mealmaster.h). Files over kMaxImportBytes are refused. The bytes
// are read as UTF-8 when they are valid UTF-8, else as cp850 or cp1252,
// whichever decodes them to more French letters; ImportOptions::encoding
// overrides the choice. Each recipe becomes one personal record, appended as
// one change of the table (it is fully in or not at all):
//   - the title as the title edit makes it (upper case, accents included),
//     cut to the field's 100 bytes when longer (at a character boundary) with
//     the full title as the first line of the text; a title the book already
//     holds gets " (2)", " (3)" ...;
//   - the author likewise cut to 30 bytes, the full author then in the text;
//   - the category: the index of the list entry whose name matches (accents,
//     case and spacing ignored), else none (-1), the name then kept at the
//     end of the text;
//   - the text: the recipe's own "text" when it has one (our export), else
//     laid out as the collection's texts are: "Pour N personnes", the times,
//     "Ingrédients :" with one "- " line each, "Réalisation :" with numbered
//     steps, then what the book has no place for ("Description : ..." ...).
// A notes backup goes to the notes table: each note finds its collection
// recipe by number and title (folded alike), else it is skipped and named; an
// existing note is replaced only when the imported one is newer than the
// notes table's last change.
// A recipe that cannot be read is skipped and named; a write that fails
// (disk full) stops the file, and the recipes not yet written are counted as
// skipped. Messages are French and name the file and the recipe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf.h"

namespace exchange {

// Files larger than this are refused by the import: 32 MiB, twice an export
// of 10,000 recipes and far beyond any real archive file, while a JSON file of
// that size parses within a few hundred megabytes of memory.
inline constexpr int64_t kMaxImportBytes = int64_t(32) << 20;

// The personal book's category list: the stored categorie is the index.
inline constexpr std::array<std::string_view, 11> kCategories = {"Base - Trucs et Astuces",
                                                                 "Apéritifs",
                                                                 "Entrées",
                                                                 "Salades",
                                                                 "Sauces",
                                                                 "Légumes - Gratins",
                                                                 "Pâtes -  Riz",
                                                                 "Plats Principaux",
                                                                 "Viandes",
                                                                 "Poisson",
                                                                 "Desserts"};

// The index of the category whose name matches `name` (case, accents and runs
// of spaces ignored), or -1.
int CategoryOfName(std::string_view name);

// Text in upper case as the title edit makes it: full Unicode case mapping,
// whatever the locale (ß becomes SS).
std::string UpperCase(std::string_view text);

struct ExportResult {
  bool ok = true;
  int count = 0;        // recipes or notes written
  std::string message;  // French: what was done, or why it failed
};

// The personal book, in title order.
ExportResult ExportPersonal(dbf::DbfTable& personal, const std::string& path);
// The format of a notes export by the file's extension (letter case ignored):
// ".csv" CSV, ".json" JSON-LD, else none.
enum class NotesFormat { kNone, kJson, kCsv };
NotesFormat NotesFormatOf(std::string_view path);

// The notes, as CSV when `path` names that format, else as JSON-LD. `base` (open, or null) gives each recipe's title and text.
ExportResult ExportNotes(dbf::DbfTable& notes, dbf::DbfTable* base, const std::string& path);

// One recipe as shown: a personal one (number empty) or a collection one.
struct ShownRecipe {
  std::string title;
  std::string author;
  std::string category;  // its name; empty for none
  std::string text;      // as stored
  std::string date;      // ISO 8601, empty for none
};
ExportResult ExportRecipe(const ShownRecipe& recipe, const std::string& path);

// --- Import --------------------------------------------------------------------

struct ImportOptions {
  // "" chooses; else "UTF-8", "CP850" or "CP1252" (letter case ignored, also
  // "850", "1252", "WINDOWS-1252", "IBM850").
  std::string encoding;
  // Called once the file is read (done 0) and after each recipe, with the
  // number done and the file's total; returning false stops the import there
  // (what is in stays in, the rest is counted as skipped).
  std::function<bool(size_t done, size_t total)> progress;
};

struct ImportSummary {
  int imported = 0;                  // recipes added to the book
  int skipped = 0;                   // recipes and notes left out
  int notes_imported = 0;            // notes added or replaced
  int notes_kept = 0;                // notes already there and not older
  int files_refused = 0;             // files not read at all
  std::vector<std::string> reasons;  // one French line per skip or refusal
  // "N recettes importées, M ignorées", then the notes when there were some,
  // then the reasons, one a line.
  std::string Text() const;
  // Nothing refused or skipped.
  bool Complete() const { return skipped == 0 && files_refused == 0; }
};

// The tables an import writes. `notes` and `base` may be null: a notes
// backup is then refused. All of them are open.
struct ImportTables {
  dbf::DbfTable& personal;
  dbf::DbfTable* notes = nullptr;
  dbf::DbfTable* base = nullptr;
};

// Reads `path` and adds what it holds; the counts and reasons go to `summary`
// (added to what it holds, so several files make one summary). The personal
// table ends on the last recipe added.
void ImportFile(const std::string& path, ImportTables tables, const ImportOptions& options,
                ImportSummary* summary);

// Whether `name` is an encoding that ImportOptions::encoding takes.
bool KnownEncoding(std::string_view name);

}  // namespace exchange
