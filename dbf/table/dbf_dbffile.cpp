#include "dbf/table/dbf_dbffile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "db/db_util.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_fileswitch.h"
#include "dbf/io/dbf_str.h"
#include "dbf/table/dbf_lang.h"
#include "dbf/table/dbf_memo.h"

namespace dbf {

namespace {

constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEofMarker = 0x1A;
const char kLockFieldName[] = "_DBASELOCK";
const char kNullFlagsName[] = "_NULLFLAGS";

// The machine hardware name, at most 64 characters, read once.
const std::string& StationName() {
  static const std::string name = [] {
    struct utsname u;
    if (::uname(&u) != 0) return std::string();
    return std::string(u.machine).substr(0, 64);
  }();
  return name;
}

bool IsMemoryMode(PagedFileMode m) {
  return m == pfMemoryCreate || m == pfMemoryOpen;
}

// Text of at most `max` bytes, up to the first zero byte.
std::string ZeroTerminated(const uint8_t* p, int max) {
  int n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), size_t(n));
}

}  // namespace

XBaseVersion RecogniseVersion(const uint8_t* header32) {
  const uint8_t b = header32[0];
  if (b == 0x30 || b == 0x31 || b == 0x32) return xVisualFoxPro;
  if (b == 0xF5 || b == 0xFB) return xFoxPro;
  switch (b & 7) {
    case 2:
    case 5:
      return xFoxPro;
    case 3:
      return b == 0x03 || b == 0x8B || header32[29] != 0 ? xBaseIV : xBaseIII;
    case 4:
      return xBaseVII;
    default:
      throw EDbfError(str::kInvalidDbfFile);
  }
}

std::string ChangeFileExt(const std::string& file_name, const std::string& ext) {
  const size_t slash = file_name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = file_name.rfind('.');
  const std::string stem =
      dot != std::string::npos && dot >= base ? file_name.substr(0, dot) : file_name;
  // Only the file-name part decides the case: the directory's letters must not
  // send us looking for "NAME.dbt" beside "NAME.DBF".
  const std::string name = file_name.substr(base);
  const bool upper = !name.empty() && name == UpperFieldName(name);
  return stem + (upper ? UpperFieldName(ext) : ext);
}

// Records are read ahead in windows of this size while a table is scanned: a
// window that stays in the CPU's cache (64 KiB to 256 KiB scan alike, 128 KiB
// a little ahead; 1 MiB is several times slower).
constexpr int kReadAheadBytes = 128 * 1024;

DbfFile::DbfFile() {
  SetReadAhead(kReadAheadBytes);
}

DbfFile::~DbfFile() {
  Close();
}

void DbfFile::SetDbfVersion(XBaseVersion version) {
  version_ = version;
  fields_.SetVersion(version);
}

void DbfFile::SetRecordSize(int size) {
  PagedFile::SetRecordSize(size);
  prev_buffer_.assign(size_t(std::max(size, 0)), ' ');
}

void DbfFile::Open() {
  if (Active()) return;
  // A pack or reindex stopped half-way is finished or undone first.
  if (!switching_ && !IsMemoryMode(Mode())) FinishInterruptedSwitch(FileName());
  PagedFile::Open();
  if (switching_) return;
  const bool memory = IsMemoryMode(Mode());
  change_depth_ = 0;
  transaction_ = false;
  broken_ = false;
  if (!memory && Mode() != pfReadOnly) {
    journal_ = std::make_unique<Journal>(JournalFileName());
    journal_->SetDurable(durable_);
  }
  if (WasCreated()) {
    // A journal left by an older table of that name belongs to other files.
    if (!memory) ::unlink(JournalFileName().c_str());
  } else {
    try {
      if (!memory && Journal::IsHot(JournalFileName())) RecoverHotJournal(true);
      ReadTable();
    } catch (EDbfError& e) {
      // The header and descriptor checks see bytes only.
      e.SetFileNameIfUnset(FileName());
      Close();
      throw;
    } catch (...) {
      Close();
      throw;
    }
  }
}

void DbfFile::Close() {
  if (!switching_ && Active()) {
    if (change_depth_ > 0) RollBackOutermost();
    // The last writer removes the empty journal; one that another process
    // is writing is never removed.
    if (journal_) {
      try {
        if (LockJournal(false)) {
          Journal::RemoveIfEmpty(JournalFileName());
          UnlockJournal();
        }
      } catch (const EDbfError&) {
        // The journal stays; the next change or open finds it empty.
      }
    }
    journal_.reset();
  }
  if (!switching_) {
    indexes_.clear();
    production_ = nullptr;
  }
  if (!switching_ && memo_) {
    memo_->Close();
    memo_.reset();
  }
  PagedFile::Close();
}

void DbfFile::CloseReportingErrors() {
  if (change_depth_ > 0) RollBackOutermost();
  bool index_failed = false;
  for (const auto& index : indexes_) {
    index->Flush();
    index_failed = index_failed || index->WriteError();
  }
  FlushHeader();
  const bool table_failed = WriteError();
  const int table_errno = WriteErrno();
  Close();
  if (index_failed) throw EDbfWriteError(str::kWriteIndexError, ProductionIndexFileName());
  if (table_failed) throw EDbfWriteError(str::kWriteError, FileName(), table_errno);
}

void DbfFile::TryExclusive() {
  switching_ = true;
  PagedFile::TryExclusive();
  switching_ = false;
  if (memo_ && Mode() == pfExclusiveOpen) memo_->TryExclusive();
  if (Mode() == pfExclusiveOpen)
    for (const auto& index : indexes_) index->TryExclusive();
}

