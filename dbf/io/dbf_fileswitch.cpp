#include "dbf/io/dbf_fileswitch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_pgfile.h"
#include "dbf/io/dbf_str.h"

namespace dbf {

namespace {

constexpr const char* kBuildingSuffix = ".pack-new";
constexpr const char* kCommittedSuffix = ".pack-switch";
constexpr const char* kOldSuffix = ".pack-old";

[[noreturn]] void Fail(const char* what, const std::string& path) {
  throw EDbfError(Format(str::kSwitchFailed, what, path.c_str(), std::strerror(errno)));
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

void RemoveDirectory(const std::string& dir) {
  for (const std::string& name : Entries(dir)) ::unlink((dir + "/" + name).c_str());
  ::rmdir(dir.c_str());
}

// Moves every file of the committed directory over its namesake beside the
// table. A file already moved (by us before a stop, or by another process
// finishing the same switch) is no longer there.
void MoveAll(const std::string& committed, const std::string& table_dir) {
  for (const std::string& name : Entries(committed)) {
    const std::string from = committed + "/" + name;
    if (::rename(from.c_str(), (table_dir + name).c_str()) != 0 && errno != ENOENT)
      Fail("cannot move", from);
  }
  SyncDirectoryOf(table_dir + ".");
  // Emptied by the moves; never emptied by unlinking, which could drop the
  // files of a later switch that took the same name.
  ::rmdir(committed.c_str());
}

// Whether a process has the table open in exclusive use (a pack or a reindex
// at work, or any other exclusive user): exclusive opens hold a write lock on
// the share byte.
bool HeldExclusively(const std::string& table_path) {
  const int fd = ::open(table_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(PagedFile::kShareByte);
  fl.l_len = 1;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// The memo files an older pack may have left beside the table, whatever the
// letter case of their extension.
std::vector<std::string> MemoNames(const std::string& table_path) {
  const size_t dot = table_path.rfind('.');
  const size_t slash = table_path.rfind('/');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? table_path.substr(0, dot)
                               : table_path;
  return {stem + ".dbt", stem + ".DBT", stem + ".fpt", stem + ".FPT"};
}

// An older pack built "<file>.pack-new" files, linked the old files to
// "<file>.pack-old", then moved the memo file and the table in that order.
// A table not moved yet means the old state: a memo already moved goes back.
void FinishOlderPack(const std::string& table_path) {
  const std::string table_new = table_path + kBuildingSuffix;
  const bool table_moved = !Exists(table_new);
  for (const std::string& memo : MemoNames(table_path)) {
    const std::string memo_new = memo + kBuildingSuffix, memo_old = memo + kOldSuffix;
    if (!table_moved && !Exists(memo_new) && Exists(memo_old))
      ::rename(memo_old.c_str(), memo.c_str());
    ::unlink(memo_new.c_str());
    ::unlink(memo_old.c_str());
  }
  ::unlink(table_new.c_str());
  ::unlink((table_path + kOldSuffix).c_str());
}

void FinishLeftovers(const std::string& table_path, bool held) {
  const std::string committed = table_path + kCommittedSuffix;
  if (IsDirectory(committed)) MoveAll(committed, DirectoryOf(table_path));
  const std::string building = table_path + kBuildingSuffix;
  const bool older =
      Exists(table_path + kOldSuffix) || (Exists(building) && !IsDirectory(building));
  if ((!Exists(building) && !older) || held) return;
  if (older) {
    FinishOlderPack(table_path);
  } else {
    RemoveDirectory(building);
  }
  SyncDirectoryOf(table_path);
}

}  // namespace

void SyncPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path);
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  if (rc != 0) Fail("cannot sync", path);
}

void SyncDirectoryOf(const std::string& path) {
  SyncPath(DirectoryOf(path));
}

void FinishInterruptedSwitch(const std::string& table_path) {
  const std::string building = table_path + kBuildingSuffix;
  const bool leftovers =
      Exists(building) || Exists(table_path + kCommittedSuffix) || Exists(table_path + kOldSuffix);
  if (!leftovers) return;
  try {
    FinishLeftovers(table_path, HeldExclusively(table_path));
  } catch (const EDbfError&) {
    // Left for the next open or the next pack, which try again.
  }
}

FileSwitch::FileSwitch(const std::string& table_path)
    : table_path_(table_path),
      building_(table_path + kBuildingSuffix),
      committed_(table_path + kCommittedSuffix) {
  // The caller holds the table: whatever is there is a dead run's.
  FinishLeftovers(table_path_, false);
  if (::mkdir(building_.c_str(), 0755) != 0) Fail("cannot create", building_);
}

FileSwitch::~FileSwitch() {
  if (!done_) RemoveDirectory(building_);
}

std::string FileSwitch::NewName(const std::string& path) const {
  return building_ + "/" + BaseName(path);
}

void FileSwitch::Install(const std::string& path) {
  const std::string from = NewName(path);
  SyncPath(from);
  if (::rename(from.c_str(), path.c_str()) != 0) Fail("cannot move", from);
  SyncDirectoryOf(path);
}

void FileSwitch::Commit() {
  for (const std::string& name : Entries(building_)) SyncPath(building_ + "/" + name);
  SyncPath(building_);
  if (::rename(building_.c_str(), committed_.c_str()) != 0) Fail("cannot commit", building_);
  done_ = true;
  SyncDirectoryOf(table_path_);
  MoveAll(committed_, DirectoryOf(table_path_));
}

}  // namespace dbf
