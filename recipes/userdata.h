// The user's own tables, kept in the user data directory:
//
//   "mesnotes.dbf"     (level 4) the notes table: one record per rated base
//                      recipe. numero C(10) is the recipe's NUM as decimal
//                      text, notation C(2) the rating "0" to "4" (one to five
//                      stars) or empty, comment the memo. Tag NUMERO on
//                      NUMERO, primary and unique, is the current index.
//   "mesrecettes.dbf"  (level 7) the personal recipe book. num is an
//                      auto-increment number (0 for the first record of a new
//                      table), titre C(100) the upper-case title, auteur C(30),
//                      recette the memo, categorie C(2) the category's index in
//                      the window's list as decimal text (-1 for none). Tags
//                      NUM (primary, unique), TITRE (primary, case-insensitive:
//                      no two recipes share a title) and CATEGORIE
//                      (case-insensitive); TITRE is the current index, so the
//                      book lists and scans in title order.
//
// Both tables are created on first use with their memo and production index
// files; an existing file is opened as it is. Memo texts keep their line
// breaks as CR LF, like the base collection's texts; the window edits them
// with LF.
//
// The store functions leave no record pending: when a post fails (a key
// violation, a write error), the record is cancelled, the table browses the
// record it was on, and the error's message is returned. Records stored
// before are untouched.
//
// Plain C++: the window moves text between its controls and these functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dbf/dbf.h"

namespace userdata {

inline constexpr const char* kApplication = "Mijotin2";
inline constexpr const char* kNotesFile = "mesnotes.dbf";
inline constexpr const char* kPersonalFile = "mesrecettes.dbf";

// The user data directory, ending in "/": `xdg_config_home` when it is set and
// not empty, else `home` followed by ".config/" (just ".config/" when `home` is
// unset or empty, a path relative to the working directory), each with a "/"
// added when missing; then `application` and "/". Null stands for unset.
std::string UserDataDirectory(const char* xdg_config_home, const char* home,
                              const std::string& application = kApplication);
// The same from the process environment.
std::string UserDataDirectory();

// Creates `directory` when it does not exist, one level only (a missing parent
// is not created). False when it neither existed nor could be created.
bool EnsureDirectory(const std::string& directory);

// Opens the notes table in `directory`, creating it (fields, then tag NUMERO
// added in exclusive use) when the file does not exist; NUMERO is then the
// current index. Table errors are passed on.
void OpenNotes(dbf::DbfTable& notes, const std::string& directory);
// Opens the personal table in `directory`, creating it (fields, then tags NUM,
// TITRE and CATEGORIE added in exclusive use) when the file does not exist;
// TITRE is then the current index. Table errors are passed on.
void OpenPersonal(dbf::DbfTable& personal, const std::string& directory);

// A memo's text as stored (every line break CR LF) from the text as edited
// (lines broken by LF, or already by CR LF).
std::string StoredText(std::string_view edited);
// A memo's text as edited (lines broken by LF) from the text as stored (CR LF
// or LF).
std::string EditedText(std::string_view stored);

struct StoreResult {
  bool ok = true;
  std::string error;          // the message of the error that stopped the post
  bool write_failed = false;  // the error was a write failure (disk full ...)
};

// --- Notes -------------------------------------------------------------------

struct Note {
  std::string notation;  // as stored: "0" to "4", or anything another program wrote
  std::string comment;   // as edited
};

// Makes the note of recipe `numero` (its number as text, compared exactly:
// "12" never finds "120") the current record; none when there is none, the
// current record then staying where it was.
std::optional<Note> FindNote(dbf::DbfTable& notes, const std::string& numero);

// Adds a note for recipe `numero` (`exists` false) or changes the current
// record (`exists` true), with the rating text and the comment as edited.
StoreResult StoreNote(dbf::DbfTable& notes, bool exists, const std::string& numero,
                      const std::string& notation, const std::string& comment);

// --- Personal recipes ----------------------------------------------------------

struct PersonalRecipe {
  std::string titre;
  std::string auteur;
  std::string recette;  // as edited
  int categorie = -1;   // index in the category list; -1 for none
};

// The current personal record; every field empty (categorie -1) on an empty
// table. A categorie that is not a decimal integer of 0 to category_count - 1
// (written by other software) reads as -1.
PersonalRecipe ReadPersonal(dbf::DbfTable& personal, int category_count);

// The category index that `text` holds, or -1 (see ReadPersonal).
int CategoryIndex(std::string_view text, int category_count);

// Appends `recipe` (`append` true; the table numbers it) or writes it over the
// current record (an empty table appends instead).
StoreResult StorePersonal(dbf::DbfTable& personal, bool append, const PersonalRecipe& recipe);

}  // namespace userdata