void DbfFile::EndExclusive() {
  switching_ = true;
  PagedFile::EndExclusive();
  switching_ = false;
  if (memo_) memo_->EndExclusive();
  for (const auto& index : indexes_) {
    index->Flush();
    index->EndExclusive();
  }
}

void DbfFile::ReadTable() {
  // 1. The 32-byte head tells the variant and the real header length.
  SetHeaderSize(32);
  SetDbfVersion(RecogniseVersion(Header()));
  const int header_length = GetLE16(Header() + 8);
  const int record_length = GetLE16(Header() + 10);
  fields_.Clear();
  lock_field_ = -1;
  lock_user_len_ = 0;
  has_autoinc_ = false;
  // 2. An empty table.
  if (header_length == 0 || record_length == 0) {
    SetHeaderSize(0);
    SetRecordSize(0);
    default_record_.clear();
    return;
  }
  // The main header and the terminator must fit.
  if (header_length < MainHeaderSize() + 1) throw EDbfError(str::kInvalidDbfFile);
  SetHeaderSize(header_length);
  SetRecordSize(record_length);
  // While a change is live its writer holds the journal lock; held here too,
  // the file's length and the index's stamp read below are those of a
  // committed state, never an append half made by another process.
  struct JournalHold {
    DbfFile* file = nullptr;
    ~JournalHold() {
      if (file) file->UnlockJournal();
    }
  } journal_hold;
  if (NeedLocks() && !IsMemoryMode(Mode())) {
    LockJournal(true);
    journal_hold.file = this;
    FileSize();
    InvalidateCount();
  }
  // What the header on disk must change: nothing is written for a read-only
  // open, and nothing unless a change is due.
  const int64_t count = RecordCount();
  if (count > kMaxRecordCount)
    throw EDbfError(Format(str::kTooManyRecords, static_cast<long long>(count)));
  const bool writable = Mode() != pfReadOnly;
  // A last record cut short: its bytes are kept beside the table, and the
  // tags, which may hold its key, are rebuilt from the whole records.
  const bool cut = !IsMemoryMode(Mode()) && SaveCutRecord(count);
  bool rewrite = writable && (cut || count != int64_t(GetLE32(Header() + 4)));
  DetermineCodePage();
  ReadFieldDefs();
  if (version_ == xVisualFoxPro && back_link_pos_ < header_length)
    back_link_ =
        ZeroTerminated(Header() + back_link_pos_,
                       int(std::min<int64_t>(kBackLinkSize, header_length - back_link_pos_)));
  // Memo file; dBASE tables mark its presence in the version byte.
  const bool has_memo =
      std::any_of(fields_.begin(), fields_.end(), [](const DbfFieldDef& f) { return f.IsBlob(); });
  if (has_memo) OpenMemo(false, 0, Header()[0]);
  const bool dbase = !IsFoxPro(version_);
  const auto memo_bit = [has_memo](uint8_t b) {
    return has_memo ? uint8_t(b | 0x80) : uint8_t(b & 0x7F);
  };
  if (dbase && writable && memo_bit(Header()[0]) != Header()[0]) rewrite = true;
  // Production index: opened into the index list after the header is settled.
  bool drop_index_flag = false;
  if (dbase && Header()[28] != 0 && !IsMemoryMode(Mode()) &&
      !FileExists(ProductionIndexFileName()) && writable)
    drop_index_flag = !on_index_missing_ || on_index_missing_();
  if (drop_index_flag) rewrite = true;
  if (rewrite)
    UpdateHeader([&](uint8_t* h) {
      if (dbase) h[0] = memo_bit(h[0]);
      if (drop_index_flag) h[28] = 0;
    });
  BuildDefaultRecord();
  if (dbase && Header()[28] != 0 && !IsMemoryMode(Mode()) &&
      FileExists(ProductionIndexFileName())) {
    OpenProductionIndex(false);
    CheckProductionIndex(cut);
  }
}

bool DbfFile::SaveCutRecord(int64_t count) {
  const int64_t whole = int64_t(HeaderSize()) + count * int64_t(RecordSize());
  const int64_t extra = FileSize() - whole;
  if (extra <= 0) return false;
  std::vector<uint8_t> bytes(static_cast<size_t>(extra));
  if (ReadBlock(bytes.data(), extra, whole) < extra) return false;
  // The end-of-file marker alone is no record.
  if (extra == 1 && bytes[0] == kEofMarker) return false;
  if (extra > 1 && bytes.back() == kEofMarker && extra - 1 < RecordSize()) bytes.pop_back();
  if (Mode() == pfReadOnly) return true;
  std::string path;
  int fd = -1;
  for (int n = 1; fd < 0 && n < 1000; ++n) {
    path = FileName() + ".cut-" + std::to_string(n);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0)
    throw EDbfError(Format("Cannot create file \"%s\": %s", path.c_str(), std::strerror(errno)));
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) throw EDbfWriteError(str::kWriteError);
  SyncDirectoryQuietly(path);
  SetRecordCount(count);
  Report(Format(str::kCutRecord, FileName().c_str(), static_cast<long long>(bytes.size()),
                path.c_str()));
  return true;
}

