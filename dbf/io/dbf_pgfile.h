// Paged file access and locking.
//
// Table, memo and index files are a header followed by fixed-size units (records,
// memo blocks, index pages). PagedFile is their common access layer: it opens or
// creates the file in one of eight modes, keeps a header buffer, reads and writes
// unit n, derives the unit count from the file length and takes advisory
// byte-range locks so that several processes can share a file.
//
// Contract:
//  - Writes never throw. A write that transfers nothing sets the write-error flag,
//    which stays set until the owner clears it.
//  - Locks are Linux open-file-description locks (F_OFD_SETLK): they belong to
//    this object's open file, so two objects on one file exclude each other
//    as two processes do, and closing one object never drops another's locks.
//    They are only taken in the shared modes and while no whole-file lock is
//    held; otherwise every lock request succeeds at once. A lock attempt is
//    taken or busy; any other failure (ENOLCK, EINVAL...) raises EDbfError
//    naming the file and the errno. A waiting lock gives up after the lock
//    timeout with an EDbfError saying which lock it waited for.
//  - Lock order, for every caller: the table header, then a record, then an
//    index file's header, then an index page. Nobody takes an earlier lock of
//    this list while holding a later one, so waiting locks cannot deadlock.
//  - Reads that fail, or stop short inside the file, raise EDbfError naming the
//    file and the errno: a read error is never taken for the end of the file.
//  - With virtual locks (the default), unit n is locked as the single byte at
//    2147483647 - n, so locks never cover data; without them the unit's real
//    byte range is locked.
//  - An unchanging read-only open (SetUnchanging) is no shared use: it takes
//    no lock at all and trusts what it has read, like an exclusive open.
//  - Share modes: opening for writing in a shared mode takes a read lock on the
//    byte kShareByte; the exclusive modes take a write lock on it, so an
//    exclusive open fails while another process has the file open for writing
//    and vice versa. Read-only opens take no share lock.
//  - A memory stream stands in for the file in the memory modes; it outlives
//    close so that a memory table can be reopened.
//  - Sequential scans may read through a read-ahead window (off unless the
//    owner sets a size). ReadRecord reads the file (in an unchanging open it
//    also takes what the window holds, see NearAfter); ReadRecordAhead
//    serves whole units from the window and refills it from the unit asked
//    for. Every write through this object forgets the window, and so does
//    DropReadAhead, which a new traversal calls so that it starts from the
//    file as it is now.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/db_error.h"
#include "dbf/io/dbf_common.h"

namespace dbf {

class Journal;

enum PagedFileMode {
  pfNone,
  pfMemoryCreate,
  pfMemoryOpen,
  pfExclusiveCreate,
  pfExclusiveOpen,
  pfReadWriteCreate,
  pfReadWriteOpen,
  pfReadOnly,
};

// The operating system refused to open the file in the requested mode
// (permissions, a read-only filesystem, exclusive use by another process).
class EFileOpenError : public EDbfError {
 public:
  EFileOpenError(const std::string& message, int error_code, std::string file_name = {})
      : EDbfError(message, std::move(file_name)), error_code_(error_code) {}
  int error_code() const { return error_code_; }  // errno of the failed open

 private:
  int error_code_;
};

// Byte storage behind a paged file: a file descriptor or memory.
class Stream {
 public:
  virtual ~Stream() = default;
  // Positional transfers; return the number of bytes moved (0 at end or on error).
  virtual int64_t ReadAt(int64_t pos, void* buf, int64_t len) = 0;
  virtual int64_t WriteAt(int64_t pos, const void* buf, int64_t len) = 0;
  virtual int64_t Size() = 0;
  virtual bool SetSize(int64_t size) = 0;
  // Byte-range lock (F_RDLCK, F_WRLCK or F_UNLCK) on this stream's open file;
  // returns 0 or the errno of the failure (EAGAIN or EACCES: held elsewhere).
  virtual int Lock(short type, int64_t offset, int64_t length) = 0;
  // Makes what was written reach the disk (fdatasync); returns 0 or the errno.
  virtual int Sync() { return 0; }
};

// Positional reads of a file stream return -1 with errno set when they fail.
inline constexpr int64_t kStreamError = -1;

class MemoryStream : public Stream {
 public:
  int64_t ReadAt(int64_t pos, void* buf, int64_t len) override;
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override;
  int64_t Size() override { return int64_t(data_.size()); }
  bool SetSize(int64_t size) override;
  int Lock(short, int64_t, int64_t) override { return 0; }  // memory is never shared
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

class PagedFile {
 public:
  static constexpr int64_t kMaxLockOffset = 2147483647;  // virtual lock base
  static constexpr int64_t kShareByte = 2147483648;      // share-mode lock byte

