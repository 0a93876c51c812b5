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
//  - Locks are POSIX fcntl write locks (whole-process: a process never conflicts
//    with itself). They are only taken in the shared modes and while no
//    whole-file lock is held; otherwise every lock request succeeds at once.
//  - With virtual locks (the default), unit n is locked as the single byte at
//    2147483647 - n, so locks never cover data; without them the unit's real
//    byte range is locked.
//  - Share modes: opening for writing in a shared mode takes a read lock on the
//    byte kShareByte; the exclusive modes take a write lock on it, so an
//    exclusive open fails while another process has the file open for writing
//    and vice versa. Read-only opens take no share lock.
//  - A memory stream stands in for the file in the memory modes; it outlives
//    close so that a memory table can be reopened.
//  - Sequential scans may read through a read-ahead window (off unless the
//    owner sets a size). ReadRecord always reads the file; ReadRecordAhead
//    serves whole units from the window and refills it from the unit asked
//    for. Every write through this object forgets the window, and so does
//    DropReadAhead, which a new traversal calls so that it starts from the
//    file as it is now.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/db_error.h"

namespace dbf {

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
class EFileOpenError : public db::EDatabaseError {
 public:
  EFileOpenError(const std::string& message, int error_code)
      : db::EDatabaseError(message), error_code_(error_code) {}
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
};

class MemoryStream : public Stream {
 public:
  int64_t ReadAt(int64_t pos, void* buf, int64_t len) override;
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override;
  int64_t Size() override { return int64_t(data_.size()); }
  bool SetSize(int64_t size) override;
  std::vector<uint8_t>& data() { return data_; }

 private:
  std::vector<uint8_t> data_;
};

class PagedFile {
 public:
  static constexpr int64_t kMaxLockOffset = 2147483647;  // virtual lock base
  static constexpr int64_t kShareByte = 2147483648;      // share-mode lock byte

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
  void SetVirtualLocks(bool on) { virtual_locks_ = on; }
  bool VirtualLocks() const { return virtual_locks_; }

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
  int ReadRecordAhead(int64_t n, void* buf);
  // ReadBlock through the read-ahead window: a range the window does not hold
  // refills it from `pos` when it fits in it, else is read directly.
  int64_t ReadBlockAhead(void* buf, int64_t len, int64_t pos);
  void SetReadAhead(int bytes);
  void DropReadAhead() { ahead_len_ = 0; }
  virtual void WriteRecord(int64_t n, const void* buf);
  int64_t ReadBlock(void* buf, int64_t len, int64_t pos);
  void WriteBlock(const void* buf, int64_t len, int64_t pos);
  int64_t UnitPosition(int64_t n) const;
  int64_t RecordCount();               // units, from the (refreshed) file length
  void SetRecordCount(int64_t count);  // truncates or extends the file
  bool IsRecordPresent(int64_t n);
  int64_t CachedSize() const { return cached_size_; }
  int64_t FileSize();  // refreshes the cached length

  // Locks. Return whether the lock was taken.
  bool LockPage(int64_t n, bool wait);
  void UnlockPage(int64_t n);
  bool LockAllPages(bool wait);
  void UnlockAllPages();
  bool FileLocked() const { return file_locked_; }

  // Exclusive switching of a shared file.
  virtual void TryExclusive();
  virtual void EndExclusive();

  bool WriteError() const { return write_error_; }
  void ResetError() { write_error_ = false; }

 protected:
  virtual bool LockSection(int64_t offset, int64_t length, bool wait);
  virtual void UnlockSection(int64_t offset, int64_t length);
  void WriteHeaderNow();
  void InvalidateCount() { recount_ = true; }
  Stream* stream() { return stream_; }

 private:
  void OpenStream();
  void CloseStream();

  std::string file_name_;
  std::shared_ptr<MemoryStream> memory_;
  std::unique_ptr<Stream> file_stream_;
  Stream* stream_ = nullptr;
  int fd_ = -1;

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
  bool need_locks_ = false;
  bool virtual_locks_ = true;
  bool file_locked_ = false;
  bool write_error_ = false;

  std::vector<uint8_t> ahead_;  // read-ahead window
  int64_t ahead_pos_ = 0;       // file position of its first byte
  int64_t ahead_len_ = 0;       // bytes it holds; 0 when forgotten
};

}  // namespace dbf