void DbfFile::CheckProductionIndex(bool must_rebuild) {
  if (production_ == nullptr) return;
  MaintainedIndex& index = *indexes_.front();
  if (!must_rebuild && index.StampState(RecordCount(), FileSize()) != 0) return;
  const std::string name = ProductionIndexFileName();
  if (!journal_) {
    CloseIndexFile(production_);
    Report(Format(str::kIndexStale, name.c_str()));
    return;
  }
  RunChange([&] { index.RebuildTags(*this); });
  Report(Format(str::kIndexRebuilt, name.c_str()));
}

bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && ::stat(name.c_str(), &st) == 0;
}

bool HasFileExtension(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

std::string DbfFile::IndexPath(const std::string& name) const {
  if (!HasFileExtension(name) || (!name.empty() && name[0] == '/')) return name;
  const size_t slash = FileName().find_last_of('/');
  return (slash == std::string::npos ? std::string() : FileName().substr(0, slash + 1)) + name;
}

void DbfFile::DetermineCodePage() {
  if (version_ == xBaseVII) {
    const std::string name = ZeroTerminated(Header() + 32, 32);
    file_code_page_ = CodePageFromLevel7Name(name);
    language_id_ = LangIdFromLevel7Name(name);
  } else {
    language_id_ = Header()[29];
    file_code_page_ = CodePageFromLangId(language_id_);
  }
  const TranslationChoice choice = ChooseTranslation(file_code_page_, on_language_warning_);
  use_code_page_ = choice.code_page;
  translation_ = choice.mode;
}

void DbfFile::ReadFieldDefs() {
  const int main = MainHeaderSize();
  const int desc = DescriptorSize();
  const int header_length = HeaderSize();
  const uint8_t* h = Header();
  const int area = header_length - main - (version_ == xVisualFoxPro ? kBackLinkSize : 0);
  const int expected = area > 0 ? area / desc : 0;
  int offset = 1;
  int null_bits = 0;
  int read = 0;
  while (read < expected) {
    const uint8_t* d = h + main + read * desc;
    if (d[0] == kTerminator) break;
    DbfFieldDef& f = fields_.Add();
    uint8_t letter, length, decimals;
    if (version_ == xBaseVII) {
      f.SetFieldName(UpperFieldName(ZeroTerminated(d, 32)));
      letter = d[32];
      length = d[33];
      decimals = d[34];
      f.SetAutoIncNext(GetLE32(d + 42));
    } else {
      f.SetFieldName(UpperFieldName(ZeroTerminated(d, 11)));
      letter = d[11];
      length = d[16];
      decimals = d[17];
    }
    f.SetNativeType(char(letter));
    // FoxPro and Clipper keep a C length's high byte in the decimals byte
    // whatever the version byte says; dBASE programs write 0 there.
    if (f.NativeType() == 'C') {
      f.SetStoredTextSize(decimals * 256 + length);
    } else {
      f.SetSize(length);
      f.SetPrecision(decimals);
    }
    if (version_ == xVisualFoxPro) {
      const uint8_t flags = d[18];
      if ((flags & 0x0C) == 0x0C) {
        f.SetAutoIncNext(GetLE32(d + 19));
        f.SetAutoIncStep(d[23] != 0 ? d[23] : 1);
      }
      f.SetIsSystemField(flags & 1);
      f.SetNullable(flags & 2);
      const char t = f.NativeType();
      if ((t == 'V' || t == 'Q') && f.FieldName() != kNullFlagsName)
        f.SetVarLengthPosition(null_bits++);
      if (flags & 2) f.SetNullPosition(null_bits++);
    }
    if (f.FieldName().empty() || f.FieldType() == db::ftUnknown)
      throw EDbfError(str::kInvalidFieldDef);
    f.SetOffset(offset);
    offset += f.Size();
    NoteSpecialField(read);
    ++read;
    if (main + read * desc < header_length && h[main + read * desc] == kTerminator) break;
  }
  if (read == 0 || read > kMaxFieldCount) throw EDbfError(Format(str::kInvalidFieldCount, read));
  // Fields that do not fit the record would be read beyond it.
  if (offset > RecordSize()) throw EDbfError(str::kInvalidFieldDef);
  const int after_terminator = main + read * desc + 1;
  back_link_pos_ = after_terminator;
  if (version_ == xBaseVII && after_terminator + 16 < header_length)
    ReadFieldProperties(after_terminator);
}

void DbfFile::ReadFieldProperties(int start) {
  const int header_length = HeaderSize();
  const uint8_t* area = Header() + start;
  const int area_length = header_length - start;
  const int count = GetLE16(area);
  const int first = GetLE16(area + 2);
  for (int i = 0; i < count; ++i) {
    const int pos = first + i * 15;
    if (pos < 0 || pos + 15 > area_length) break;
    const uint8_t* p = area + pos;
    const int field = GetLE16(p + 2);
    if (field == 0 || field > fields_.Count()) continue;
    DbfFieldDef& f = fields_[field - 1];
    const int kind = p[4];
    const int data_offset = GetLE16(p + 11);
    const int data_length = std::min<int>(GetLE16(p + 13), f.Size());
    if (kind == 1) {
      f.SetRequired(true);
      continue;
    }
    if (kind < 2 || kind > 4 || data_offset + data_length > area_length) continue;
    const std::string data(reinterpret_cast<const char*>(area + data_offset), size_t(data_length));
    if (kind == 2) f.SetMin(data);
    if (kind == 3) f.SetMax(data);
    if (kind == 4) f.SetDefault(data);
  }
}

void DbfFile::NoteSpecialField(int index) {
  const DbfFieldDef& f = fields_[index];
  if (f.NativeType() == '+' || (f.NativeType() == 'I' && f.AutoIncStep() > 0)) has_autoinc_ = true;
  if (f.FieldName() == kLockFieldName && f.Size() >= 8) {
    lock_field_ = index;
    lock_user_len_ = f.Size() - 8;
  }
  if (version_ == xVisualFoxPro && f.FieldName() == kNullFlagsName)
    fields_.SetNullFlagsIndex(index);
}

// The memo flavour follows the memo file rather than the variant: version byte
// 0x83 announces dBASE III memos (terminated by 1A 1A) even when a language
// byte makes the table dBASE IV; 0x8B and later announce dBASE IV blocks
// (FF FF 08 00 and a length). A table whose version byte does not announce
// its memo file leaves the choice to the memo header's dBASE III mark.
void DbfFile::OpenMemo(bool create, int block_size, uint8_t version_byte) {
  if (memo_) return;
  const std::string name = MemoFileName();
  const bool memory = IsMemoryMode(Mode());
  const bool exists = memory ? memo_stream_ != nullptr || create : create || FileExists(name);
  XBaseVersion flavour = version_;
  if (!create && !IsFoxPro(version_) && version_byte == 0x83) flavour = xBaseIII;
  // A read-only open creates nothing: a missing memo file reads as empty memos.
  const bool read_only = Mode() == pfReadOnly;
  memo_ = !exists && read_only ? std::make_unique<NullMemoFile>() : NewMemoFile(flavour, exists);
  memo_->SetFlavourFromHeader(!create && !IsFoxPro(version_) && (version_byte & 0x80) == 0);
  memo_->SetFileName(name);
  memo_->SetMode(Mode());
  memo_->SetUnchanging(Unchanging());
  memo_->SetAutoCreate(!read_only);
  memo_->SetRequestedBlockSize(create ? block_size : 0);
  if (memory) memo_->SetStream(memo_stream_);
  try {
    memo_->Open();
  } catch (EDbfError& e) {
    e.SetFileNameIfUnset(name);
    throw;
  }
  if (memory) memo_stream_ = memo_->GetMemoryStream();
}

void DbfFile::BuildDefaultRecord() {
  default_record_.assign(size_t(RecordSize()), ' ');
  fields_.InitRecord(default_record_.data(), RecordSize());
}

void DbfFile::InitRecord(uint8_t* record) const {
  // An empty table (header or record length 0) has no image to copy.
  if (!default_record_.empty()) std::memcpy(record, default_record_.data(), default_record_.size());
}

std::string DbfFile::MemoFileName() const {
  return ChangeFileExt(FileName(), MemoFileExtension(version_));
}

std::string DbfFile::ProductionIndexFileName() const {
  return ChangeFileExt(FileName(), ".mdx");
}

DbfFieldDef* DbfFile::GetFieldDefByName(const std::string& name) {
  const int i = fields_.IndexOf(name);
  return i < 0 ? nullptr : &fields_[i];
}

// --- Header writes ----------------------------------------------------------

void DbfFile::LockHeader() {
  if (header_lock_depth_ == 0) LockPage(0, true);
  ++header_lock_depth_;
}

void DbfFile::UnlockHeader() {
  assert(header_lock_depth_ > 0);
  if (--header_lock_depth_ == 0) UnlockPage(0);
}

// Holds the table header lock for a scope.
class DbfFile::HeaderLock {
 public:
  explicit HeaderLock(DbfFile& file) : file_(file) { file_.LockHeader(); }
  ~HeaderLock() { file_.UnlockHeader(); }
  HeaderLock(const HeaderLock&) = delete;
  HeaderLock& operator=(const HeaderLock&) = delete;

 private:
  DbfFile& file_;
};

namespace {

// Holds a record lock for a scope unless released.
class RecordLockScope {
 public:
  RecordLockScope(PagedFile& file, int64_t rec_no) : file_(file), rec_no_(rec_no) {}
  ~RecordLockScope() {
    if (held_) file_.UnlockPage(rec_no_);
  }
  RecordLockScope(const RecordLockScope&) = delete;
  RecordLockScope& operator=(const RecordLockScope&) = delete;
  void Keep() { held_ = false; }

 private:
  PagedFile& file_;
  int64_t rec_no_;
  bool held_ = true;
};

}  // namespace

void DbfFile::WriteHeader() {
  if (HeaderSize() == 0) return;
  HeaderLock header_lock(*this);
  CommitHeader();
}

void DbfFile::UpdateHeader(const std::function<void(uint8_t*)>& change) {
  if (HeaderSize() == 0) return;
  HeaderLock header_lock(*this);
  if (NeedLocks()) ReadHeader();
  change(Header());
  CommitHeader();
}

void DbfFile::CommitHeader() {
  FileSize();
  const int64_t count = RecordCount();
  PutLE32(Header() + 4, uint32_t(count));
  const time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  Header()[1] = uint8_t(t.tm_year);
  Header()[2] = uint8_t(t.tm_mon + 1);
  Header()[3] = uint8_t(t.tm_mday);
  WriteBlock(&kEofMarker, 1, int64_t(HeaderSize()) + count * int64_t(RecordSize()));
  WriteHeaderNow();
}

void DbfFile::SetTableFlags(uint8_t flags) {
  if (HeaderSize() <= 28) return;
  UpdateHeader([flags](uint8_t* h) { h[28] = flags; });
}

// --- Auto-increment and lock-field values -----------------------------------

int DbfFile::AutoIncCounterPos(int field) const {
  const DbfFieldDef& f = fields_[field];
  int pos;
  if (version_ == xBaseVII && f.NativeType() == '+')
    pos = MainHeaderSize() + DescriptorSize() * field + 42;
  else if (version_ == xVisualFoxPro && f.NativeType() == 'I' && f.AutoIncStep() > 0)
    pos = MainHeaderSize() + DescriptorSize() * field + 19;
  else
    return -1;
  return pos + 4 <= HeaderSize() ? pos : -1;
}

void DbfFile::LoadAutoIncCounters() {
  for (int i = 0; i < fields_.Count(); ++i) {
    const int pos = AutoIncCounterPos(i);
    if (pos >= 0) fields_[i].SetAutoIncNext(GetLE32(Header() + pos));
  }
}

// The header lock is held and the header re-read: the counters are current.
void DbfFile::AssignAutoInc(uint8_t* record) {
  LoadAutoIncCounters();
  for (int i = 0; i < fields_.Count(); ++i) {
    const int pos = AutoIncCounterPos(i);
    if (pos < 0) continue;
    DbfFieldDef& f = fields_[i];
    const FieldValue value = int64_t(int32_t(f.AutoIncNext()));
    SetFieldData(f, db::ftAutoInc, &value, record);
    f.SetAutoIncNext(f.AutoIncNext() + uint32_t(f.NativeType() == '+' ? 1 : f.AutoIncStep()));
    PutLE32(Header() + pos, f.AutoIncNext());
  }
}

void DbfFile::StampLockField(uint8_t* record) const {
  if (lock_field_ < 0) return;
  const DbfFieldDef& def = fields_[lock_field_];
  uint8_t* p = record + def.Offset();
  PutLE16(p, uint16_t(GetLE16(p) + 1));
  const time_t now = ::time(nullptr);
  struct tm t;
  ::localtime_r(&now, &t);
  p[2] = uint8_t(t.tm_hour);
  p[3] = uint8_t(t.tm_min);
  p[4] = uint8_t(t.tm_sec);
  p[5] = uint8_t(t.tm_year);
  p[6] = uint8_t(t.tm_mon + 1);
  p[7] = uint8_t(t.tm_mday);
  std::memset(p + 8, ' ', size_t(def.Size() - 8));
  const std::string& station = StationName();
  const size_t len = std::min<size_t>(station.size(), size_t(lock_user_len_));
  std::memcpy(p + 8, station.data(), len);
}

// --- Record changes -----------------------------------------------------------

int64_t DbfFile::AppendRecord(uint8_t* record) {
  if (HeaderSize() == 0 || RecordSize() == 0) throw EDbfError(str::kInvalidDbfFile);
  return RunChange([&] {
    ResetError();
    HeaderLock header_lock(*this);
    // One state, read under the header lock: the header as on disk and the
    // count from the file length, which also covers a record that a process
    // stopped before it could count it.
    if (NeedLocks()) ReadHeader();
    FileSize();
    const int64_t n = RecordCount() + 1;
    LockPage(n, true);
    RecordLockScope record_lock(*this, n);
    if (has_autoinc_) AssignAutoInc(record);
    StampLockField(record);
    IndexInsert(n, record);
    // The record first, then the marker after it and the count.
    WriteRecord(n, record);
    if (!WriteError()) CommitHeader();
    if (WriteError()) {
      const int err = WriteErrno();
      ResetError();
      SetRecordCount(n - 1);
      ReadHeader();
      CommitHeader();
      LoadAutoIncCounters();
      ResetError();
      IndexUndoInsert(n, record);
      throw EDbfWriteError(str::kWriteError, FileName(), err);
    }
    return n;
  });
}

void DbfFile::BeginEdit(int64_t rec_no, uint8_t* record) {
  if (!LockPage(rec_no, false)) throw EDbfError(str::kRecordLocked);
  RecordLockScope record_lock(*this, rec_no);
  if (ReadRecord(rec_no, record) < RecordSize()) throw EDbfError(str::kRecordNotFound);
  std::memcpy(prev_buffer_.data(), record, prev_buffer_.size());
  if (lock_field_ >= 0) {
    StampLockField(record);
    RunChange([&] {
      ResetError();
      WriteRecord(rec_no, record);
      if (WriteError()) {
        const int err = WriteErrno();
        ResetError();
        throw EDbfWriteError(str::kWriteError, FileName(), err);
      }
    });
  }
  record_lock.Keep();
}

void DbfFile::WriteChangedRecord(int64_t rec_no, const uint8_t* record) {
  RunChange([&] {
    ResetError();
    IndexUpdate(rec_no, prev_buffer_.data(), record);
    WriteRecord(rec_no, record);
    if (WriteError()) {
      const int err = WriteErrno();
      RestoreRecord(rec_no);
      IndexUpdate(rec_no, record, prev_buffer_.data());
      throw EDbfWriteError(str::kWriteError, FileName(), err);
    }
  });
  std::memcpy(prev_buffer_.data(), record, prev_buffer_.size());
  UnlockPage(rec_no);
}

// A failed write may have written the record's first bytes (a write cut
// short by a full disk or a file-size limit): the previous image goes back
// over them, which needs no new space.
void DbfFile::RestoreRecord(int64_t rec_no) {
  ResetError();
  WriteRecord(rec_no, prev_buffer_.data());
  ResetError();
}

void DbfFile::MarkDeleted(int64_t rec_no, uint8_t* record) {
  ChangeDeletionMark(rec_no, record, '*');
}

void DbfFile::Recall(int64_t rec_no, uint8_t* record) {
  ChangeDeletionMark(rec_no, record, ' ');
}

void DbfFile::ChangeDeletionMark(int64_t rec_no, uint8_t* record, uint8_t mark) {
  if (!LockPage(rec_no, false)) throw EDbfError(str::kRecordLocked);
  RecordLockScope record_lock(*this, rec_no);
  RunChange([&] {
    if (ReadRecord(rec_no, record) < RecordSize()) throw EDbfError(str::kRecordNotFound);
    std::memcpy(prev_buffer_.data(), record, prev_buffer_.size());
    StampLockField(record);
    record[0] = mark;
    // The index steps only when the mark changes: recalling a record that is
    // not deleted must not meet its own key in a distinct tag.
    const bool changes = (prev_buffer_[0] == '*') != (mark == '*');
    if (changes && mark == '*')
      IndexRecordDeleted(rec_no, record);
    else if (changes)
      IndexRecordRecalled(rec_no, record);
    ResetError();
    WriteRecord(rec_no, record);
    if (WriteError()) {
      const int err = WriteErrno();
      RestoreRecord(rec_no);
      if (changes && mark == '*')
        IndexRecordRecalled(rec_no, prev_buffer_.data());
      else if (changes)
        IndexRecordDeleted(rec_no, prev_buffer_.data());
      throw EDbfWriteError(str::kWriteError, FileName(), err);
    }
  });
}

// --- Changes, the journal and transactions -----------------------------------

std::string DbfFile::JournalFileName() const {
  return Journal::NameFor(FileName());
}

void DbfFile::SetDurable(bool on) {
  durable_ = on;
  if (journal_) journal_->SetDurable(on);
}

void DbfFile::AttachJournal() {
  SetJournal(journal_.get());
  if (memo_) memo_->SetJournal(journal_.get());
  for (const auto& index : indexes_) index->Paged().SetJournal(journal_.get());
}

bool DbfFile::AnyWriteError() const {
  if (WriteError() || (memo_ && memo_->WriteError())) return true;
  return std::any_of(indexes_.begin(), indexes_.end(),
                     [](const auto& index) { return index->WriteError(); });
}

void DbfFile::ResetWriteErrors() {
  ResetError();
  if (memo_) memo_->ResetError();
  for (const auto& index : indexes_) index->ResetError();
}

void DbfFile::FlushAll() {
  for (const auto& index : indexes_) index->Flush();
  FlushHeader();
  if (memo_) memo_->FlushHeader();
}

void DbfFile::ReloadAll() {
  if (HeaderSize() > 0) {
    ReloadHeader();
    LoadAutoIncCounters();
  } else {
    FileSize();
    InvalidateCount();
  }
  if (memo_) memo_->ReloadHeader();
  for (const auto& index : indexes_) index->Reload();
}

bool DbfFile::RecoverHotJournal(bool wait) {
  if (!LockJournal(wait)) return false;
  struct Unlock {
    DbfFile* file;
    ~Unlock() { file->UnlockJournal(); }
  } unlock{this};
  if (!Journal::IsHot(JournalFileName())) return false;
  {
    HeaderLock header_lock(*this);
    Journal::Replay(JournalFileName(), durable_);
  }
  ReloadAll();
  return true;
}

void DbfFile::CheckJournal() {
  if (!Active() || !NeedLocks() || change_depth_ > 0 || IsMemoryMode(Mode())) return;
  if (Journal::IsHot(JournalFileName())) RecoverHotJournal(false);
}

void DbfFile::BeginChange() {
  if (change_depth_ > 0) {
    ++change_depth_;
    return;
  }
  if (broken_) throw EDbfError(Format(str::kTableNeedsReopen, FileName().c_str()));
  if (journal_) {
    LockJournal(true);
    try {
      // A journal found hot was left by a writer that is gone: its change is
      // taken back before this one reads anything.
      if (journal_->Begin()) {
        HeaderLock header_lock(*this);
        ReloadAll();
      }
    } catch (...) {
      UnlockJournal();
      throw;
    }
    AttachJournal();
  }
  ResetWriteErrors();
  change_depth_ = 1;
}

void DbfFile::EndChange() {
  if (change_depth_ > 1) {
    --change_depth_;
    return;
  }
  if (change_depth_ == 0) return;
  // The stamp tells later openers which table state the tags are of; what
  // exclusive use kept back goes out now, into the same commit.
  if (production_ != nullptr && journal_ && Active())
    indexes_.front()->Stamp(RecordCount(), FileSize());
  FlushAll();
  if (AnyWriteError() || (journal_ && !journal_->Commit())) {
    // The first file whose write failed, with the system's reason.
    const PagedFile* failed = this;
    if (!WriteError() && memo_ && memo_->WriteError()) failed = memo_.get();
    for (const auto& index : indexes_)
      if (failed == this && !WriteError() && index->WriteError()) failed = &index->Paged();
    const std::string name = failed->FileName();
    const int err = failed->WriteErrno();
    RollBackOutermost();
    throw EDbfWriteError(str::kWriteError, name, err);
  }
  change_depth_ = 0;
  if (journal_) UnlockJournal();
}

void DbfFile::AbortChange(bool refused) noexcept {
  if (change_depth_ == 0) return;
  if (change_depth_ > 1) {
    --change_depth_;
    // A refused change inside a transaction has taken itself back key by
    // key; any other failure leaves the kept-back pages in doubt, and the
    // whole transaction goes.
    if (!transaction_ || (refused && !AnyWriteError())) return;
  }
  RollBackOutermost();
}

void DbfFile::RollBackOutermost() noexcept {
  const bool had_journal = journal_ && journal_->Live();
  bool ok = !had_journal || journal_->RollBack();
  try {
    if (had_journal) {
      HeaderLock header_lock(*this);
      ReloadAll();
    }
  } catch (...) {
    ok = false;
  }
  ResetWriteErrors();
  // A journal that could not be played back stays hot: the next open (by
  // this process or another) repairs the files; until then nothing changes.
  if (!ok) broken_ = true;
  change_depth_ = 0;
  transaction_ = false;
  if (journal_) {
    try {
      UnlockJournal();
    } catch (...) {
    }
  }
}

void DbfFile::StartTransaction() {
  if (transaction_) throw EDbfError(str::kTransactionActive);
  if (change_depth_ > 0) throw EDbfError(str::kTransactionActive);
  BeginChange();
  transaction_ = true;
  // Pages kept back from here on: an opener that finds this mark with no
  // journal to roll back rebuilds the tags.
  if (production_ != nullptr) indexes_.front()->SetKeptBack(true);
}

void DbfFile::CommitTransaction() {
  if (!transaction_) throw EDbfError(str::kNoTransaction);
  transaction_ = false;
  change_depth_ = 1;
  EndChange();
}

void DbfFile::RollbackTransaction() {
  if (!transaction_) throw EDbfError(str::kNoTransaction);
  RollBackOutermost();
  if (broken_) throw EDbfError(Format(str::kTableNeedsReopen, FileName().c_str()));
}

// --- The index files' part ------------------------------------------------------

void DbfFile::RaiseIndexRefusal(MaintainedIndex& index) {
  if (index.WriteError()) {
    const int err = index.WriteErrno();
    index.ResetError();
    throw EDbfWriteError(str::kWriteIndexError, index.FileName(), err);
  }
  const std::string message = index.KeyViolation();
  index.ResetError();
  throw EDbfKeyViolation(message, index.FileName());
}

void DbfFile::IndexInsert(int64_t rec_no, const uint8_t* record) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i]->Insert(rec_no, record) && !indexes_[i]->WriteError()) continue;
    for (size_t j = i; j-- > 0;) indexes_[j]->Delete(rec_no, record);
    RaiseIndexRefusal(*indexes_[i]);
  }
}

