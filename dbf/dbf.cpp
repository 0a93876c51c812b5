#include "dbf/dbf.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "db/db_error.h"
#include "db/db_str.h"
#include "db/db_util.h"
#include "dbf/dbf_common.h"
#include "dbf/dbf_memo.h"
#include "dbf/dbf_str.h"

namespace dbf {

namespace {

constexpr int kMajorVersion = 7;
constexpr int kMinorVersion = 0;

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  while (!::getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Absolute path with "." and ".." resolved lexically, without trailing "/".
std::string NormalisePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// Case folding of UTF-8 text for comparisons, in place: ASCII letters,
// Latin-1 capitals and the paired letters of Latin Extended-A. Other bytes
// stay as they are; the folded text has the byte length of the original.
void FoldCase(std::string* text) {
  std::string& out = *text;
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = uint8_t(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = char(c + 32);
    } else if ((c == 0xC3 || c == 0xC4 || c == 0xC5) && i + 1 < out.size()) {
      unsigned cp = ((c & 0x1F) << 6) | (uint8_t(out[i + 1]) & 0x3F);
      if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)
        cp += 0x20;
      else if (cp >= 0x100 && cp <= 0x137 && cp % 2 == 0)
        cp += 1;
      else if (cp >= 0x139 && cp <= 0x148 && cp % 2 == 1)
        cp += 1;
      else if (cp >= 0x14A && cp <= 0x177 && cp % 2 == 0)
        cp += 1;
      else if (cp == 0x178)
        cp = 0xFF;
      else if ((cp == 0x179 || cp == 0x17B || cp == 0x17D))
        cp += 1;
      out[i] = char(0xC0 | (cp >> 6));
      out[i + 1] = char(0x80 | (cp & 0x3F));
      ++i;
    }
  }
}

bool IsTextType(db::FieldType t) {
  return t == db::ftString || t == db::ftWideString || t == db::ftFixedChar;
}

bool IsNumberType(db::FieldType t) {
  return t == db::ftSmallint || t == db::ftInteger || t == db::ftWord || t == db::ftLargeint ||
         t == db::ftFloat;
}

std::string ReadMemoOrNothing(MemoFile* memo, int64_t block) {
  std::string out;
  if (memo) memo->ReadMemo(block, &out);
  return out;
}

}  // namespace

// --- DbfBlobStream -------------------------------------------------------

int64_t DbfBlobStream::Read(void* buffer, int64_t count) {
  int64_t n = std::clamp<int64_t>(Size() - position_, 0, std::max<int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

void DbfBlobStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (position_ + count > Size()) data_.resize(size_t(position_ + count));
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ += count;
}

// --- Naming and properties -----------------------------------------------

DbfTable::DbfTable() {
  SetFilePath("");
}

DbfTable::~DbfTable() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; closing released what it could.
  }
}

std::string DbfTable::Version() {
  return Format("%d.%02d", kMajorVersion, kMinorVersion);
}

void DbfTable::SetFilePath(const std::string& path) {
  CheckInactive();
  file_path_ = path;
  if (!file_path_.empty() && file_path_.back() != '/') file_path_ += '/';
  if (!file_path_.empty() && file_path_[0] == '/') {
    file_path_full_ = file_path_;
  } else {
    file_path_full_ = NormalisePath(CurrentDirectory() + "/" + file_path_) + "/";
  }
}

void DbfTable::SetTableName(const std::string& name) {
  size_t slash = name.rfind('/');
  if (slash == std::string::npos) {
    table_name_ = name;
    return;
  }
  table_name_ = name.substr(slash + 1);
  SetFilePath(name.substr(0, slash + 1));
}

void DbfTable::SetTableLevel(int level) {
  if (level != 3 && level != 4 && level != 7 && level != 25 && level != 30) return;
  if (level == table_level_) return;
  CheckInactive();
  table_level_ = level;
}

void DbfTable::SetShowDeleted(bool on) {
  if (on == show_deleted_) return;
  if (Active()) CheckBrowseMode();
  show_deleted_ = on;
  if (Active()) Refresh();
}