  // Tests put a stream of their own between a file and its paged file (to
  // inject faults): the wrapper receives every file stream opened from then
  // on. An empty wrapper restores direct access. Process-wide.
  using StreamWrapper =
      std::function<std::unique_ptr<Stream>(std::unique_ptr<Stream>, const std::string& name)>;
  static void SetStreamWrapper(StreamWrapper wrapper);
  // Opens `name` with open(2) `flags` (O_CLOEXEC added) as a file stream,
  // through the wrapper; null with *err set when the open fails.
  static std::unique_ptr<Stream> OpenFileStream(const std::string& name, int flags, int* err);

  PagedFile();
  virtual ~PagedFile();
  PagedFile(const PagedFile&) = delete;
  PagedFile& operator=(const PagedFile&) = delete;

  // Settings; only while closed.
  void SetFileName(const std::string& name) { file_name_ = name; }
  const std::string& FileName() const { return file_name_; }
  void SetStream(std::shared_ptr<MemoryStream> stream) { memory_ = std::move(stream); }
  std::shared_ptr<MemoryStream> GetMemoryStream() const { return memory_; }
  void SetMode(PagedFileMode mode) { mode_ = mode; }
  PagedFileMode Mode() const { return mode_; }
  void SetAutoCreate(bool create) { auto_create_ = create; }
  bool AutoCreate() const { return auto_create_; }
  // Unchanging: with pfReadOnly, the opener vouches that no process changes
  // the file while it is open, so it is read as in exclusive use: no locks,
  // no header re-reads, no length refresh. Other modes ignore it.
  void SetUnchanging(bool on) { unchanging_ = on; }
  bool Unchanging() const { return unchanging_; }
  // Open read-only and unchanging: what was read from it stays true.
  bool UnchangingOpen() const { return active_ && unchanging_ && mode_ == pfReadOnly; }
  void SetVirtualLocks(bool on) { virtual_locks_ = on; }
  bool VirtualLocks() const { return virtual_locks_; }
  // How long a waiting lock keeps trying, in milliseconds.
  static constexpr int kDefaultLockTimeoutMs = 10000;
  void SetLockTimeout(int ms) { lock_timeout_ms_ = ms; }
  int LockTimeout() const { return lock_timeout_ms_; }

  // Geometry.
  virtual void SetHeaderOffset(int64_t offset);
  int64_t HeaderOffset() const { return header_offset_; }
  virtual void SetRecordSize(int size);  // also sets the page size
  int RecordSize() const { return record_size_; }
  void SetPageSize(int size);
  int PageSize() const { return page_size_; }
  int PagesPerRecord() const { return pages_per_record_; }
  virtual void SetHeaderSize(int size);  // flushes, reallocates and re-reads
  int HeaderSize() const { return header_size_; }
  virtual void SetUnitsStartAfterHeader(bool after);
  bool UnitsStartAfterHeader() const { return units_after_header_; }

  // Opening and closing.
  virtual void Open();
  virtual void Close();
  bool Active() const { return active_; }
  bool WasCreated() const;  // the current mode is a creating mode
  bool NeedLocks() const { return need_locks_; }

  // Header.
  uint8_t* Header() { return header_.data(); }
  const uint8_t* Header() const { return header_.data(); }
  void ReadHeader();
  virtual void WriteHeader();  // marks modified; written at once in shared modes
  void FlushHeader();          // writes a pending header now
  bool HeaderModified() const { return header_modified_; }