void DbfFile::IndexUndoInsert(int64_t rec_no, const uint8_t* record) {
  for (size_t j = indexes_.size(); j-- > 0;) indexes_[j]->Delete(rec_no, record);
}

void DbfFile::IndexUpdate(int64_t rec_no, const uint8_t* prev, const uint8_t* record) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i]->Update(rec_no, prev, record) && !indexes_[i]->WriteError()) continue;
    for (size_t j = i; j-- > 0;) indexes_[j]->Update(rec_no, record, prev);
    RaiseIndexRefusal(*indexes_[i]);
  }
}

void DbfFile::IndexRecordDeleted(int64_t rec_no, const uint8_t* record) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    indexes_[i]->RecordDeleted(rec_no, record);
    if (!indexes_[i]->WriteError()) continue;
    // That file took its change back; the files before it are put back too.
    for (size_t j = i; j-- > 0;) indexes_[j]->RecordRecalled(rec_no, prev_buffer_.data());
    RaiseIndexRefusal(*indexes_[i]);
  }
}

void DbfFile::IndexRecordRecalled(int64_t rec_no, const uint8_t* record) {
  for (size_t i = 0; i < indexes_.size(); ++i) {
    if (indexes_[i]->RecordRecalled(rec_no, record) && !indexes_[i]->WriteError()) continue;
    for (size_t j = i; j-- > 0;) indexes_[j]->RecordDeleted(rec_no, record);
    RaiseIndexRefusal(*indexes_[i]);
  }
}