bool DbfTable::IsDeleted() const {
  // A table opened with record length 0 has no deletion flag to read.
  return Active() && file_ && file_->RecordLength() > 0 && ReadBuffer()[kBufferHeader] == '*';
}

void DbfTable::SetStorage(DbfStorage storage) {
  CheckInactive();
  storage_ = storage;
}

void DbfTable::SetMemoryStreams(std::shared_ptr<MemoryStream> table,
                                std::shared_ptr<MemoryStream> memo) {
  CheckInactive();
  memory_ = std::move(table);
  memo_memory_ = std::move(memo);
}

void DbfTable::SetIndexName(const std::string& name) {
  index_name_ = name;
  if (!Active()) return;
  CheckBrowseMode();
  // This component opens no index files, so any name names no open index:
  // the physical order stays.
  index_name_.clear();
  Refresh();
}

void DbfTable::SetIndexFieldNames(const std::string& names) {
  index_field_names_ = names;
}

void DbfTable::AddIndex(const std::string& name, const std::string& fields,
                        db::IndexOptions options) {
  CheckActive();
  if (storage_ == stoFile) {
    // Creating a tag needs the table to itself for the duration.
    const bool shared = file_->NeedLocks();
    if (shared) file_->TryExclusive();
    try {
      file_->CreateIndexTag(name, fields, options);
    } catch (...) {
      if (shared) file_->EndExclusive();
      throw;
    }
    if (shared) file_->EndExclusive();
  }
  int i = IndexDefs().IndexOf(name);
  if (i >= 0) IndexDefs().Remove(i);
  IndexDefs().Add(name, fields, options);
}

// The Filter text is compiled on the table's fields with trimmed, translated
// text; partial matching is on unless the options ask for full comparison.
void DbfTable::CompileFilter() {
  filter_.reset();
  if (Filter().empty() || !file_) return;
  filter_ =
      std::make_unique<DbfFilter>(*file_, Filter(), FilterOptions().Has(db::foCaseInsensitive),
                                  FilterOptions().Has(db::foNoPartialCompare));
}

// A new filter text that does not compile is dropped and its error passed on.
void DbfTable::FilterChanged() {
  try {
    CompileFilter();
  } catch (const EDbfError&) {
    DropFilter();
    throw;
  }
}

bool DbfTable::CanModify() const {
  return Active() && !opened_read_only_ && translation_ != tmNoneAvailable;
}

// --- Opening, closing, creating ------------------------------------------

std::unique_ptr<DbfFile> DbfTable::NewFile(PagedFileMode mode) const {
  auto f = std::make_unique<DbfFile>();
  f->SetFileName(FullTableName());
  f->SetMode(mode);
  f->SetDateTimeMode(date_time_handling_);
  if (OnIndexMissing) f->SetOnIndexMissing(OnIndexMissing);
  f->SetOnLanguageWarning(OnLanguageWarning);
  if (storage_ == stoMemory) {
    f->SetStream(memory_);
    f->SetMemoStream(memo_memory_);
  }
  return f;
}

