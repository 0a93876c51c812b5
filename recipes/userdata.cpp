#include "recipes/userdata.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "db/db_error.h"
#include "dbf/io/dbf_pgfile.h"
#include "dbf/io/dbf_common.h"
#include "db/db_numtext.h"

namespace userdata {
namespace {

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The three files of a user table: the table, its memo and its production index.
std::vector<std::string> TableFiles(const std::string& directory, const char* file) {
  const std::string stem = directory + std::string(file).substr(0, std::strlen(file) - 4);
  return {stem + ".dbf", stem + ".dbt", stem + ".mdx"};
}

// Points `table` at `file` in `directory`; when nothing by that name exists,
// creates it with `define`'s fields, then reopens it in exclusive use to add
// `add_tags`' tags, and closes it. A creation that fails removes the files it
// made: the table comes into being whole or not at all. Something of that
// name that is not a table (a directory) is left to the open to report.
template <typename Define, typename AddTags>
void CreateWhenMissing(dbf::DbfTable& table, const std::string& directory, const char* file,
                       Define define, AddTags add_tags) {
  const bool exists = PathExists(directory + file);
  table.Close();
  table.SetFilePath(directory);
  table.SetTableName(file);
  if (exists) return;
  std::vector<std::string> made;
  for (const std::string& path : TableFiles(directory, file))
    if (!PathExists(path)) made.push_back(path);
  try {
    db::FieldDefs& defs = table.FieldDefs();
    defs.Clear();
    define(defs);
    table.CreateTable();
    table.Open();
    table.Close();
    table.SetExclusive(true);
    table.Open();
    add_tags(table);
  } catch (...) {
    table.Close();
    table.SetExclusive(false);
    for (const std::string& path : made) ::unlink(path.c_str());
    throw;
  }
  table.Close();
  table.SetExclusive(false);
}

// Runs `open` for one user table, passing on its failure as EUserTableUnusable.
template <typename Open>
void OpenUserTable(UserTable which, const std::string& directory, const char* file, Open open) {
  const bool creating = !PathExists(directory + file);
  const auto concerned = [file](const dbf::EDbfError& e) {
    return e.file_name().empty() ? std::string(file)
                                 : std::filesystem::path(e.file_name()).filename().string();
  };
  try {
    open();
  } catch (const dbf::EFileOpenError& e) {
    throw EUserTableUnusable(e.what(), which, concerned(e), e.error_code(), creating);
  } catch (const dbf::EDbfWriteError& e) {
    throw EUserTableUnusable(e.what(), which, concerned(e), e.error_code() ? e.error_code() : EIO,
                             creating);
  } catch (const dbf::EDbfError& e) {
    throw EUserTableUnusable(e.what(), which, concerned(e), 0, creating);
  } catch (const db::EDatabaseError& e) {
    throw EUserTableUnusable(e.what(), which, file, 0, creating);
  }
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
// fields), then posts. An error cancels the record and is passed on.
template <typename Write>
void Store(db::DataSet& table, Write write) {
  PendingRecord pending(table);
  write();
  table.Post();
  pending.Done();
}

constexpr const char* kCreationLockFile = "creation.lock";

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
  OpenUserTable(UserTable::kNotes, directory, kNotesFile, [&] {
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
  });
}

void OpenPersonal(dbf::DbfTable& personal, const std::string& directory) {
  personal.SetDurable(true);
  personal.SetTableLevel(7);
  OpenUserTable(UserTable::kPersonal, directory, kPersonalFile, [&] {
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
  });
}

// --- Creation lock ---------------------------------------------------------------

CreationLock::~CreationLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

CreationLock::CreationLock(CreationLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

std::optional<CreationLock> CreationLock::Take(const std::string& directory,
                                               std::chrono::milliseconds timeout) {
  const int fd =
      ::open((directory + kCreationLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CreationLock lock;
  lock.fd_ = fd;
  return lock;
}

void CreationLock::BeginCreation(const std::string& table_file) {
  // Best effort: without the trace a cut-short creation is only not undone.
  if (::ftruncate(fd_, 0) == 0 &&
      ::pwrite(fd_, table_file.data(), table_file.size(), 0) == ssize_t(table_file.size()))
    ::fdatasync(fd_);
}

void CreationLock::EndCreation() {
  if (::ftruncate(fd_, 0) == 0) ::fdatasync(fd_);
}

std::string CreationLock::UnfinishedCreation() const {
  char name[64];
  const ssize_t n = ::pread(fd_, name, sizeof name, 0);
  return n > 0 ? std::string(name, size_t(n)) : std::string();
}

UserTablesPrepared PrepareUserTables(dbf::DbfTable& notes, dbf::DbfTable& personal,
                                     const std::string& directory,
                                     std::chrono::milliseconds lock_timeout) {
  UserTablesPrepared prepared;
  std::optional<CreationLock> lock = CreationLock::Take(directory, lock_timeout);
  if (!lock) {
    prepared.locked = false;
    return prepared;
  }
  const std::string unfinished = lock->UnfinishedCreation();
  if (unfinished == kNotesFile || unfinished == kPersonalFile) {
    for (const std::string& path : TableFiles(directory, unfinished.c_str()))
      ::unlink(path.c_str());
  }
  if (!unfinished.empty()) lock->EndCreation();
  // A table whose memo file is gone reopens with an empty one: its texts are lost.
  for (const char* file : {kNotesFile, kPersonalFile}) {
    const std::vector<std::string> files = TableFiles(directory, file);
    if (PathExists(files[0]) && !PathExists(files[1]))
      prepared.missing_memos.push_back(files[1].substr(directory.size()));
  }
  const auto open = [&](const char* file, auto open_table, std::exception_ptr* error) {
    const bool creating = !PathExists(directory + file);
    if (creating) lock->BeginCreation(file);
    try {
      open_table();
    } catch (...) {
      *error = std::current_exception();
    }
    if (creating) lock->EndCreation();
  };
  open(
      kNotesFile, [&] { OpenNotes(notes, directory); }, &prepared.notes_error);
  open(
      kPersonalFile, [&] { OpenPersonal(personal, directory); }, &prepared.personal_error);
  // A table that did not open did not make its memo file again either.
  std::erase_if(prepared.missing_memos, [&](const std::string& memo) {
    return memo.starts_with("mesnotes.") ? !notes.Active() : !personal.Active();
  });
  return prepared;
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

bool StoreNote(dbf::DbfTable& notes, bool exists, const std::string& numero,
               const std::string& notation, const std::string& comment) {
  const auto write = [&](bool edit) {
    Store(notes, [&] {
      if (edit)
        notes.Edit();
      else
        notes.Append();
      notes.FieldByName("NUMERO").SetAsString(numero);
      notes.FieldByName("NOTATION").SetAsString(notation);
      notes.FieldByName("COMMENT").SetAsString(StoredText(comment));
    });
  };
  if (exists) {
    write(true);
    return false;
  }
  // Another copy of the program may have rated the recipe since it was shown:
  // its note is then changed, not added a second time. The look-up sees the
  // index as it is now; a note added between it and the append is met as a
  // key violation, after which the look-up finds it.
  const auto locate = [&] {
    return notes.Locate("NUMERO", db::Value(numero), db::LocateOptions());
  };
  if (!locate()) {
    try {
      write(false);
      return true;
    } catch (const dbf::EDbfKeyViolation&) {
      if (!locate()) throw;
    }
  }
  write(true);
  return false;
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

std::string FitTitle(std::string_view title) {
  std::string out;
  out.reserve(std::min(title.size(), kTitleSize));
  for (size_t i = 0; i < title.size();) {
    std::string_view piece = title.substr(i, 1);
    if (title[i] == '\r' && i + 1 < title.size() && title[i + 1] == '\n') {
      piece = " ";
      i += 2;
    } else if (title[i] == '\r' || title[i] == '\n') {
      piece = " ";
      i += 1;
    } else if (title.substr(i, 3) == "\u2028" || title.substr(i, 3) == "\u2029") {
      piece = " ";
      i += 3;
    } else {
      // A whole UTF-8 character: the lead byte and its continuation bytes.
      size_t end = i + 1;
      while (end < title.size() && (uint8_t(title[end]) & 0xC0) == 0x80) ++end;
      piece = title.substr(i, end - i);
      i = end;
    }
    if (out.size() + piece.size() > kTitleSize) break;
    out += piece;
  }
  return out;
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

void StorePersonal(dbf::DbfTable& personal, bool append, const PersonalRecipe& recipe) {
  Store(personal, [&] {
    if (append)
      personal.Append();
    else
      personal.Edit();
    personal.FieldByName("TITRE").SetAsString(recipe.titre);
    personal.FieldByName("AUTEUR").SetAsString(recipe.auteur);
    personal.FieldByName("CATEGORIE").SetAsString(db::IntText(recipe.categorie));
    personal.FieldByName("RECETTE").SetAsString(StoredText(recipe.recette));
  });
}

}  // namespace userdata
