// The rollback journal of a table: one change across the table, memo and index
// files is all or nothing.
//
// The journal is a file beside the table, named like it with "-journal"
// appended ("mesnotes.dbf-journal"); other dBASE software does not know it
// and leaves it alone. While a change is live, every write of every file of
// the table reaches the journal first (PagedFile hands it over): before a
// file's first write the journal notes the file's length, and before bytes
// that the file held when the change began are overwritten (or cut off by a
// truncation) the journal saves them, once per change. Then the write goes to
// the file. Removing the journal is the commit: there is a journal beside the
// table only while a change is live, or after one was interrupted.
//
// Rolling back writes the saved bytes back and truncates every file to the
// length it had: the files are then byte for byte as before the change. A
// journal left behind by a writer that is gone (a process killed, a disk that
// failed under the rollback) is hot: whoever finds it rolls it back before the
// table is used (Replay). The writer holds the journal lock of the table file
// (PagedFile::LockJournal) from the start of a change until the journal is
// cleared; a journal whose lock is free has no live writer. Writers of one
// table therefore take turns: one change at a time.
//
// Layout (little-endian):
//   header, 16 bytes: "MJ2JRNL1", a 32-bit nonce, the CRC-32 of the 12 bytes
//   before it.
//   entries, one after the other: kind (1 byte: 1 file, 2 image), 3 zero
//   bytes, 32-bit slot, 64-bit offset, 32-bit length, 32-bit CRC-32 of the
//   nonce, the first 20 bytes and the data; then `length` bytes of data.
//     file:  the slot's file; offset = its length before the change; data =
//            its name (without a directory when it lies beside the journal).
//     image: offset = where the bytes were in the slot's file; data = them.
// A torn or damaged entry ends the journal: nothing after it is read. An
// entry reaches the journal before the write it protects, so a process
// stopped while writing an entry has not touched the file it protects.
//
// Durable journals (SetDurable) fdatasync the journal after new entries and
// before the write they protect, fdatasync every file written before the
// journal is removed, and the directory when the journal is created and
// after it is removed. Without it a killed process loses
// nothing (the system keeps what was written), a power cut may.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbf/io/dbf_pgfile.h"

namespace dbf {

// fsync of the directory that holds `path` (after files were created or
// renamed there); errors are ignored: the files themselves are synced.
void SyncDirectoryQuietly(const std::string& path);

class Journal {
 public:
  static constexpr const char* kSuffix = "-journal";
  // The journal of the table file `table_file`.
  static std::string NameFor(const std::string& table_file) { return table_file + kSuffix; }

  explicit Journal(std::string file_name);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& FileName() const { return name_; }
  void SetDurable(bool on) { durable_ = on; }
  bool Durable() const { return durable_; }

  // Starts a change (the caller holds the journal lock). A hot journal found
  // is rolled back first and true returned: the files changed under their
  // objects. Raises EDbfError when the journal cannot be opened or replayed.
  bool Begin();
  bool Live() const { return live_; }
  // Saves what `file` holds of [pos, pos + len) before it is overwritten (and
  // the file's length before its first write); false when that could not be
  // saved: the write must not be made.
  bool BeforeWrite(PagedFile& file, int64_t pos, int64_t len);
  // Durable: syncs every file written. Then removes the journal (the commit).
  // False when a sync or the removal failed (the change is then to be rolled
  // back).
  bool Commit();
  // Writes the saved bytes back and truncates the files; false when that
  // failed, and the journal is then left hot for the next opener.
  bool RollBack();

  // Whether a journal file is there and holds something.
  static bool IsHot(const std::string& file_name);
  // Rolls a hot journal back (its writer is gone and the caller holds the
  // journal lock) and removes it; `sync` (durable tables) syncs the files
  // restored before. Raises EDbfError naming the file when that cannot be
  // done.
  static void Replay(const std::string& file_name, bool sync);
  // Removes the journal file when it is empty (the last writer closes).
  static void RemoveIfEmpty(const std::string& file_name);

 private:
  struct FileState {
    PagedFile* file = nullptr;
    uint32_t slot = 0;
    int64_t length = 0;                // before the change
    std::map<int64_t, int64_t> saved;  // ranges saved: start -> end
  };
  FileState* StateOf(PagedFile& file);
  bool Append(uint8_t kind, uint32_t slot, int64_t offset, const uint8_t* data, uint32_t length);
  bool SaveRange(FileState& state, int64_t from, int64_t to);
  bool OpenFile();
  void End();

  std::string name_;
  std::unique_ptr<Stream> stream_;
  bool durable_ = false;
  bool live_ = false;
  bool failed_ = false;    // a journal write failed: no further write may go ahead
  bool unsynced_ = false;  // entries written since the last sync
  uint32_t nonce_ = 0;
  int64_t end_ = 0;  // bytes of the journal written in this change
  std::vector<FileState> files_;
  std::vector<uint8_t> scratch_;
};

}  // namespace dbf