bool DbfTable::InternalOpen() {
  file_.reset();
  cursor_.reset();
  bool exists =
      storage_ == stoMemory ? memory_ != nullptr : ::access(FullTableName().c_str(), F_OK) == 0;
  if (!exists && (open_mode_ != omNormal || storage_ == stoMemory)) {
    if (BeforeAutoCreate && !BeforeAutoCreate()) return false;
    CreateTable();
  }
  PagedFileMode mode = storage_ == stoMemory ? pfMemoryOpen
                       : read_only_          ? pfReadOnly
                       : exclusive_          ? pfExclusiveOpen
                                             : pfReadWriteOpen;
  file_ = NewFile(mode);
  try {
    file_->Open();
    if (storage_ == stoMemory) {
      memory_ = file_->GetMemoryStream();
      memo_memory_ = file_->MemoStream();
    }
    int level = LevelFromVersion(file_->DbfVersion());
    if (level != 0) table_level_ = level;
    BuildFieldDefs();
    translation_ = file_->TranslationMode();
  } catch (...) {
    file_.reset();
    throw;
  }
  opened_read_only_ = read_only_;
  last_language_id_ = file_->LanguageId();
  last_back_link_ = file_->BackLink();
  blobs_.clear();
  blobs_.resize(size_t(FieldDefs().Count()));
  scan_.assign(size_t(RecordBufferSize()), 0);
  locked_rec_ = -1;
  // No index file is opened by this component: a stored index name names no
  // open index, and the records are visited in physical order.
  index_name_.clear();
  cursor_ = std::make_unique<PhysicalCursor>(file_.get());
  // A stored filter that does not compile is dropped rather than failing the open.
  try {
    CompileFilter();
  } catch (const EDbfError&) {
    DropFilter();
  }
  return true;
}

void DbfTable::InternalClose() {
  ReleaseEditLock();
  blobs_.clear();
  filter_.reset();
  cursor_.reset();
  std::unique_ptr<DbfFile> file = std::move(file_);
  if (file) file->CloseReportingErrors();
}

void DbfTable::BuildFieldDefs() {
  FieldDefs().Clear();
  dbf_index_.clear();
  spans_.clear();
  DbfFieldDefs& defs = file_->FieldDefs();
  UniqueFieldNames names;
  for (int i = 0; i < defs.Count(); ++i) {
    DbfFieldDef& def = defs[i];
    if (def.IsSystemField()) continue;
    const std::string name = names.Add(def.FieldName());
    if (name != def.FieldName()) def.SetFieldName(name);
    db::FieldType type = def.FieldType();
    int size =
        (type == db::ftString || type == db::ftBytes || type == db::ftVarBytes) ? def.Size() : 0;
    db::FieldDef& fd = FieldDefs().Add(name, type, size, def.Required());
    fd.precision = def.Precision();
    dbf_index_.push_back(i);
    const bool text = IsTextType(type);
    const bool text_bytes = !def.IsBinary() && def.NullPosition() < 0;
    spans_.push_back({def.Offset(), def.Size(), type, (text || IsNumberType(type)) && text_bytes,
                      text, def.IsBlob(), def.IsBlob() && text_bytes});
  }
}

void DbfTable::UpdateFieldDefs() {
  if (Active()) return;
  file_ = NewFile(storage_ == stoMemory ? pfMemoryOpen : pfReadOnly);
  try {
    file_->Open();
    BuildFieldDefs();
  } catch (...) {
    file_.reset();
    throw;
  }
  file_.reset();
}

void DbfTable::CreateTable() {
  CheckInactive();
  XBaseVersion version = VersionFromLevel(table_level_);
  DbfFieldDefs defs(version);
  for (const db::FieldDef& fd : FieldDefs())
    defs.Add(fd.name, fd.data_type, fd.size, fd.size > 0 ? fd.precision : 0);

  if (storage_ == stoMemory) {
    memory_.reset();
    memo_memory_.reset();
  }
  std::unique_ptr<DbfFile> f = NewFile(storage_ == stoMemory ? pfMemoryCreate : pfExclusiveCreate);
  f->SetDbfVersion(version);
  f->SetLanguageId(last_language_id_);
  f->SetBackLink(last_back_link_);
  f->Open();
  try {
    f->FinishCreate(defs, IsFoxPro(version) ? kFoxProMemoBlockSize : kDbaseMemoBlockSize);
    f->FlushHeader();
    if (f->WriteError() || (f->Memo() && f->Memo()->WriteError()))
      throw EDbfWriteError(str::kWriteError);
    if (storage_ == stoMemory) {
      memory_ = f->GetMemoryStream();
      memo_memory_ = f->MemoStream();
    }
    f->Close();
  } catch (...) {
    f.reset();
    if (storage_ == stoFile) ::unlink(FullTableName().c_str());
    throw;
  }
}

// --- Record buffers and moving -------------------------------------------

