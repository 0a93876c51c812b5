#include "recipes/userdata.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "db/db_error.h"

namespace userdata {
namespace {

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Points `table` at `file` in `directory`; when the file does not exist,
// creates it with `define`'s fields, then reopens it in exclusive use to add
// `add_tags`' tags, and closes it.
template <typename Define, typename AddTags>
void CreateWhenMissing(dbf::DbfTable& table, const std::string& directory, const char* file,
                       Define define, AddTags add_tags) {
  const bool exists = FileExists(directory + file);
  table.Close();
  table.SetFilePath(directory);
  table.SetTableName(file);
  if (exists) return;
  db::FieldDefs& defs = table.FieldDefs();
  defs.Clear();
  define(defs);
  table.CreateTable();
  table.Open();
  table.Close();
  table.SetExclusive(true);
  try {
    table.Open();
    add_tags(table);
  } catch (...) {
    table.Close();
    table.SetExclusive(false);
    throw;
  }
  table.Close();
  table.SetExclusive(false);
}

// Cancels the pending record of `table` unless Done() was called: a post that
// failed leaves nothing half-written behind.
class PendingRecord {
 public:
  explicit PendingRecord(db::DataSet& table) : table_(table) {}
  ~PendingRecord() {
    if (!done_ && (table_.State() == db::dsInsert || table_.State() == db::dsEdit)) table_.Cancel();
  }
  void Done() { done_ = true; }
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;

 private:
  db::DataSet& table_;
  bool done_ = false;
};

// Runs `write` (which puts the table in insert or edit state and sets the
// fields), then posts. A database error cancels the record and is returned;
// any other error cancels it and is passed on.
template <typename Write>
StoreResult Store(db::DataSet& table, Write write) {
  PendingRecord pending(table);
  try {
    write();
    table.Post();
  } catch (const db::EDatabaseError& e) {
    return {false, e.what()};
  }
  pending.Done();
  return {};
}

}  // namespace

std::string UserDataDirectory(const char* xdg_config_home, const char* home,
                              const std::string& application) {
  std::string base;
  if (xdg_config_home && *xdg_config_home)
    base = WithSlash(xdg_config_home);
  else
    base = WithSlash(home ? home : "") + ".config/";
  return base + application + "/";
}

std::string UserDataDirectory() {
  return UserDataDirectory(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

bool EnsureDirectory(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (::mkdir(directory.c_str(), 0777) == 0) return true;
  // Made meanwhile by someone else, or something else by that name.
  return errno == EEXIST && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void OpenNotes(dbf::DbfTable& notes, const std::string& directory) {
  // What the window reports stored must survive a power cut.
  notes.SetDurable(true);
  CreateWhenMissing(
      notes, directory, kNotesFile,
      [](db::FieldDefs& defs) {
        defs.Add("numero", db::ftString, 10);
        defs.Add("notation", db::ftString, 2);
        defs.Add("comment", db::ftMemo, 0);
      },
      [](dbf::DbfTable& t) {
        t.AddIndex("NUMERO", "NUMERO", {db::ixPrimary, db::ixUnique});
      });
  notes.Open();
  notes.SetIndexName("numero");
}

void OpenPersonal(dbf::DbfTable& personal, const std::string& directory) {
  personal.SetDurable(true);
  personal.SetTableLevel(7);
  CreateWhenMissing(
      personal, directory, kPersonalFile,
      [](db::FieldDefs& defs) {
        defs.Add("num", db::ftAutoInc, 0, true);
        defs.Add("titre", db::ftString, 100);
        defs.Add("auteur", db::ftString, 30);
        defs.Add("recette", db::ftMemo, 0);
        defs.Add("categorie", db::ftString, 2);
      },
      [](dbf::DbfTable& t) {
        t.AddIndex("NUM", "NUM", {db::ixPrimary, db::ixUnique});
        t.AddIndex("TITRE", "TITRE", {db::ixPrimary, db::ixCaseInsensitive});
        t.AddIndex("CATEGORIE", "CATEGORIE", {db::ixCaseInsensitive});
      });
  personal.Open();
  personal.SetIndexFieldNames("TITRE");
  personal.SetIndexName("TITRE");
}

std::string StoredText(std::string_view edited) {
  std::string out;
  out.reserve(edited.size() + edited.size() / 16);
  for (size_t i = 0; i < edited.size(); ++i) {
    if (edited[i] == '\n' && (i == 0 || edited[i - 1] != '\r')) out += '\r';
    out += edited[i];
  }
  return out;
}

std::string EditedText(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n') continue;
    out += stored[i];
  }
  return out;
}

// --- Notes -------------------------------------------------------------------

std::optional<Note> FindNote(dbf::DbfTable& notes, const std::string& numero) {
  if (!notes.Active() || !notes.Locate("NUMERO", db::Value(numero), db::LocateOptions()))
    return std::nullopt;
  return Note{notes.FieldByName("NOTATION").AsString(),
              EditedText(notes.FieldByName("COMMENT").AsString())};
}

StoreResult StoreNote(dbf::DbfTable& notes, bool exists, const std::string& numero,
                      const std::string& notation, const std::string& comment) {
  return Store(notes, [&] {
    if (exists)
      notes.Edit();
    else
      notes.Append();
    notes.FieldByName("NUMERO").SetAsString(numero);
    notes.FieldByName("NOTATION").SetAsString(notation);
    notes.FieldByName("COMMENT").SetAsString(StoredText(comment));
  });
}

// --- Personal recipes ----------------------------------------------------------

int CategoryIndex(std::string_view text, int category_count) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return -1;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  int value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return -1;
  return value >= 0 && value < category_count ? value : -1;
}

PersonalRecipe ReadPersonal(dbf::DbfTable& personal, int category_count) {
  PersonalRecipe r;
  if (!personal.Active() || personal.IsEmpty()) return r;
  r.titre = personal.FieldByName("TITRE").AsString();
  r.auteur = personal.FieldByName("AUTEUR").AsString();
  r.recette = EditedText(personal.FieldByName("RECETTE").AsString());
  r.categorie = CategoryIndex(personal.FieldByName("CATEGORIE").AsString(), category_count);
  return r;
}

StoreResult StorePersonal(dbf::DbfTable& personal, bool append, const PersonalRecipe& recipe) {
  return Store(personal, [&] {
    if (append)
      personal.Append();
    else
      personal.Edit();
    personal.FieldByName("TITRE").SetAsString(recipe.titre);
    personal.FieldByName("AUTEUR").SetAsString(recipe.auteur);
    personal.FieldByName("CATEGORIE").SetAsString(std::to_string(recipe.categorie));
    personal.FieldByName("RECETTE").SetAsString(StoredText(recipe.recette));
  });
}

}  // namespace userdata
