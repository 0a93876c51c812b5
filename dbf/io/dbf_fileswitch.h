// Replacing files beside a table all at once: the switch of pack and reindex.
//
// New files are built in a directory beside the table, "<table>.pack-new/",
// under the names they are to take (so that the new table finds its memo and
// index files there as the old one does beside it). Once they are all
// written and synced, the directory is renamed "<table>.pack-switch/": that
// rename is the commit. Each file is then renamed over its old self and the
// directory removed.
//
// Whoever finds a "*.pack-switch" directory finishes its renames (each one
// is atomic, and done again it finds nothing to do). A "*.pack-new" directory
// is work in progress while someone holds the table in exclusive use, and a
// dead run's leftover otherwise: it is removed. A process killed at any
// instant therefore leaves the old files or the new ones, never a mix, and
// nothing that stops the next run.
//
// Files of an older pack, "<table>.pack-new", "<table>.pack-old" and those of
// its memo file, are finished the same way: a memo already moved over while
// its table was not is put back, and the rest removed.
#pragma once

#include <string>

namespace dbf {

// fsync of a file, or of a directory's entries; raise EDbfError when it fails.
void SyncPath(const std::string& path);
void SyncDirectoryOf(const std::string& path);

// Finishes or removes what an interrupted switch left beside the table file
// `table_path` (see above). Errors are ignored: leftovers never stop an open.
void FinishInterruptedSwitch(const std::string& table_path);

// A switch in progress. The caller holds the table in exclusive use for the
// object's lifetime.
class FileSwitch {
 public:
  // Finishes leftovers and creates the directory of new files.
  explicit FileSwitch(const std::string& table_path);
  // Removes the new files unless committed.
  ~FileSwitch();
  FileSwitch(const FileSwitch&) = delete;
  FileSwitch& operator=(const FileSwitch&) = delete;

  // Where the file that is to replace `path` (a file beside the table) is
  // built.
  std::string NewName(const std::string& path) const;
  // Syncs one new file and renames it over `path` at once: enough when it is
  // the only file to change.
  void Install(const std::string& path);
  // Syncs every new file, commits, and moves them all over the old ones.
  void Commit();

 private:
  std::string table_path_;
  std::string building_;   // "<table>.pack-new"
  std::string committed_;  // "<table>.pack-switch"
  bool done_ = false;
};

}  // namespace dbf