int DbfTable::RecordBufferSize() const {
  return kBufferHeader + (file_ ? file_->RecordLength() : 0);
}

int64_t DbfTable::RecNoOf(const uint8_t* buffer) {
  return int32_t(GetLE32(buffer));
}

bool DbfTable::AcceptFiltered(uint8_t* buffer) {
  if (filter_ && !filter_->Accept(buffer + kBufferHeader)) return false;
  if (OnFilterRecord) {
    const uint8_t* keep = read_buffer_;
    read_buffer_ = buffer;
    bool accept = true;
    try {
      OnFilterRecord(*this, accept);
    } catch (...) {
      read_buffer_ = keep;
      throw;
    }
    read_buffer_ = keep;
    return accept;
  }
  return true;
}

db::DataSet::GetResult DbfTable::GetRecord(uint8_t* buffer, GetMode mode) {
  if (!cursor_) return grError;
  forward_read_ = mode == gmNext;
  // The physical cursor is stepped directly: a scan makes no virtual call per
  // record.
  if (PhysicalCursor* physical = cursor_->AsPhysical()) return FetchRecord(*physical, buffer, mode);
  return FetchRecord(*cursor_, buffer, mode);
}

template <typename Cursor>
db::DataSet::GetResult DbfTable::FetchRecord(Cursor& cursor, uint8_t* buffer, GetMode mode) {
  switch (mode) {
    case gmNext:
      return FetchRecord<gmNext>(cursor, buffer);
    case gmPrior:
      return FetchRecord<gmPrior>(cursor, buffer);
    default:
      return FetchRecord<gmCurrent>(cursor, buffer);
  }
}

template <db::DataSet::GetMode kMode, typename Cursor>
db::DataSet::GetResult DbfTable::FetchRecord(Cursor& cursor, uint8_t* buffer) {
  const int length = file_->RecordLength();
  for (;;) {
    bool on_record = kMode == gmNext    ? cursor.Next()
                     : kMode == gmPrior ? cursor.Prev()
                                        : cursor.OnRecord();
    if (!on_record) return kMode == gmNext ? grEOF : kMode == gmPrior ? grBOF : grError;
    int64_t n = cursor.PhysicalRecNo();
    int got = cursor.ReadRecord(buffer + kBufferHeader, kMode == gmNext);
    bool whole = got >= length;
    PutLE32(buffer, uint32_t(n));
    PutLE32(buffer + 4, 0);
    PutLE32(buffer + 8, uint32_t(cursor.SequentialRecNo()));
    if (whole && AcceptRecord(buffer)) return grOK;
    if (kMode == gmCurrent) return grError;
  }
}

void DbfTable::InternalFirst() {
  cursor_->First();
  DropMemoReadAhead();
}

void DbfTable::InternalLast() {
  cursor_->Last();
  DropMemoReadAhead();
}

void DbfTable::DropMemoReadAhead() {
  if (file_ && file_->Memo()) file_->Memo()->DropReadAhead();
}

void DbfTable::InternalSetToRecord(const uint8_t* buffer) {
  if (PhysicalCursor* physical = cursor_->AsPhysical())
    physical->SetPhysicalRecNo(RecNoOf(buffer));
  else
    cursor_->SetPhysicalRecNo(RecNoOf(buffer));
}

int DbfTable::RecNo() {
  if (!Active() || IsEmpty()) return 0;
  return int(RecNoOf(ActiveBuffer()));
}

void DbfTable::SetRecNo(int rec_no) {
  CheckBrowseMode();
  cursor_->SetPhysicalRecNo(rec_no);
  Resync();
}

int DbfTable::RecordCount() {
  return file_ ? int(std::min(file_->RecordCount(), kMaxRecordCount)) : 0;
}

db::Bookmark DbfTable::BookmarkOf(const uint8_t* buffer) const {
  return db::Bookmark(buffer, buffer + 4);
}