void DbfFile::FinishCreate(DbfFieldDefs& fields, int memo_block_size) {
  fields.SetVersion(version_);
  fields_.Clear();
  fields_.SetVersion(version_);
  lock_field_ = -1;
  lock_user_len_ = 0;
  has_autoinc_ = false;
  const bool fox = IsFoxPro(version_);

  if (language_id_ == 0)
    language_id_ = fox ? LangIdFromCodePage(0, kUserLocale, true) : kDefaultLangId;
  file_code_page_ = CodePageFromLangId(language_id_);
  use_code_page_ = file_code_page_ != 0 ? file_code_page_ : kDefaultCodePage;

  // The header is assembled here; its length is known once the fields are.
  std::vector<uint8_t> head(68, 0);
  std::vector<uint8_t> descriptors;
  const bool level7 = version_ == xBaseVII;
  if (level7) {
    head[0] = 0x04;
    const std::string name =
        Level7LangName(file_code_page_, LocaleFromLangId(language_id_), false).substr(0, 31);
    std::memcpy(head.data() + 32, name.data(), name.size());
  } else {
    head[0] = version_ == xVisualFoxPro ? 0x30 : 0x03;
  }
  head[29] = version_ == xBaseIII ? 0 : language_id_;

  int offset = 1;
  int null_bits = 0;
  bool has_memo = false;
  for (DbfFieldDef& f : fields) {
    if (datetime_as_string_ && f.FieldType() == db::ftDateTime) {
      f.SetFieldType(db::ftString);
      f.SetSize(22);
    }
    if (f.NativeType() == 0)
      throw EDbfError(
          Format(str::kFieldTypeNotSupported, f.FieldName().c_str(), unsigned(f.FieldType())));
    f.SetFieldName(UpperFieldName(f.FieldName()));
    f.SetOffset(offset);
    has_memo = has_memo || f.IsBlob();
    const char letter = f.NativeType();
    int var_bit = -1, null_bit = -1;
    if (fox) {
      if (letter == 'V' || letter == 'Q') var_bit = null_bits++;
      if (f.Nullable()) null_bit = null_bits++;
    }
    const bool text = letter == 'C';
    const uint8_t length_byte = uint8_t(text ? f.Size() & 0xFF : f.Size());
    const uint8_t decimal_byte = uint8_t(text ? f.Size() >> 8 : f.Precision());
    if (level7) {
      uint8_t d[48] = {};
      const std::string name = f.FieldName().substr(0, 31);
      std::memcpy(d, name.data(), name.size());
      d[32] = uint8_t(letter);
      d[33] = length_byte;
      d[34] = decimal_byte;
      PutLE32(d + 42, f.AutoIncNext());
      descriptors.insert(descriptors.end(), d, d + 48);
    } else {
      uint8_t d[32] = {};
      const std::string name = f.FieldName().substr(0, 10);
      std::memcpy(d, name.data(), name.size());
      d[11] = uint8_t(letter);
      d[16] = length_byte;
      d[17] = decimal_byte;
      if (fox) {
        PutLE32(d + 12, uint32_t(offset));
        const bool vfp_only = std::strchr("+0OQTVY", letter) != nullptr;
        if ((head[0] == 0x02 || head[0] == 0x03) &&
            (vfp_only || null_bits > 0 || (!back_link_.empty() && version_ == xFoxPro))) {
          head[0] = 0x30;
          SetDbfVersion(xVisualFoxPro);
          fields.SetVersion(xVisualFoxPro);
        }
        if (head[0] == 0x30 && f.AutoIncStep() > 0) head[0] = 0x31;
        if (f.AutoIncStep() > 0) {
          d[18] |= 12;
          PutLE32(d + 19, f.AutoIncNext());
          d[23] = uint8_t(f.AutoIncStep());
        }
        if (f.IsSystemField()) d[18] |= 1;
        if (f.Nullable()) d[18] |= 2;
      }
      descriptors.insert(descriptors.end(), d, d + 32);
    }
    DbfFieldDef& own = fields_.Add(f);
    own.SetOffset(offset);
    own.SetVarLengthPosition(var_bit);
    own.SetNullPosition(null_bit);
    NoteSpecialField(fields_.Count() - 1);
    offset += f.Size();
  }
  if (version_ == xVisualFoxPro && null_bits > 0) {
    uint8_t d[32] = {};
    std::memcpy(d, kNullFlagsName, std::strlen(kNullFlagsName));
    d[11] = '0';
    const int length = (null_bits - 1) / 8 + 1;
    PutLE32(d + 12, uint32_t(offset));
    d[16] = uint8_t(length);
    d[18] = 5;
    descriptors.insert(descriptors.end(), d, d + 32);
    DbfFieldDef& nf = fields_.Add();
    nf.SetFieldName(kNullFlagsName);
    nf.SetNativeType('0');
    nf.SetSize(length);
    nf.SetOffset(offset);
    nf.SetIsSystemField(true);
    fields_.SetNullFlagsIndex(fields_.Count() - 1);
    offset += length;
  }
  if (has_memo) {
    switch (version_) {
      case xBaseIII:
        head[0] |= 0x80;
        break;
      case xFoxPro:
        if (head[0] == 0x02 || head[0] == 0x03) head[0] = 0xF5;
        break;
      case xVisualFoxPro:
        head[28] |= 2;
        break;
      default:
        head[0] |= 0x88;
        break;
    }
  }
  const int main = MainHeaderSize();
  const int header_length =
      main + int(descriptors.size()) + 1 + (version_ == xVisualFoxPro ? kBackLinkSize : 0);
  // Both lengths are 16-bit in the header.
  if (fields_.Count() == 0 || header_length > 0xFFFF)
    throw EDbfError(Format(str::kInvalidFieldCount, fields_.Count()));
  if (offset > 0xFFFF) throw EDbfError(Format(str::kRecordTooLong, offset));
  PutLE16(head.data() + 8, uint16_t(header_length));
  PutLE16(head.data() + 10, uint16_t(offset));

  SetHeaderSize(header_length);
  SetRecordSize(offset);
  uint8_t* h = Header();
  std::memcpy(h, head.data(), size_t(main));
  std::memcpy(h + main, descriptors.data(), descriptors.size());
  h[main + descriptors.size()] = kTerminator;
  if (version_ == xVisualFoxPro) {
    const std::string link = back_link_.substr(0, kBackLinkSize);
    std::memcpy(h + main + descriptors.size() + 1, link.data(), link.size());
  }
  SetRecordCount(0);
  WriteHeader();
  FlushHeader();
  BuildDefaultRecord();
  if (has_memo) OpenMemo(true, memo_block_size, h[0]);
  if (durable_ && !IsMemoryMode(Mode())) {
    Sync();
    if (memo_) memo_->Sync();
    SyncDirectoryQuietly(FileName());
  }
}

}  // namespace dbf
