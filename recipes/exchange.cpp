// Exports of the user's tables, and the import that turns what the readers
// found (recipes/exchange_readers.h) into personal records and notes.
#include "recipes/exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>

#include "db/db_error.h"
#include "dbf/io/dbf_common.h"
#include "recipes/exchange_readers.h"
#include "recipes/recipetext.h"
#include "recipes/replacefile.h"
#include "recipes/textcodec.h"
#include "recipes/textfold.h"
#include "recipes/userdata.h"

namespace exchange {
namespace {

// What a store through the user-data layer came to: the error that stopped it
// (the record then left out), whether the disk refused the write, whether a
// tag refused the key.
struct Stored {
  // At most one of the two flags below is set, and only with `ok` false. They decide what the
  // import does next: stop at this file, try another title, or leave out this record.
  bool ok = true;
  std::string error;
  bool write_failed = false;
  bool key_violation = false;
};

// Handlers are tried in order, so the two particular errors come before the general database one.
// Any other exception passes through to the caller.
template <typename Store>
Stored TryStore(Store store) {
  try {
    store();
    return {};
  } catch (const dbf::EDbfWriteError& e) {
    return {false, e.what(), true, false};
  } catch (const dbf::EDbfKeyViolation& e) {
    return {false, e.what(), false, true};
  } catch (const db::EDatabaseError& e) {
    return {false, e.what(), false, false};
  }
}

using Json = nlohmann::ordered_json;

// Limits in bytes of UTF-8, not in characters: an accented letter takes two. Text too long for its
// field is repeated in full at the top of the recipe's text.
constexpr size_t kTitleBytes = 100;
constexpr size_t kAuthorBytes = 30;

std::string Quoted(const std::string& path) {
  return "« " + path + " »";
}

// --- Writing files -----------------------------------------------------------

ExportResult Written(const std::string& path, const std::string& content, int count,
                     const char* what) {
  // Turns a failed write into a result with a message, so the exports report a disk error without
  // throwing. The count is then 0.
  try {
    replacefile::ReplaceFile(path, content);
  } catch (const std::runtime_error& e) {
    return {false, 0, "Écriture du fichier " + Quoted(path) + " impossible : " + e.what()};
  }
  return {true, count, std::to_string(count) + " " + what + " dans " + Quoted(path)};
}

// Indents by one tab per level and writes accented letters as they are, not as escapes.
std::string Dump(const Json& document) {
  // Bytes that are not UTF-8 (a table written by other software) cannot be
  // JSON text: they become U+FFFD rather than stopping the export.
  return document.dump(1, '\t', false, nlohmann::detail::error_handler_t::replace) + "\n";
}

// --- JSON-LD nodes -------------------------------------------------------------

// "PT1H30M" for 90 minutes; empty when the text gives no length.
std::string IsoDuration(const recipetext::Duration& d) {
  // Zero parts are left out: 60 minutes give "PT1H" and 45 give "PT45M". Callers take the empty
  // string as a sign to omit the property.
  if (d.minutes <= 0) return {};
  std::string s = "PT";
  if (d.minutes >= 60) s += std::to_string(d.minutes / 60) + "H";
  if (d.minutes % 60) s += std::to_string(d.minutes % 60) + "M";
  return s;
}

// The properties that the recipe text states, as the text reader finds them.
void AddTextProperties(std::string_view text, Json* node) {
  // Adds a property only when the reader found something for it, so a text with no recognised
  // parts leaves the node unchanged.
  const recipetext::Recipe read = recipetext::Read(text);
  // Servings 4 with a high of 6 give "4 à 6", followed by the unit if there is one; a high that is
  // not above the first number is ignored.
  if (read.servings > 0) {
    std::string yield = std::to_string(read.servings);
    if (read.servings_high > read.servings) yield += " à " + std::to_string(read.servings_high);
    if (!read.servings_unit.empty()) yield += " " + read.servings_unit;
    (*node)["recipeYield"] = yield;
  }
  if (const std::string prep = IsoDuration(read.preparation); !prep.empty())
    (*node)["prepTime"] = prep;
  if (const std::string cook = IsoDuration(read.cooking); !cook.empty()) (*node)["cookTime"] = cook;
  if (!read.ingredients.empty()) {
    // An ordered_json object keeps its members in a vector, so this reference holds only until
    // another key is added to the node. The array must be filled before the next property is set;
    // the same goes for the steps below.
    Json& lines = (*node)["recipeIngredient"] = Json::array();
    for (const recipetext::Ingredient& i : read.ingredients) lines.push_back(i.text);
  }
  if (!read.steps.empty()) {
    Json& steps = (*node)["recipeInstructions"] = Json::array();
    for (const std::string& step : read.steps)
      steps.push_back({{"@type", "HowToStep"}, {"text", step}});
  }
}

Json RecipeNode(const ShownRecipe& r) {
  Json node = {{"@context", "https://schema.org"}, {"@type", "Recipe"}, {"name", r.title}};
  if (!r.author.empty()) node["author"] = {{"@type", "Person"}, {"name", r.author}};
  if (!r.category.empty()) node["recipeCategory"] = r.category;
  AddTextProperties(r.text, &node);
  if (!r.date.empty()) node["dateModified"] = r.date;
  // The whole text goes in beside the properties drawn from it, so that what the reader did not
  // recognise is still exported.
  node["text"] = r.text;
  return node;
}

// The stars (1 to 5) of a stored notation "0" to "4"; 0 for none.
int Stars(std::string_view notation) {
  // The stored digit is one less than the stars: "0" gives 1 and "4" gives 5. An empty, longer or
  // out of range notation gives 0, which callers treat as no rating.
  return notation.size() == 1 && notation[0] >= '0' && notation[0] <= '4' ? notation[0] - '0' + 1
                                                                          : 0;
}

// Filled in two passes by ExportNotes: the note's own fields first, then the recipe's from the
// collection. When the recipe is not found, its title, category and text stay empty and the note
// is still exported.
struct NoteRow {
  std::string numero;
  std::string notation;
  std::string comment;  // as edited
  ShownRecipe recipe;   // title, category and text from the collection
};

Json NoteNode(const NoteRow& n) {
  Json node = RecipeNode(n.recipe);
  // The date here is that of the notes table, so it must not be given as the recipe's; it is put
  // on the review instead.
  node.erase("dateModified");
  Json id = {{"@type", "PropertyValue"}, {"propertyID", kCollectionId}, {"value", n.numero}};
  // The identifier goes first, where a reader of the file looks.
  Json ordered = {{"@context", node["@context"]}, {"@type", "Recipe"}, {"identifier", id}};
  // Copies the rest in its existing order, as ordered_json keeps keys in the order of insertion.
  for (auto& [key, value] : node.items())
    if (key != "@context" && key != "@type") ordered[key] = value;
  Json review = {{"@type", "Review"}};
  const int stars = Stars(n.notation);
  // Without stars the review has its comment alone, and the aggregate rating below is left out
  // too.
  if (stars)
    review["reviewRating"] = {
        {"@type", "Rating"}, {"ratingValue", stars}, {"bestRating", 5}, {"worstRating", 1}};
  review["reviewBody"] = n.comment;
  if (!n.recipe.date.empty()) review["dateModified"] = n.recipe.date;
  ordered["review"] = review;
  if (stars)
    ordered["aggregateRating"] = {{"@type", "AggregateRating"},
                                  {"ratingValue", stars},
                                  {"ratingCount", 1},
                                  {"bestRating", 5},
                                  {"worstRating", 1}};
  return ordered;
}

// One CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break, quotes doubled.
void CsvField(std::string_view s, std::string* out) {
  // Plain fields go out unquoted. Otherwise a "b" becomes "a ""b""": each inner quote is doubled
  // and a pair goes around the whole.
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
    *out += s;
    return;
  }
  *out += '"';
  for (char c : s) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

// Moves back to the record that was current when it was made.
class KeepPosition {
 public:
  // Must be made before the scan moves the cursor, and the table must outlive it. The return
  // happens at the end of the scope, also when the scan throws.
  explicit KeepPosition(dbf::DbfTable& table) : table_(table), mark_(table.GetBookmark()) {}
  ~KeepPosition() {
    // A destructor that lets an exception out ends the program, so a failure to move back is
    // swallowed.
    try {
      if (!mark_.empty() && table_.BookmarkValid(mark_)) table_.GotoBookmark(mark_);
    } catch (const std::exception&) {
      // The scan's own error, if any, is the one reported.
    }
  }
  // A copy would move the table back a second time, at the end of its own scope.
  KeepPosition(const KeepPosition&) = delete;
  KeepPosition& operator=(const KeepPosition&) = delete;