void DbfTable::InternalGotoBookmark(const db::Bookmark& bookmark) {
  cursor_->SetPhysicalRecNo(int32_t(GetLE32(bookmark.data())));
}

bool DbfTable::BookmarkValid(const db::Bookmark& bookmark) {
  if (!file_ || bookmark.size() != 4) return false;
  int64_t n = int32_t(GetLE32(bookmark.data()));
  return n >= 1 && n <= file_->RecordCount();
}

// --- Field values --------------------------------------------------------

const DbfFieldDef& DbfTable::DefOf(const db::Field& field) const {
  return file_->FieldDefs()[dbf_index_[size_t(field.FieldNo() - 1)]];
}

bool DbfTable::GetFieldValue(const db::Field& field, db::Value* value) {
  if (!file_ || field.FieldNo() <= 0) return false;
  const DbfFieldDef& def = DefOf(field);
  FieldValue fv;
  if (!file_->GetFieldData(def, field.DataType(), ReadBuffer() + kBufferHeader,
                           value ? &fv : nullptr))
    return false;
  if (!value) return true;
  if (const auto* s = std::get_if<std::string>(&fv)) {
    std::string text;
    if (field.Transliterate() && converter_.Translate(*s, file_->UseCodePage(), false, &text))
      *value = db::Value(std::move(text));
    else
      *value = db::Value(*s);
  } else if (const auto* i = std::get_if<int64_t>(&fv)) {
    *value = field.DataType() == db::ftBCD ? db::Value(double(*i) / 10000.0) : db::Value(*i);
  } else if (const auto* d = std::get_if<double>(&fv)) {
    db::FieldType t = field.DataType();
    bool date = t == db::ftDate || t == db::ftTime || t == db::ftDateTime;
    *value = date ? db::Value::DateTime(*d) : db::Value(*d);
  } else {
    *value = db::Value(std::get<bool>(fv));
  }
  return true;
}

void DbfTable::InternalSetFieldValue(db::Field& field, const db::Value& value) {
  uint8_t* record = ActiveBuffer() + kBufferHeader;
  const DbfFieldDef& def = DefOf(field);
  db::FieldType type = field.DataType();
  if (value.IsNull()) {
    file_->SetFieldData(def, type, nullptr, record);
    return;
  }
  FieldValue fv;
  double d = 0;
  int64_t i = 0;
  switch (value.kind()) {
    case db::Value::kString: {
      std::string text = value.AsText();
      std::string converted;
      if (field.Transliterate() &&
          converter_.Translate(text, file_->UseCodePage(), true, &converted))
        text = std::move(converted);
      fv = std::move(text);
      break;
    }
    case db::Value::kInteger:
      value.ToInteger(&i);
      fv = type == db::ftBCD ? i * 10000 : i;
      break;
    case db::Value::kFloat:
      value.ToFloat(&d);
      if (type == db::ftBCD)
        fv = int64_t(std::llround(d * 10000.0));
      else
        fv = d;
      break;
    case db::Value::kBoolean: {
      bool b = false;
      value.ToBoolean(&b);
      fv = b;
      break;
    }
    case db::Value::kDateTime:
      value.ToDateTime(&d);
      fv = d;
      break;
    case db::Value::kNull:
      break;
  }
  file_->SetFieldData(def, type, &fv, record);
}

bool DbfTable::GetFieldText(const db::Field& field, std::string_view* text) {
  const int field_no = field.FieldNo();
  if (!file_ || field_no <= 0 || field.Transliterate()) return false;
  const FieldSpan& span = spans_[size_t(field_no - 1)];
  if (!span.viewed || span.type != field.DataType()) return GetOtherFieldText(field, text);
  *text = TrimFieldBlanks(ReadBuffer() + kBufferHeader + span.offset, span.size, span.keep_leading);
  return true;
}

// GetFieldText of the fields whose view is not plain trimmed text.
bool DbfTable::GetOtherFieldText(const db::Field& field, std::string_view* text) {
  const db::FieldType type = field.DataType();
  const bool text_type = IsTextType(type);
  if (!text_type && !IsNumberType(type)) return false;
  const DbfFieldDef& def = DefOf(field);
  if (!def.HasTextForm()) return false;
  file_->FieldDefs().FieldBytes(def, ReadBuffer() + kBufferHeader, text_type, text);
  return true;
}