  // Units and raw byte ranges.
  virtual int ReadRecord(int64_t n, void* buf);
  int ReadRecordAhead(int64_t n, void* buf) {
    const int64_t pos = UnitPosition(n);
    if (InWindow(pos, record_size_)) {
      std::memcpy(buf, ahead_.data() + (pos - ahead_pos_), size_t(record_size_));
      return record_size_;
    }
    return ReadRecordAheadRefill(n, buf);
  }
  // ReadBlock through the read-ahead window: a range the window does not hold
  // refills it from `pos` when it fits in it, else is read directly. A refill
  // reads `span` bytes (at least `len`, at most the window), or the whole
  // window when `span` is 0.
  int64_t ReadBlockAhead(void* buf, int64_t len, int64_t pos, int64_t span = 0) {
    if (InWindow(pos, len)) {
      std::memcpy(buf, ahead_.data() + (pos - ahead_pos_), size_t(len));
      return len;
    }
    return ReadBlockAheadRefill(buf, len, pos, span);
  }
  // The bytes at [pos, pos + len) in the read-ahead window, refilled from
  // `pos` (`span` as for ReadBlockAhead) when it does not hold them: `*got`
  // tells how many are there (fewer at the end of the file, 0 past it). Valid
  // until the next read or write through this object. Null, with *got 0, when
  // `len` exceeds the window.
  const uint8_t* PeekAhead(int64_t pos, int64_t len, int64_t* got, int64_t span = 0) {
    if (InWindow(pos, len)) {
      *got = len;
      return ahead_.data() + (pos - ahead_pos_);
    }
    return PeekAheadRefill(pos, len, got, span);
  }
  // Reads that walk the file forward with gaps between them (units visited in
  // file order, as look-ups in key order often are): in an unchanging open, a
  // read that starts less than kNearGap bytes past `end`, where the walk's last
  // read ended, refills the window with kNearSpan bytes, which then serve the
  // next few such reads without a system call.
  static constexpr int64_t kNearGap = 16 * 1024;
  static constexpr int64_t kNearSpan = 32 * 1024;
  bool NearAfter(int64_t pos, int64_t end) const {
    return UnchangingOpen() && end >= 0 && pos >= end && pos - end < kNearGap;
  }
  void SetReadAhead(int bytes);
  int64_t ReadAheadSize() const { return int64_t(ahead_.size()); }
  // Called before the window's bytes are replaced or freed, for an owner that
  // keeps pointers into it.
  void SetWindowRelease(std::function<void()> release) { window_release_ = std::move(release); }
  void DropReadAhead() { ahead_len_ = 0; }
  // Copies what the window holds of [pos, pos + len), from `pos` on, to `buf`;
  // returns the number of bytes copied (0 when it does not hold `pos`).
  int64_t CopyHeldAhead(int64_t pos, void* buf, int64_t len) const {
    if (len <= 0 || !InWindow(pos, 1)) return 0;
    const int64_t n = std::min(len, ahead_pos_ + ahead_len_ - pos);
    std::memcpy(buf, ahead_.data() + (pos - ahead_pos_), size_t(n));
    return n;
  }
  // Whether the read-ahead window holds [pos, pos + len) now.
  bool HoldsAhead(int64_t pos, int64_t len) const { return InWindow(pos, len); }
  virtual void WriteRecord(int64_t n, const void* buf);
  int64_t ReadBlock(void* buf, int64_t len, int64_t pos);
  void WriteBlock(const void* buf, int64_t len, int64_t pos);
  int64_t UnitPosition(int64_t n) const {
    if (!units_after_header_) return n * page_size_;
    if (n == 0) return 0;
    return header_offset_ + header_size_ + (n - 1) * int64_t(page_size_);
  }
  int64_t RecordCount();               // units, from the (refreshed) file length
  void SetRecordCount(int64_t count);  // truncates or extends the file
  bool IsRecordPresent(int64_t n);
  int64_t CachedSize() const { return cached_size_; }
  int64_t FileSize();  // refreshes the cached length

  // Locks. Return whether the lock was taken (false: busy, without waiting).
  bool LockPage(int64_t n, bool wait);
  void UnlockPage(int64_t n);
  bool LockAllPages(bool wait);
  void UnlockAllPages();
  bool FileLocked() const { return file_locked_; }

  // Exclusive switching of a shared file.
  virtual void TryExclusive();
  virtual void EndExclusive();

  bool WriteError() const { return write_error_; }
  // The errno of the first failed write since the flag was cleared (0 when
  // the transfer stopped short without one).
  int WriteErrno() const { return write_error_ ? write_errno_ : 0; }
  void ResetError() { write_error_ = false; }

