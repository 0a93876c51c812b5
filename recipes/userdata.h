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
// record it was on, and the error is passed on. Records stored before are
// untouched.
//
// Several copies of the program may start at once on the same directory: the
// tables are made, and opened, under an exclusive creation lock (the file
// "creation.lock" in the directory, held by flock while a copy prepares its
// tables), so that no copy opens a table another is still making. A table
// is made whole (table, memo and production index with its tags) or, when its
// creation fails, its new files are removed; a creation cut short by the end
// of its process is undone by the next start.
//
// Plain C++: the window moves text between its controls and these functions.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Which user table an error concerns.
enum class UserTable { kNotes, kPersonal };

// A user table that could not be opened or made. what() is the table layer's
// message unchanged; `file` the name (no directory) of the file concerned,
// `error_code` the errno when the system refused the file (0: the file's
// content was refused, it is damaged), `creating` whether the table was being
// made (nothing of its name existed).
class EUserTableUnusable : public db::EDatabaseError {
 public:
  EUserTableUnusable(const std::string& message, UserTable table, std::string file, int error_code,
                     bool creating)
      : db::EDatabaseError(message),
        table(table),
        file(std::move(file)),
        error_code(error_code),
        creating(creating) {}
  UserTable table;
  std::string file;
  int error_code;
  bool creating;
};

// Opens the notes table in `directory`, creating it (fields, then tag NUMERO
// added in exclusive use) when nothing of its name exists; NUMERO is then the
// current index. Errors are passed on as EUserTableUnusable.
void OpenNotes(dbf::DbfTable& notes, const std::string& directory);
// Opens the personal table in `directory`, creating it (fields, then tags NUM,
// TITRE and CATEGORIE added in exclusive use) when nothing of its name exists;
// TITRE is then the current index. Errors are passed on as EUserTableUnusable.
void OpenPersonal(dbf::DbfTable& personal, const std::string& directory);

// The exclusive creation lock of a user data directory, held for the
// object's life.
class CreationLock {
 public:
  // Waits up to `timeout` for the lock; none when it stays held by another
  // copy, or when the lock file cannot be made.
  static std::optional<CreationLock> Take(const std::string& directory,
                                          std::chrono::milliseconds timeout);
  ~CreationLock();
  CreationLock(CreationLock&& other) noexcept;

  // The lock file names the table being made while it is made, so that a copy
  // that stopped half way (killed, the machine off) leaves a trace: the next
  // holder finds the name and removes that table's files, which hold nothing
  // yet, before making it again.
  void BeginCreation(const std::string& table_file);
  void EndCreation();
  std::string UnfinishedCreation() const;  // empty: none
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
  CreationLock& operator=(CreationLock&&) = delete;

 private:
  CreationLock() = default;
  int fd_ = -1;
};

struct UserTablesPrepared {
  bool locked = true;  // false: another copy held the creation lock too long; nothing opened
  // Memo files (names in the directory) that were missing: the open made them
  // again, empty.
  std::vector<std::string> missing_memos;
  std::exception_ptr notes_error;     // an EUserTableUnusable, or null
  std::exception_ptr personal_error;  // the same for the personal table
};

inline constexpr std::chrono::milliseconds kCreationLockTimeout{5000};

// Opens (making them when missing) both user tables of `directory` under its
// creation lock; a table that fails leaves the other one to open.
UserTablesPrepared PrepareUserTables(dbf::DbfTable& notes, dbf::DbfTable& personal,
                                     const std::string& directory,
                                     std::chrono::milliseconds lock_timeout = kCreationLockTimeout);

// A memo's text as stored (every line break CR LF) from the text as edited
// (lines broken by LF, or already by CR LF).
std::string StoredText(std::string_view edited);
// A memo's text as edited (lines broken by LF) from the text as stored (CR LF
// or LF).
std::string EditedText(std::string_view stored);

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
// When `exists` is false but the recipe has a note by now (another copy of the
// program stored it), that note is changed. True when a note was added.
bool StoreNote(dbf::DbfTable& notes, bool exists, const std::string& numero,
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

// The bytes the title field holds.
inline constexpr size_t kTitleSize = 100;

// `title` as the title field can hold it: each line break (CR LF, CR, LF, or
// U+2028 / U+2029) becomes a space, and the text is cut to at most kTitleSize
// bytes of UTF-8, before a character that would straddle the limit.
std::string FitTitle(std::string_view title);

// Appends `recipe` (`append` true; the table numbers it) or writes it over the
// current record (an empty table appends instead).
void StorePersonal(dbf::DbfTable& personal, bool append, const PersonalRecipe& recipe);

}  // namespace userdata