// --- Memos ---------------------------------------------------------------

// The memo block number of memo field `field` in the record read; 0 when
// none. Raises when `field` is no memo field.
int64_t DbfTable::MemoBlockOf(const db::Field& field) const {
  const int field_no = field.FieldNo();
  if (field_no <= 0 || !spans_[size_t(field_no - 1)].blob)
    throw db::EDatabaseError(db::Format(db::str::kNotBlobField, field.FieldName().c_str()));
  const FieldSpan& span = spans_[size_t(field_no - 1)];
  const uint8_t* record = ReadBuffer() + kBufferHeader;
  if (span.digits) {
    // The usual blank or digits are read here; any other text is read as the
    // number fields read it.
    const std::string_view text = TrimFieldBlanks(record + span.offset, span.size, false);
    if (text.empty()) return 0;
    int64_t block = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, block);
    if (error == std::errc() && stop == end && block >= 0 && block <= INT32_MAX) return block;
  }
  FieldValue fv;
  if (!file_->GetFieldData(DefOf(field), db::ftInteger, record, &fv)) return 0;
  return std::get<int64_t>(fv);
}

DbfBlobStream& DbfTable::CreateBlobStream(const db::Field& field, BlobStreamMode mode) {
  CheckActive();
  if (mode != bmRead && State() != db::dsEdit && State() != db::dsInsert)
    throw EDbfError(str::kNotEditing);
  const int64_t block = MemoBlockOf(field);
  auto& slot = blobs_[size_t(field.FieldNo() - 1)];
  if (!slot) slot = std::make_unique<DbfBlobStream>();
  DbfBlobStream& s = *slot;
  if (block > 0) {
    if (mode == bmWrite) {
      s.data_.clear();
    } else if (s.block_ != block) {
      DropMemoReadAhead();
      s.data_ = ReadMemoOrNothing(file_->Memo(), block);
      std::string text;
      if (field.Transliterate() &&
          converter_.Translate(s.data_, file_->UseCodePage(), false, &text))
        s.data_ = std::move(text);
    }
    s.block_ = block;
  } else if (!s.modified_ || mode == bmWrite) {
    s.data_.clear();
    s.block_ = 0;
  }
  if (mode != bmRead) s.modified_ = true;
  s.position_ = 0;
  return s;
}

std::string DbfTable::GetBlobText(const db::Field& field) {
  std::string text;
  ReadBlobText(field, &text);
  return text;
}

// The memo file and the block of the memo of `field` in the record read while
// browsing; null when there is none to read.
MemoFile* DbfTable::MemoToRead(const db::Field& field, int64_t* block) {
  *block = MemoBlockOf(field);
  MemoFile* memo = file_->Memo();
  if (*block <= 0 || !memo) return nullptr;
  // A forward scan reads the memos through the read-ahead window (dropped when
  // the scan began); any other read sees the file as it is now.
  if (!forward_read_) memo->DropReadAhead();
  return memo;
}

void DbfTable::ReadBlobText(const db::Field& field, std::string* text) {
  text->clear();
  if (!file_ || field.FieldNo() <= 0) return;
  if (State() == db::dsEdit || State() == db::dsInsert) {
    text->assign(CreateBlobStream(field, bmRead).Data());
    return;
  }
  int64_t block = 0;
  MemoFile* memo = MemoToRead(field, &block);
  if (!memo) return;
  if (!field.Transliterate()) {
    memo->ReadMemo(block, text);
    return;
  }
  memo->ReadMemo(block, &memo_scratch_);
  if (!converter_.Translate(memo_scratch_, file_->UseCodePage(), false, text))
    text->assign(memo_scratch_);
}