  // The rollback journal that sees every write of this file first (see
  // dbf_journal.h); null: none. A write the journal could not save the
  // original bytes of is not made and sets the write-error flag.
  void SetJournal(Journal* journal) { journal_ = journal; }
  Journal* GetJournal() const { return journal_; }
  // The journal lock, one byte past every unit and share lock: the writer
  // whose journal is live holds it (a write lock; a read-only open takes a
  // read lock, which only tells that no writer holds it). Taken in every
  // mode of a file on disk; memory streams always succeed. A waiting lock
  // gives up after the lock timeout with an EDbfError.
  static constexpr int64_t kJournalByte = kShareByte + 1;
  bool LockJournal(bool wait);
  void UnlockJournal();
  // Forgets a pending header and what was read of the file: the header is
  // read again and the length taken anew (after the file was changed under
  // this object, as a rollback does).
  void ReloadHeader();
  // fdatasync; false when it failed.
  bool Sync();

 protected:
  // `what` names the lock in error messages ("the header", "unit 5").
  virtual bool LockSection(int64_t offset, int64_t length, bool wait, const std::string& what);
  virtual void UnlockSection(int64_t offset, int64_t length);
  void WriteHeaderNow();
  void NoteWriteError();
  void InvalidateCount() { recount_ = true; }
  Stream* stream() { return stream_; }
  friend class Journal;

 private:
  // Whether the read-ahead window holds [pos, pos + len) (len > 0).
  bool InWindow(int64_t pos, int64_t len) const {
    return active_ && len > 0 && pos >= ahead_pos_ && pos + len <= ahead_pos_ + ahead_len_;
  }
  int ReadRecordAheadRefill(int64_t n, void* buf);
  int64_t ReadBlockAheadRefill(void* buf, int64_t len, int64_t pos, int64_t span);
  const uint8_t* PeekAheadRefill(int64_t pos, int64_t len, int64_t* got, int64_t span);
  void OpenStream();
  void CloseStream();
  // Hands the write of [pos, pos + len) (a truncation: the bytes it cuts off)
  // to the journal first; false: the write must not happen.
  bool Journaled(int64_t pos, int64_t len);
  bool TakeLock(short type, int64_t offset, int64_t length, bool wait, const std::string& what);
  // Positional read through the stream; raises EDbfError when it fails.
  int64_t ReadStream(int64_t pos, void* buf, int64_t len);
  static std::string UnitName(int64_t n);

  std::string file_name_;
  std::shared_ptr<MemoryStream> memory_;
  std::unique_ptr<Stream> file_stream_;
  Stream* stream_ = nullptr;
  int lock_timeout_ms_ = kDefaultLockTimeoutMs;

  int64_t header_offset_ = 0;
  int header_size_ = 0;
  int record_size_ = 0;
  int page_size_ = 0;
  int pages_per_record_ = 0;
  int64_t record_count_ = 0;
  int64_t cached_size_ = 0;
  std::vector<uint8_t> header_;
  bool active_ = false;
  bool recount_ = true;
  bool header_modified_ = false;
  bool units_after_header_ = true;
  PagedFileMode mode_ = pfNone;
  PagedFileMode temp_mode_ = pfNone;
  PagedFileMode user_mode_ = pfNone;
  bool auto_create_ = false;
  bool unchanging_ = false;
  int64_t last_end_ = -1;  // where the last ReadRecord ended, in an unchanging open
  bool need_locks_ = false;
  bool virtual_locks_ = true;
  bool file_locked_ = false;
  bool write_error_ = false;
  int write_errno_ = 0;
  Journal* journal_ = nullptr;

  // The read-ahead window, allocated and not cleared: pages never read into
  // take no memory.
  struct Window {
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    uint8_t* data() { return bytes.get(); }
    const uint8_t* data() const { return bytes.get(); }
    size_t size() const { return length; }
    bool empty() const { return length == 0; }
  } ahead_;
  int64_t ahead_pos_ = 0;  // file position of its first byte
  int64_t ahead_len_ = 0;  // bytes it holds; 0 when forgotten
  std::function<void()> window_release_;
};

}  // namespace dbf
