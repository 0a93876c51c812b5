/*
 * Presents a file, or a buffer in memory, as numbered units behind a header. Open chooses the
 * stream that all later transfers go through. A write drops the read-ahead window, asks the
 * journal through Journaled, and notes a failure in write_error_ instead of raising it, while a
 * failed read raises EDbfError. The size is cached, and recount_ marks the record count as stale.
 * Unit and whole-file locks are taken only while need_locks_ is set; they belong to the open
 * descriptor, so Close gives them up.
 */
#include "dbf/io/dbf_pgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "db/db_numtext.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_journal.h"
#include "dbf/io/dbf_str.h"

namespace dbf {

namespace {

// Whole-file lock ranges: virtual (clear of every unit lock byte) and real.
constexpr int64_t kVirtualAllStart = 1147483647;
// Start plus length is 2147483648, so the last byte covered is 2147483647.
constexpr int64_t kVirtualAllLength = 1000000001;
constexpr int64_t kRealAllLength = 2147483647;

bool IsCreateMode(PagedFileMode m) {
  return m == pfMemoryCreate || m == pfExclusiveCreate || m == pfReadWriteCreate;
}
bool IsMemoryMode(PagedFileMode m) {
  return m == pfMemoryCreate || m == pfMemoryOpen;
}
bool IsExclusiveMode(PagedFileMode m) {
  return m == pfExclusiveCreate || m == pfExclusiveOpen;
}
bool IsSharedMode(PagedFileMode m) {
  return m == pfReadWriteCreate || m == pfReadWriteOpen || m == pfReadOnly;
}

// fcntl open-file-description lock; returns 0 or the errno of the failure.
int SetLock(int fd, short type, int64_t offset, int64_t length) {
  // Zeroing matters beyond tidiness: open-file-description locks require l_pid to be 0.
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  for (;;) {
    // This command does not wait. A conflict comes back at once as an errno, and TakeLock does the
    // retrying. Two opens within one process conflict as well.
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// A file on disk reached by positional reads and writes. Owns the descriptor:
// closing it releases the locks taken through it, and only those.
class FileStream : public Stream {
 public:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Repeats until len bytes are read, so a count below len means the end of the file. An error
  // returns kStreamError with errno set, even when some bytes had arrived.
  int64_t ReadAt(int64_t pos, void* buf, int64_t len) override {
    int64_t done = 0;
    bool grew = false;  // the last zero-byte read met a file that had grown since
    while (done < len) {
      ssize_t n =
          ::pread(fd_, static_cast<char*>(buf) + done, size_t(len - done), off_t(pos + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kStreamError;
      if (n == 0) {
        // The end of the file, unless the file goes on past this position. Another
        // process may have extended it between the read and the size check: read
        // again once before calling the transfer failed.
        struct stat st;
        if (::fstat(fd_, &st) != 0) return kStreamError;
        if (int64_t(st.st_size) <= pos + done) break;
        if (grew) {
          errno = EIO;
          return kStreamError;
        }
        grew = true;
        continue;
      }
      // Any progress allows one more reread at a later zero-byte read.
      grew = false;
      done += n;
    }
    return done;
  }
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    int64_t done = 0;
    while (done < len) {
      ssize_t n = ::pwrite(fd_, static_cast<const char*>(buf) + done, size_t(len - done),
                           off_t(pos + done));
      if (n < 0 && errno == EINTR) continue;
      // A short count is how failure is reported. A zero-byte write does not set errno, which is
      // why callers clear it beforehand.
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  int64_t Size() override {
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : 0;
  }
  bool SetSize(int64_t size) override { return ::ftruncate(fd_, off_t(size)) == 0; }
  int Lock(short type, int64_t offset, int64_t length) override {
    return SetLock(fd_, type, offset, length);
  }
  int Sync() override {
    for (;;) {
      if (::fdatasync(fd_) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

 private:
  int fd_;
};

// A static inside a function exists from its first use on, whatever the order of static
// initialisation elsewhere.
PagedFile::StreamWrapper& WrapperSlot() {
  static PagedFile::StreamWrapper wrapper;
  return wrapper;
}

// POSIX allows either value for a lock held by somebody else.
bool IsConflict(int err) {
  return err == EACCES || err == EAGAIN;
}

}  // namespace

int64_t MemoryStream::ReadAt(int64_t pos, void* buf, int64_t len) {
  if (pos < 0 || len <= 0 || pos >= int64_t(data_.size())) return 0;
  int64_t n = std::min<int64_t>(len, int64_t(data_.size()) - pos);
  std::memcpy(buf, data_.data() + pos, size_t(n));
  return n;
}

int64_t MemoryStream::WriteAt(int64_t pos, const void* buf, int64_t len) {
  if (pos < 0 || len <= 0) return 0;
  // Writing past the end grows the buffer first, as pwrite grows a file.
  if (pos + len > int64_t(data_.size())) data_.resize(size_t(pos + len));
  std::memcpy(data_.data() + pos, buf, size_t(len));
  return len;
}

bool MemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  data_.resize(size_t(size));
  return true;
}

PagedFile::PagedFile() = default;

PagedFile::~PagedFile() {
  if (file_locked_) UnlockAllPages();
  Close();
}

// Like the other layout setters, drops the window and marks the count stale, since both depend on
// the old layout.
void PagedFile::SetHeaderOffset(int64_t offset) {
  DropReadAhead();
  header_offset_ = offset;
  recount_ = true;
}

// Also resets the page size to the record size, so a different page size has to be set after this
// call.
void PagedFile::SetRecordSize(int size) {
  record_size_ = size;
  SetPageSize(size);
}

void PagedFile::SetPageSize(int size) {
  DropReadAhead();
  page_size_ = size;
  pages_per_record_ = page_size_ > 0 ? record_size_ / page_size_ : 0;
  recount_ = true;
}

void PagedFile::SetHeaderSize(int size) {
  // A pending header change must go out before header_ is resized and cleared, or it would be
  // lost.
  FlushHeader();
  DropReadAhead();
  header_size_ = std::max(size, 0);
  header_.assign(size_t(header_size_), 0);
  recount_ = true;
  if (active_) ReadHeader();
}

void PagedFile::SetUnitsStartAfterHeader(bool after) {
  DropReadAhead();
  units_after_header_ = after;
  recount_ = true;
}

bool PagedFile::WasCreated() const {
  return IsCreateMode(mode_);
}

void PagedFile::Open() {
  if (active_) return;
  // Opening may change mode_ (auto-create, or memory without a buffer). The mode asked for is kept
  // here and put back by Close and by a failed open.
  user_mode_ = mode_;
  if (IsMemoryMode(mode_)) {
    if (!memory_) {
      mode_ = pfMemoryCreate;
      memory_ = std::make_shared<MemoryStream>();
    }
    // Create mode empties an existing buffer. Close does not release memory_, so a later
    // pfMemoryOpen finds the contents again.
    if (mode_ == pfMemoryCreate) memory_->SetSize(0);
    stream_ = memory_.get();
  } else {
    OpenStream();
    stream_ = file_stream_.get();
  }
  cached_size_ = stream_->Size();
  // Exclusive and memory modes have nobody to lock out, and a read-only open marked as unchanging
  // does without locks too.
  need_locks_ = IsSharedMode(mode_) && !(unchanging_ && mode_ == pfReadOnly);
  active_ = true;
  DropReadAhead();
  recount_ = true;
}

void PagedFile::OpenStream() {
  if (mode_ == pfNone) mode_ = pfReadOnly;
  struct stat st;
  if (::stat(file_name_.c_str(), &st) != 0) {
    if (auto_create_) {
      // A missing file turns an open mode into its creating counterpart; read-only becomes
      // read-write, as a new file has to be written.
      if (mode_ == pfExclusiveOpen) mode_ = pfExclusiveCreate;
      if (mode_ == pfReadWriteOpen || mode_ == pfReadOnly) mode_ = pfReadWriteCreate;
    }
    if (!IsCreateMode(mode_)) {
      mode_ = user_mode_;
      throw db::EDatabaseError(Format(str::kFileNotFound, file_name_.c_str()));
    }
  }
  int flags = mode_ == pfReadOnly ? O_RDONLY : O_RDWR;
  // O_TRUNC is left out on purpose: an existing file is emptied only after the share byte is
  // locked, so a create that meets a conflict does not wipe a file in use.
  if (IsCreateMode(mode_)) flags |= O_CREAT;
  int err = 0;
  std::unique_ptr<Stream> stream = OpenFileStream(file_name_, flags, &err);
  if (!stream) {
    mode_ = user_mode_;
    throw EFileOpenError(
        Format("Cannot open file \"%s\": %s", file_name_.c_str(), std::strerror(err)), err,
        file_name_);
  }
  // Share modes: writers announce themselves with a read lock on the share byte,
  // exclusive users hold a write lock on it.
  if (IsExclusiveMode(mode_)) {
    err = stream->Lock(F_WRLCK, kShareByte, 1);
  } else if (mode_ != pfReadOnly) {
    // Read locks coexist, so several writers can be open together, but each blocks the write lock
    // of an exclusive opener. A read-only open takes neither.
    err = stream->Lock(F_RDLCK, kShareByte, 1);
  }
  if (err != 0) {
    mode_ = user_mode_;
    if (IsConflict(err))
      throw EFileOpenError(
          Format("Cannot open file \"%s\": it is in use by another process", file_name_.c_str()),
          EBUSY, file_name_);
    throw EFileOpenError(
        Format(str::kLockFailed, "the share byte", file_name_.c_str(), std::strerror(err), err),
        err, file_name_);
  }
  if (IsCreateMode(mode_) && !stream->SetSize(0)) {
    err = errno;
    mode_ = user_mode_;
    throw EFileOpenError(
        Format("Cannot create file \"%s\": %s", file_name_.c_str(), std::strerror(err)), err,
        file_name_);
  }
  // Until here the local pointer owns the descriptor, so each throw above closes the file and
  // frees the share lock.
  file_stream_ = std::move(stream);
}

void PagedFile::CloseStream() {
  file_stream_.reset();  // closes the file, releasing this object's locks and only those
}

void PagedFile::SetStreamWrapper(StreamWrapper wrapper) {
  WrapperSlot() = std::move(wrapper);
}

std::unique_ptr<Stream> PagedFile::OpenFileStream(const std::string& name, int flags, int* err) {
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  std::unique_ptr<Stream> stream = std::make_unique<FileStream>(fd);
  // The journal opens its files through this function too, so a wrapper also sees journal writes
  // and replays.
  if (WrapperSlot()) stream = WrapperSlot()(std::move(stream), name);
  return stream;
}

// Tells whether a write may go ahead. On false the error is already noted, and the caller must
// skip the write.
bool PagedFile::Journaled(int64_t pos, int64_t len) {
  if (journal_ == nullptr || journal_->Live() == false) return true;
  if (journal_->BeforeWrite(*this, pos, len)) return true;
  NoteWriteError();  // the journal's own write failed: its errno stands
  return false;
}

void PagedFile::ReloadHeader() {
  // Must come first: ReadHeader flushes a modified header, which would put the stale copy over the
  // one about to be read.
  header_modified_ = false;
  DropReadAhead();
  FileSize();
  recount_ = true;
  ReadHeader();
}

bool PagedFile::Sync() {
  return !active_ || stream_->Sync() == 0;
}

int64_t PagedFile::ReadStream(int64_t pos, void* buf, int64_t len) {
  const int64_t n = stream_->ReadAt(pos, buf, len);
  if (n < 0) {
    // Copied first, because building the message may change errno.
    const int err = errno;
    throw EDbfError(Format(str::kReadError, file_name_.c_str(), std::strerror(err), err),
                    file_name_);
  }
  return n;
}

void PagedFile::Close() {
  if (!active_) return;
  // Needs active_ and stream_ still set, so it comes before the teardown.
  FlushHeader();
  CloseStream();
  stream_ = nullptr;
  mode_ = user_mode_;
  active_ = false;
  need_locks_ = false;
  // Closing the descriptor released the lock, so only the flag is left to clear.
  file_locked_ = false;
  recount_ = true;
  last_end_ = -1;
}

void PagedFile::ReadHeader() {
  // A pending change is written out before the read replaces the buffer.
  FlushHeader();
  if (header_.empty()) return;
  int64_t n = 0;
  if (active_) {
    int64_t available = std::max<int64_t>(0, stream_->Size() - header_offset_);
    n = ReadStream(header_offset_, header_.data(), std::min<int64_t>(header_size_, available));
  }
  // Whatever the file does not supply is zeroed: a 512-byte header in a 300-byte file gets 300
  // bytes read and 212 zeros. With no file open it is all zeros.
  std::fill(header_.begin() + n, header_.end(), 0);
}

void PagedFile::WriteHeader() {
  header_modified_ = true;
  // In shared use the header goes out at once, so that others can see it. Otherwise it waits for
  // FlushHeader, which runs on Close, ReadHeader and SetHeaderSize.
  if (need_locks_) WriteHeaderNow();
}

void PagedFile::FlushHeader() {
  if (header_modified_ && active_) WriteHeaderNow();
}

void PagedFile::WriteHeaderNow() {
  header_modified_ = false;
  DropReadAhead();
  if (!active_ || header_.empty()) return;
  if (!Journaled(header_offset_, header_size_)) return;
  // A short write without an error leaves errno alone, and an old value would then be recorded as
  // the cause.
  errno = 0;
  int64_t n = stream_->WriteAt(header_offset_, header_.data(), header_size_);
  if (n < header_size_) NoteWriteError();
  cached_size_ = std::max(cached_size_, header_offset_ + n);
  recount_ = true;
}

void PagedFile::NoteWriteError() {
  // Keeps the errno of the first failure, since later ones are often its consequences.
  if (!write_error_) write_errno_ = errno;
  write_error_ = true;
}

void PagedFile::SetReadAhead(int bytes) {
  // Called before the old buffer is freed, as callers may hold pointers into it from a peek.
  if (window_release_) window_release_();
  ahead_.length = size_t(std::max(bytes, 0));
  ahead_.bytes.reset(ahead_.length > 0 ? new uint8_t[ahead_.length] : nullptr);
  ahead_len_ = 0;
}

int PagedFile::ReadRecordAheadRefill(int64_t n, void* buf) {
  // A window that cannot hold two records saves no reads: with 300-byte records, 512 bytes is
  // below 600, so the record is read directly.
  if (!active_ || record_size_ <= 0 || int64_t(ahead_.size()) < 2 * int64_t(record_size_))
    return ReadRecord(n, buf);
  return int(ReadBlockAhead(buf, record_size_, UnitPosition(n)));
}

// Refills the window from pos and returns a pointer into it, valid until the window changes. A
// positive span limits the read: with len 100 and a 4096-byte window, span 50 reads 100 bytes,
// span 1000 reads 1000, and 0 reads 4096.
const uint8_t* PagedFile::PeekAheadRefill(int64_t pos, int64_t len, int64_t* got, int64_t span) {
  *got = 0;
  const int64_t window = int64_t(ahead_.size());
  if (!active_ || len <= 0 || len > window) return nullptr;
  if (window_release_) window_release_();
  ahead_pos_ = pos;
  // If ReadStream throws, the window is left empty rather than pairing the new position with the
  // old length.
  ahead_len_ = 0;
  ahead_len_ = ReadStream(pos, ahead_.data(), span > 0 ? std::clamp(span, len, window) : window);
  *got = std::clamp<int64_t>(ahead_len_, 0, len);
  return ahead_.data();
}

int64_t PagedFile::ReadBlockAheadRefill(void* buf, int64_t len, int64_t pos, int64_t span) {
  if (!active_ || len <= 0) return 0;
  // A block larger than the window goes straight to the caller's buffer and leaves the window as
  // it is.
  if (len > int64_t(ahead_.size())) return ReadBlock(buf, len, pos);
  int64_t got = 0;
  const uint8_t* bytes = PeekAheadRefill(pos, len, &got, span);
  if (got > 0) std::memcpy(buf, bytes, size_t(got));
  return got;
}

int PagedFile::ReadRecord(int64_t n, void* buf) {
  if (!active_ || record_size_ <= 0) return 0;
  // Advisory locks never make a read transfer nothing on this platform, so a
  // zero-byte read is the end of the file.
  const int64_t pos = UnitPosition(n);
  // Unless the open counts as unchanging, each record is read from the file, since another process
  // may have rewritten it.
  if (!UnchangingOpen()) return int(ReadStream(pos, buf, record_size_));
  // Reads that run forward go through the window, limited to kNearSpan; a jump elsewhere transfers
  // just one record.
  const int64_t got = InWindow(pos, record_size_) || NearAfter(pos, last_end_)
                          ? ReadBlockAhead(buf, record_size_, pos, kNearSpan)
                          : ReadStream(pos, buf, record_size_);
  last_end_ = pos + got;
  return int(got);
}

void PagedFile::WriteRecord(int64_t n, const void* buf) {
  if (!active_ || record_size_ <= 0) return;
  // Otherwise a later read could be served the old bytes from the window.
  DropReadAhead();
  int64_t pos = UnitPosition(n);
  if (!Journaled(pos, record_size_)) return;
  errno = 0;
  int64_t written = stream_->WriteAt(pos, buf, record_size_);
  // A partial unit is as bad as none: the caller must learn that the unit is not there.
  if (written < record_size_) NoteWriteError();
  // The size is extended by what was really written, which saves asking the system.
  if (pos + written > cached_size_) {
    cached_size_ = pos + written;
    recount_ = true;
  }
}

int64_t PagedFile::ReadBlock(void* buf, int64_t len, int64_t pos) {
  if (!active_ || len <= 0) return 0;
  return ReadStream(pos, buf, len);
}

void PagedFile::WriteBlock(const void* buf, int64_t len, int64_t pos) {
  if (!active_ || len <= 0) return;
  DropReadAhead();
  if (!Journaled(pos, len)) return;
  errno = 0;
  int64_t written = stream_->WriteAt(pos, buf, len);
  if (written < len) NoteWriteError();
  if (pos + written > cached_size_) {
    cached_size_ = pos + written;
    recount_ = true;
  }
}

int64_t PagedFile::FileSize() {
  if (active_) {
    int64_t size = stream_->Size();
    if (size != cached_size_) recount_ = true;
    cached_size_ = size;
  }
  return cached_size_;
}

int64_t PagedFile::RecordCount() {
  // In shared use another process may have appended, so the size is asked for each time.
  if (need_locks_) FileSize();
  if (recount_) {
    if (page_size_ <= 0 || !active_) {
      record_count_ = 0;
    } else {
      // A partial unit at the end is not counted: 1015 bytes with a 100-byte header at offset 0
      // and 30-byte pages give 915 / 30 = 30. A file shorter than its header would go negative,
      // hence the lower bound of 0.
      int64_t bytes =
          units_after_header_ ? cached_size_ - header_size_ - header_offset_ : cached_size_;
      record_count_ = std::max<int64_t>(0, bytes / page_size_);
    }
    recount_ = false;
  }
  return record_count_;
}

void PagedFile::SetRecordCount(int64_t count) {
  if (!active_ || count < 0) return;
  DropReadAhead();
  int64_t len = count * page_size_ + (units_after_header_ ? header_size_ + header_offset_ : 0);
  const int64_t size = stream_->Size();
  // Hands the journal the stretch between the old and new ends. Cutting 1000 bytes to 400 offers
  // 400 to 1000 for saving; growing starts at the old end, where no old bytes exist.
  if (!Journaled(std::min(len, size), std::max(len, size) - std::min(len, size))) return;
  errno = 0;
  if (!stream_->SetSize(len)) NoteWriteError();
  // Asked for again rather than assumed, as the resize may have failed.
  cached_size_ = stream_->Size();
  recount_ = true;
}

// Units count from 1, and 0, the header, is reported present: with 10 records 10 is there and 11
// is not.
bool PagedFile::IsRecordPresent(int64_t n) {
  if (n < 0) return false;
  if (n > record_count_ || recount_) RecordCount();
  // Without locks RecordCount trusts the cached size, so the file is asked once more before a unit
  // is declared absent.
  if (n > record_count_ && !need_locks_) {
    FileSize();
    RecordCount();
  }
  return n <= record_count_;
}

bool PagedFile::LockSection(int64_t offset, int64_t length, bool wait, const std::string& what) {
  // Returns true without locking when no lock is needed, or when the whole-file lock already
  // covers the section.
  if (!need_locks_ || file_locked_ || !file_stream_) return true;
  // A descriptor opened read-only can only carry read locks.
  return TakeLock(mode_ == pfReadOnly ? F_RDLCK : F_WRLCK, offset, length, wait, what);
}

bool PagedFile::LockJournal(bool wait) {
  // Unlike LockSection this ignores need_locks_ and file_locked_, so an exclusive user takes the
  // journal byte as well.
  if (!file_stream_) return true;
  return TakeLock(mode_ == pfReadOnly ? F_RDLCK : F_WRLCK, kJournalByte, 1, wait, "the journal");
}

void PagedFile::UnlockJournal() {
  if (file_stream_) file_stream_->Lock(F_UNLCK, kJournalByte, 1);
}

// Polls every millisecond until the deadline. True means locked and false means a conflict without
// wait; a timeout or any other error raises. At least one attempt is made, even with a timeout of
// 0.
bool PagedFile::TakeLock(short type, int64_t offset, int64_t length, bool wait,
                         const std::string& what) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_timeout_ms_);
  for (;;) {
    const int err = file_stream_->Lock(type, offset, length);
    if (err == 0) return true;
    if (!IsConflict(err))
      throw EDbfError(
          Format(str::kLockFailed, what.c_str(), file_name_.c_str(), std::strerror(err), err),
          file_name_);
    if (!wait) return false;
    if (std::chrono::steady_clock::now() >= deadline)
      throw EDbfError(Format(str::kLockTimeout, lock_timeout_ms_, what.c_str(), file_name_.c_str()),
                      file_name_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PagedFile::UnlockSection(int64_t offset, int64_t length) {
  if (!need_locks_ || file_locked_ || !file_stream_) return;
  file_stream_->Lock(F_UNLCK, offset, length);
}

std::string PagedFile::UnitName(int64_t n) {
  return n == 0 ? std::string("the header") : "unit " + db::IntText(n);
}

// Virtual locks use one byte per unit, counted down from kMaxLockOffset: unit 5 locks
// kMaxLockOffset - 5. Otherwise the unit's own bytes are locked. UnlockPage must work out the same
// range.
bool PagedFile::LockPage(int64_t n, bool wait) {
  if (virtual_locks_) return LockSection(kMaxLockOffset - n, 1, wait, UnitName(n));
  return LockSection(n == 0 ? 0 : UnitPosition(n), record_size_, wait, UnitName(n));
}

void PagedFile::UnlockPage(int64_t n) {
  if (virtual_locks_) {
    UnlockSection(kMaxLockOffset - n, 1);
  } else {
    UnlockSection(n == 0 ? 0 : UnitPosition(n), record_size_);
  }
}

bool PagedFile::LockAllPages(bool wait) {
  if (file_locked_) return true;
  bool ok = virtual_locks_
                ? LockSection(kVirtualAllStart, kVirtualAllLength, wait, "the whole file")
                : LockSection(0, kRealAllLength, wait, "the whole file");
  // LockSection also succeeds without locking, so the flag is set only when a lock was really
  // taken.
  if (ok && need_locks_) file_locked_ = true;
  return ok;
}

void PagedFile::UnlockAllPages() {
  if (!file_locked_) return;
  // Cleared first, because UnlockSection does nothing while it is set. Unlocking the range also
  // drops unit locks inside it that were taken earlier through this descriptor.
  file_locked_ = false;
  if (virtual_locks_) {
    UnlockSection(kVirtualAllStart, kVirtualAllLength);
  } else {
    UnlockSection(0, kRealAllLength);
  }
}

void PagedFile::TryExclusive() {
  if (!active_ || !need_locks_ || temp_mode_ != pfNone) return;
  // A create mode is remembered as pfReadWriteOpen, so that going back to shared use does not
  // empty the file.
  temp_mode_ = mode_ == pfReadOnly ? pfReadOnly : pfReadWriteOpen;
  // Gives up all locks held so far; they are not taken again after the reopening.
  Close();
  mode_ = pfExclusiveOpen;
  try {
    Open();
  } catch (const EFileOpenError&) {
    // The file is in use or cannot be opened exclusively, so it is reopened in the remembered
    // mode.
    EndExclusive();
  }
}

void PagedFile::EndExclusive() {
  if (temp_mode_ == pfNone) return;
  // Close puts user_mode_ back into mode_, so the remembered mode has to be assigned after it.
  // After a failed exclusive open it does nothing.
  Close();
  mode_ = temp_mode_;
  temp_mode_ = pfNone;
  Open();
}

}  // namespace dbf