bool DbfTable::IsBlobEmpty(const db::Field& field) {
  if (!file_ || field.FieldNo() <= 0) return true;
  if (State() == db::dsEdit || State() == db::dsInsert)
    return CreateBlobStream(field, bmRead).Data().empty();
  int64_t block = 0;
  MemoFile* memo = MemoToRead(field, &block);
  return !memo || !memo->HasText(block);
}

void DbfTable::InternalSetBlobText(db::Field& field, const std::string& text) {
  DbfBlobStream& s = CreateBlobStream(field, bmWrite);
  s.Write(text.data(), int64_t(text.size()));
}

void DbfTable::ResetBlobStreams() {
  for (auto& s : blobs_) {
    if (!s) continue;
    s->Reset();
    s->modified_ = false;
  }
}

void DbfTable::CommitBlobStreams(uint8_t* record) {
  for (size_t i = 0; i < blobs_.size(); ++i) {
    DbfBlobStream* s = blobs_[i].get();
    if (!s || !s->modified_) continue;
    const DbfFieldDef& def = file_->FieldDefs()[dbf_index_[i]];
    std::string text = s->data_;
    db::Field* field = FindField(FieldDefs()[int(i)].name);
    std::string converted;
    if (field && field->Transliterate() &&
        converter_.Translate(text, file_->UseCodePage(), true, &converted))
      text = std::move(converted);
    // The text goes to fresh blocks; the record, written after this, is what
    // makes it current.
    int64_t block = 0;
    if (MemoFile* memo = file_->Memo()) {
      memo->WriteMemo(&block, text);
      if (memo->WriteError()) {
        memo->ResetError();
        throw EDbfWriteError(str::kWriteError);
      }
    } else {
      block = 0;
    }
    // No memo is a blank field (a zero 4-byte number), as other readers expect.
    FieldValue stored = block;
    file_->SetFieldData(def, db::ftInteger, block > 0 ? &stored : nullptr, record);
    s->modified_ = false;
    s->block_ = block;
  }
}

// --- Changing records ----------------------------------------------------

void DbfTable::InternalInitRecord(uint8_t* buffer) {
  std::memset(buffer, 0, kBufferHeader);
  file_->InitRecord(buffer + kBufferHeader);
  ResetBlobStreams();
}

void DbfTable::LockAndReread(int64_t rec_no) {
  ResetBlobStreams();
  file_->BeginEdit(rec_no, ActiveBuffer() + kBufferHeader);
  locked_rec_ = rec_no;
}

void DbfTable::ReleaseEditLock() {
  if (locked_rec_ > 0 && file_) file_->EndEdit(locked_rec_);
  locked_rec_ = -1;
}

void DbfTable::InternalEdit() {
  LockAndReread(RecNoOf(ActiveBuffer()));
}

void DbfTable::InternalPost() {
  uint8_t* record = ActiveBuffer() + kBufferHeader;
  CommitBlobStreams(record);
  if (State() == db::dsInsert) {
    cursor_->SetPhysicalRecNo(file_->AppendRecord(record));
    return;
  }
  // On failure the record keeps its lock, so the post can be retried or cancelled.
  file_->WriteChangedRecord(locked_rec_, record);
  cursor_->SetPhysicalRecNo(locked_rec_);
  locked_rec_ = -1;
}

void DbfTable::InternalCancel() {
  ResetBlobStreams();
  ReleaseEditLock();
}

void DbfTable::InternalDelete() {
  ResetBlobStreams();
  file_->MarkDeleted(RecNoOf(ActiveBuffer()), ActiveBuffer() + kBufferHeader);
}

// --- Locate --------------------------------------------------------------

// One key field of a locate scan with its value converted once: text keys to
// their (folded) text, other keys to the kind of the field's values when the
// first value is met. Each record then costs a look at the field's bytes.
struct DbfTable::LocateKey {
  db::Field* field = nullptr;
  bool text = false;     // compared as text, by the options
  bool fold = false;     // case-insensitive
  bool partial = false;  // the last key field, with a partial key allowed
  std::string key;       // text keys: the value's text, folded when `fold`
  db::Value value;       // other keys: the value, converted to `kind`
  db::Value::Kind kind = db::Value::kNull;
  bool never = false;       // the value has no meaning in `kind`
  std::string buffer;       // the field's text when it cannot be viewed
  std::string folded_text;  // the field's text folded
};