 private:
  dbf::DbfTable& table_;
  db::Bookmark mark_;
};

// --- Import --------------------------------------------------------------------

// The longest start of `text` of at most `limit` bytes that ends at a
// character boundary, trailing spaces dropped.
std::string Cut(std::string_view text, size_t limit) {
  if (text.size() > limit) {
    // Bytes of the form 10xxxxxx continue a character. If the byte just after the cut is one, the
    // cut falls inside a character and moves back to its first byte: a two-byte "é" at bytes 29
    // and 30 with a limit of 30 is dropped whole. Reading text[end] is in range because the text
    // is longer than the limit.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string TrimmedField(dbf::DbfTable& table, const char* name) {
  return OneLine(table.FieldByName(name).AsString());
}

// On failure the reason is in `error` and the descriptor is closed on each path that opened it.
bool ReadFile(const std::string& path, std::string* bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("impossible de l'ouvrir : ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Asks the open descriptor, not the path, so the type and size are those of the very file read
  // below.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "ce n'est pas un fichier ordinaire";
    return false;
  }
  // Checked before the buffer is sized, so that a huge file costs no memory.
  if (st.st_size > kMaxImportBytes) {
    ::close(fd);
    *error = "il fait " + std::to_string(st.st_size >> 20) + " Mo, la limite est de " +
             std::to_string(kMaxImportBytes >> 20) + " Mo";
    return false;
  }
  bytes->resize(size_t(st.st_size));
  size_t got = 0;
  // One read may return less than asked, so it goes on until the buffer is full. A call
  // interrupted by a signal is made again.
  while (got < bytes->size()) {
    const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("erreur de lecture : ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    // The file became shorter since its size was taken; the buffer is then cut to what was read.
    if (n == 0) break;
    got += size_t(n);
  }
  bytes->resize(got);
  ::close(fd);
  return true;
}

// Only `s` is lowered, and only its ASCII letters, so `suffix` must be given in lower case:
// "X.JSON" ends with ".json".
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Reads the file into `content`; false (with the reason) when it is refused.
bool ReadContent(const std::string& path, const ImportOptions& options, FileContent* content,
                 std::string* error) {
  std::string bytes;
  if (!ReadFile(path, &bytes, error)) return false;
  // Looked for in the raw bytes, before any decoding.
  if (const size_t nul = bytes.find('\0'); nul != std::string::npos) {
    *error = "ce n'est pas un fichier texte (octet nul à la position " + std::to_string(nul) + ")";
    return false;
  }
  std::string encoding;
  // An encoding named by the user wins over the guess, and an unknown name refuses the file rather
  // than falling back on guessing.
  if (!options.encoding.empty()) {
    encoding = textcodec::CanonicalName(options.encoding);
    if (encoding.empty()) {
      *error = "encodage « " + options.encoding + " » inconnu (UTF-8, CP850 ou CP1252)";
      return false;
    }
  } else {
    encoding = textcodec::Guess(bytes);
  }
  std::string text;
  size_t bad = 0;
  if (!textcodec::ToUtf8(bytes, encoding, &text, &bad)) {
    *error = "l'octet " + std::to_string(bad) + " ne se lit pas en " + encoding;
    return false;
  }
  std::string_view view = text;
  // The byte order mark is dropped first, as it would hide the opening brace or bracket from the
  // test below and reach the readers as text.
  if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
  const size_t first = view.find_first_not_of(" \t\r\n");
  // The extension or the first visible character is enough to choose JSON; everything else goes to
  // the Meal-Master reader.
  const bool json = EndsWithNoCase(path, ".json") || EndsWithNoCase(path, ".jsonld") ||
                    (first != std::string_view::npos && (view[first] == '{' || view[first] == '['));
  try {
    if (json) {
      ReadJsonLd(view, content);
    } else {
      ReadMealMaster(view, content);
    }
  } catch (const ReadError& e) {
    *error = e.what();
    // Neither the name nor the content pointed to a format, so the Meal-Master reader's complaint
    // alone would mislead.
    if (!json && !EndsWithNoCase(path, ".mmf") && !EndsWithNoCase(path, ".mm") &&
        !EndsWithNoCase(path, ".txt"))
      *error = "ni JSON-LD ni Meal-Master : " + *error;
    return false;
  }
  return true;
}

// Imports one file: reads it whole, then stores recipes, then notes, adding counts and reasons to
// the summary. It keeps references to the path and the options, which must outlive it. AddRecipe
// and AddNote return false only when a write failed, which ends the file; a record left out for
// another reason returns true and the import goes on.
class Importer {
 public:
  Importer(const std::string& path, ImportTables tables, const ImportOptions& options,
           ImportSummary* summary)
      : path_(path), tables_(tables), options_(options), summary_(summary) {}

  void Run() {
    FileContent content;
    std::string error;
    if (!ReadContent(path_, options_, &content, &error)) {
      ++summary_->files_refused;
      summary_->reasons.push_back(path_ + " : fichier refusé, " + error);
      return;
    }
    // Entries the reader could not use are counted as skipped but are not part of the total given
    // to the progress callback.
    for (const std::string& b : content.broken) Skip(b);
    const size_t total = content.recipes.size() + content.notes.size();
    // Called before anything is stored, so a refusal here leaves the tables untouched.
    if (options_.progress && !options_.progress(0, total)) {
      Stop(total, "import interrompu");
      return;
    }
    size_t done = 0;
    if (!content.recipes.empty()) LoadTitles();
    for (const ImportedRecipe& r : content.recipes) {
      if (!AddRecipe(r)) {
        // The record that failed was already counted by Skip, hence the minus one: with 10
        // records, 3 done and the fourth failing, 6 are left. The notes not yet reached are among
        // them.
        Stop(total - done - 1, "écriture impossible (" + write_error_ + ")");
        return;
      }
      ++done;
      // The record just handled is in `done` by now, so nothing is subtracted here. Records
      // already stored stay.
      if (options_.progress && !options_.progress(done, total)) {
        Stop(total - done, "import interrompu");
        return;
      }
    }
    if (!content.notes.empty() && !PrepareNotes(content.notes.size())) return;
    // The notes find their recipes in the collection, whose current record
    // the caller may be showing.
    std::optional<KeepPosition> keep_base;
    // Made only once PrepareNotes has found the collection present and open. The optional lets it
    // last until the end of Run, after the last lookup.
    if (!content.notes.empty()) keep_base.emplace(*tables_.base);
    for (const ImportedNote& n : content.notes) {
      if (!AddNote(n)) {
        Stop(total - done - 1, "écriture impossible (" + write_error_ + ")");
        return;
      }
      ++done;
      if (options_.progress && !options_.progress(done, total)) {
        Stop(total - done, "import interrompu");
        return;
      }
    }
  }

 private:
  void Skip(const std::string& reason) {
    ++summary_->skipped;
    summary_->reasons.push_back(path_ + ", " + reason);
  }

  void Stop(size_t left, const std::string& why) {
    // Stopping at the very last record leaves nothing out, so no reason is added.
    if (left == 0) return;
    summary_->skipped += int(left);
    summary_->reasons.push_back(path_ + " : " + why + ", " + std::to_string(left) +
                                " non importées");
  }

  void LoadTitles() {
    dbf::DbfTable& t = tables_.personal;
    KeepPosition keep(t);  // an import that adds nothing leaves the book where it was
    db::Field& titre = t.FieldByName("TITRE");
    // The field follows the table's current record, so one reference serves the whole scan.
    // Knowing the titles beforehand spares a refused store for each name already taken.
    for (t.First(); !t.Eof(); t.Next()) titles_.insert(OneLine(titre.AsString()));
  }

  // False when a write failed: the file stops there.
  bool AddRecipe(const ImportedRecipe& r) {
    // The length is checked on the upper-case form because that is what gets stored. The text
    // keeps the title as the file wrote it.
    const std::string full_title = UpperCase(r.title);
    const std::string author = Cut(r.author, kAuthorBytes);
    std::string head;
    if (full_title.size() > kTitleBytes) head += r.title + "\r\n";
    if (author.size() < r.author.size()) head += "Auteur : " + r.author + "\r\n";
    int category = -1;
    std::vector<std::string> kept;
    for (const std::string& name : r.categories) {
      // The first name that matches a known category fills the field. Later names, even known
      // ones, and the unknown ones go into the text.
      const int c = category < 0 ? CategoryOfName(name) : -1;
      if (c >= 0)
        category = c;
      else
        kept.push_back(name);
    }
    std::string text;
    // A text that came whole is kept as it is, with the leftover categories laid out after it;
    // otherwise the text is composed from the recipe's parts.
    if (r.text) {
      text = *r.text;
      if (!kept.empty()) text += "\r\n" + LayOut(ImportedRecipe{}, kept);
    } else {
      text = LayOut(r, kept);
    }
    if (!head.empty()) text = head + "\r\n" + text;

    // Looks for a free title: the plain one, then " (2)", " (3)" and so on.
    for (int copy = 1; copy < 10000; ++copy) {
      const std::string suffix = copy == 1 ? "" : " (" + std::to_string(copy) + ")";
      // The title gives up room for the suffix so that both fit in the field: " (2)" takes 4 bytes
      // and leaves 96.
      const std::string title = Cut(full_title, kTitleBytes - suffix.size()) + suffix;
      if (titles_.count(title)) continue;
      const Stored stored = TryStore([&] {
        userdata::StorePersonal(tables_.personal, true, {title, author, text, category});
      });
      if (stored.ok) {
        titles_.insert(title);
        ++summary_->imported;
        return true;
      }
      if (stored.write_failed) {
        write_error_ = stored.error;
        Skip(r.where + " : " + stored.error);
        return false;
      }
      // Neither the disk nor the title is at fault, so only this recipe is left out. A refused key
      // goes on to the next suffix instead.
      if (!stored.key_violation) {
        Skip(r.where + " : " + stored.error);
        return true;
      }
      titles_.insert(title);  // a title that folds like one of the book's
    }
    Skip(r.where + " : aucun titre libre");
    return true;
  }

  // False when the notes cannot go in at all (they are then skipped).
  bool PrepareNotes(size_t count) {
    if (!tables_.notes || !tables_.notes->Active() || !tables_.base || !tables_.base->Active()) {
      summary_->skipped += int(count);
      summary_->reasons.push_back(path_ + " : " + std::to_string(count) +
                                  " notes ignorées, la collection ou la table des notes "
                                  "n'est pas ouverte");
      return false;
    }
    // Taken once, before the first note is stored: writing notes changes the file's time, and
    // later notes of the same import would then be compared with the import itself.
    notes_time_ = FileTime(tables_.notes->FullTableName());
    return true;
  }

  bool AddNote(const ImportedNote& n) {
    int64_t number = 0;
    const auto [end, ec] =
        std::from_chars(n.numero.data(), n.numero.data() + n.numero.size(), number);
    // The whole field must be a number: "12a" stops before its end and is refused, as is an empty
    // one.
    if (n.numero.empty() || ec != std::errc() || end != n.numero.data() + n.numero.size()) {
      Skip(n.where + " : numéro « " + n.numero + " » invalide");
      return true;
    }
    dbf::DbfTable& base = *tables_.base;
    // Also makes the found record current, which the title comparison below reads.
    if (!base.Locate("NUM", db::Value(number), db::LocateOptions())) {
      Skip(n.where + " : la collection n'a pas de recette numéro " + n.numero);
      return true;
    }
    // The number alone is not enough, since another collection may give it to another dish.
    // Folding lets the title match either of the two stored forms.
    const std::string wanted = textfold::Fold(n.title);
    if (textfold::Fold(TrimmedField(base, "TITREMIN")) != wanted &&
        textfold::Fold(TrimmedField(base, "TITREMAJ")) != wanted) {
      Skip(n.where + " : la recette numéro " + n.numero + " de la collection s'appelle « " +
           TrimmedField(base, "TITREMIN") + " »");
      return true;
    }
    dbf::DbfTable& notes = *tables_.notes;
    const bool exists = userdata::FindNote(notes, n.numero).has_value();
    // The table has one time for all its notes, so that of the file stands for the existing note.
    // On equal times the user's note is kept.
    if (exists && n.date <= notes_time_) {
      ++summary_->notes_kept;
      return true;
    }
    const Stored stored =
        TryStore([&] { userdata::StoreNote(notes, exists, n.numero, n.notation, n.comment); });
    if (stored.ok) {
      ++summary_->notes_imported;
      return true;
    }
    Skip(n.where + " : " + stored.error);
    if (stored.write_failed) write_error_ = stored.error;
    // Only a write failure ends the file; the reason saved just above is used in Run's message.
    return !stored.write_failed;
  }

  const std::string& path_;
  ImportTables tables_;
  const ImportOptions& options_;
  ImportSummary* summary_;
  // Titles taken in the personal book: those loaded at the start, those stored since, and those
  // the table refused.
  std::unordered_set<std::string> titles_;
  std::string write_error_;
  int64_t notes_time_ = 0;
};

}  // namespace

// --- Exports -------------------------------------------------------------------

ExportResult ExportPersonal(dbf::DbfTable& personal, const std::string& path) {
  Json document = Json::array();
  {
    // The inner block moves the table back to the user's record before the file is written.
    KeepPosition keep(personal);
    db::Field& titre = personal.FieldByName("TITRE");
    db::Field& auteur = personal.FieldByName("AUTEUR");
    db::Field& categorie = personal.FieldByName("CATEGORIE");
    db::Field& recette = personal.FieldByName("RECETTE");
    // Records are all given the time of the table file, not a date of their own.
    const std::string date = IsoDate(FileTime(personal.FullTableName()));
    ShownRecipe r;
    r.date = date;
    for (personal.First(); !personal.Eof(); personal.Next()) {
      r.title = titre.AsString();
      r.author = auteur.AsString();
      // A value that matches no category gives a negative index, and the empty name then leaves
      // the property out.
      const int c = userdata::CategoryIndex(categorie.AsString(), int(kCategories.size()));
      r.category = c >= 0 ? std::string(kCategories[size_t(c)]) : std::string();
      r.text = recette.AsString();
      document.push_back(RecipeNode(r));
    }
  }
  return Written(path, Dump(document), int(document.size()), "recettes exportées");
}

ExportResult ExportNotes(dbf::DbfTable& notes, dbf::DbfTable* base, const std::string& path) {
  // The notes are read into memory first, then looked up in the collection, so each table is moved
  // back as soon as its own pass ends.
  std::vector<NoteRow> rows;
  {
    KeepPosition keep(notes);
    const std::string date = IsoDate(FileTime(notes.FullTableName()));
    for (notes.First(); !notes.Eof(); notes.Next()) {
      NoteRow n;
      n.numero = TrimmedField(notes, "NUMERO");
      n.notation = TrimmedField(notes, "NOTATION");
      n.comment = userdata::EditedText(notes.FieldByName("COMMENT").AsString());
      n.recipe.date = date;
      rows.push_back(std::move(n));
    }
  }
  // Without an open collection the notes are still exported, with their numbers but no titles or
  // texts. A note whose number is not found there goes out the same way.
  if (base && base->Active()) {
    KeepPosition keep(*base);
    for (NoteRow& n : rows) {
      int64_t number = 0;
      const auto [end, ec] =
          std::from_chars(n.numero.data(), n.numero.data() + n.numero.size(), number);
      if (ec != std::errc() || end != n.numero.data() + n.numero.size()) continue;
      if (!base->Locate("NUM", db::Value(number), db::LocateOptions())) continue;
      n.recipe.title = TrimmedField(*base, "TITREMIN");
      n.recipe.category = TrimmedField(*base, "CAT_MIN");
      n.recipe.text = base->FieldByName("RECETTE").AsString();
    }
  }
  std::string content;
  // Only ".csv" gives CSV; any other name, even one whose format is unknown, gets JSON.
  if (NotesFormatOf(path) == NotesFormat::kCsv) {
    content = "numéro,titre,étoiles,commentaire\r\n";
    for (const NoteRow& n : rows) {
      CsvField(n.numero, &content);
      content += ',';
      CsvField(n.recipe.title, &content);
      content += ',';
      // One digit is enough, as there are at most five stars. No rating leaves the field empty,
      // not "0".
      if (const int stars = Stars(n.notation)) content += char('0' + stars);
      content += ',';
      CsvField(n.comment, &content);
      content += "\r\n";
    }
  } else {
    Json document = Json::array();
    for (const NoteRow& n : rows) document.push_back(NoteNode(n));
    content = Dump(document);
  }
  return Written(path, content, int(rows.size()), "notes exportées");
}

NotesFormat NotesFormatOf(std::string_view path) {
  if (EndsWithNoCase(path, ".csv")) return NotesFormat::kCsv;
  if (EndsWithNoCase(path, ".json")) return NotesFormat::kJson;
  return NotesFormat::kNone;
}

ExportResult ExportRecipe(const ShownRecipe& recipe, const std::string& path) {
  return Written(path, Dump(RecipeNode(recipe)), 1, "recette exportée");
}

// --- Import --------------------------------------------------------------------

std::string ImportSummary::Text() const {
  std::string s =
      std::to_string(imported) + " recettes importées, " + std::to_string(skipped) + " ignorées";
  // Notes are mentioned only when some were imported or kept; those left out are in the skipped
  // count of the first line.
  if (notes_imported || notes_kept) {
    s += "\n" + std::to_string(notes_imported) + " notes importées";
    if (notes_kept)
      s += ", " + std::to_string(notes_kept) + " gardées (les vôtres sont aussi récentes)";
  }
  for (const std::string& r : reasons) s += "\n" + r;
  return s;
}

void ImportFile(const std::string& path, ImportTables tables, const ImportOptions& options,
                ImportSummary* summary) {
  // Adds to the summary without clearing it, so several files can share one.
  Importer(path, tables, options, summary).Run();
}

// An empty name is accepted because it asks for the encoding to be guessed.
bool KnownEncoding(std::string_view name) {
  return name.empty() || !textcodec::CanonicalName(name).empty();
}

}  // namespace exchange