namespace {

// `key` (text) as a value of `kind`, as the comparison of values converts it;
// false when it has no meaning there.
bool ConvertKey(const db::Value& key, db::Value::Kind kind, db::Value* out) {
  *out = key;
  if (key.kind() != db::Value::kString) return true;
  const std::string& text = key.AsText();
  int64_t i = 0;
  double d = 0;
  bool b = false;
  switch (kind) {
    case db::Value::kString:
      return true;
    case db::Value::kBoolean:
      if (!key.ToBoolean(&b)) return false;
      *out = db::Value(b);
      return true;
    case db::Value::kDateTime:
      if (!key.ToDateTime(&d)) return false;
      *out = db::Value::DateTime(d);
      return true;
    case db::Value::kInteger:
      if (db::ParseInteger(text, &i)) {
        *out = db::Value(i);
        return true;
      }
      [[fallthrough]];
    default:
      if (!key.ToFloat(&d)) return false;
      *out = db::Value(d);
      return true;
  }
}

}  // namespace

bool DbfTable::RecordMatches(std::vector<LocateKey>& keys) {
  for (LocateKey& k : keys) {
    if (!k.text) {
      db::Value v;
      if (k.field->IsBlob())
        v = k.field->AsValue();
      else if (!GetFieldValue(*k.field, &v))
        v = db::Value();
      if (v.IsNull()) {
        if (!k.value.IsNull()) return false;
        continue;
      }
      if (v.kind() != k.kind) {
        k.kind = v.kind();
        k.never = !ConvertKey(k.value, k.kind, &k.value);
      }
      if (k.never || !db::Value::Equal(v, k.value)) return false;
      continue;
    }
    std::string_view text = k.field->AsStringView(&k.buffer);
    if (k.fold) {
      k.folded_text.assign(text);
      FoldCase(&k.folded_text);
      text = k.folded_text;
    }
    if (text == k.key) continue;
    if (k.partial && k.key.size() < text.size() && text.compare(0, k.key.size(), k.key) == 0)
      continue;
    return false;
  }
  return true;
}

bool DbfTable::LocateRecord(const std::string& key_fields, const std::vector<db::Value>& key_values,
                            db::LocateOptions options) {
  CheckBrowseMode();
  std::vector<LocateKey> keys;
  size_t start = 0;
  while (start <= key_fields.size()) {
    size_t end = key_fields.find(';', start);
    if (end == std::string::npos) end = key_fields.size();
    std::string name(db::Trim(std::string_view(key_fields).substr(start, end - start)));
    if (!name.empty()) keys.emplace_back().field = &FieldByName(name);
    start = end + 1;
  }
  if (keys.empty() || key_values.size() != keys.size()) return false;
  for (size_t i = 0; i < keys.size(); ++i) {
    LocateKey& k = keys[i];
    k.text = IsTextType(k.field->DataType());
    if (!k.text) {
      k.value = key_values[i];
      k.kind = k.value.kind();
      continue;
    }
    k.key = key_values[i].AsText();
    k.fold = options.Has(db::loCaseInsensitive);
    if (k.fold) FoldCase(&k.key);
    k.partial = options.Has(db::loPartialKey) && i + 1 == keys.size();
  }

  bool found = false;
  cursor_->First();
  try {
    while (!found && GetRecord(scan_.data(), gmNext) == grOK) {
      read_buffer_ = scan_.data();
      found = RecordMatches(keys);
      read_buffer_ = nullptr;
    }
  } catch (...) {
    read_buffer_ = nullptr;
    UpdateCursorPos();
    throw;
  }
  if (!found) {
    UpdateCursorPos();
    return false;
  }
  Resync();
  return true;
}

}  // namespace dbf
