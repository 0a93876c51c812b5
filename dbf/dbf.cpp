/*
 * Presents a DBF file as a dataset: DbfFile does the reading, writing and locking, while a cursor
 * decides which record comes next, in physical or index order. InternalOpen builds the file, the
 * field layout and then the cursor, and InternalClose drops them in reverse. Records pass through
 * GetRecord and FetchRecord into buffers that begin with a small header holding the record number;
 * field access, filters and locates all read such a buffer. Memo text being edited waits in one
 * stream per field until InternalPost stores it together with the record. Several members point
 * into others, so replacing the cursor or file has a fixed order.
 */
#include "dbf/dbf.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <utility>

#include "db/db_error.h"
#include "db/db_str.h"
#include "db/db_util.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_str.h"
#include "dbf/table/dbf_memo.h"

namespace dbf {

namespace {

constexpr int kMajorVersion = 7;
constexpr int kMinorVersion = 0;

// The buffer doubles as long as getcwd reports it too small. Any other failure gives "/", so that
// callers still have an absolute path to build on.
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
  // The bound includes path.size() so that the part after the last slash is handled too. Empty
  // parts and "." vanish, ".." removes the part before it, and at the root it removes nothing:
  // "/a/b/../c/." gives "/a/c". The root itself comes out as empty text, to which SetFilePath adds
  // the slash.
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
      // 0xD7 is the multiplication sign, which sits among the capitals and has no lower case.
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
      // Every result stays below U+0180 and so takes two bytes again, even Ÿ, whose small letter
      // lies in the Latin-1 range (C5 B8 becomes C3 BF). The extra step of i passes over the
      // second byte.
      out[i] = char(0xC0 | (cp >> 6));
      out[i + 1] = char(0x80 | (cp & 0x3F));
      ++i;
    }
  }
}

// BuildFieldDefs and GetFieldText use this to pick the numeric fields that can be handed out as
// text. ftBCD is not among them, since its scaled value has to go through GetFieldValue.
bool IsNumberType(db::FieldType t) {
  return t == db::ftSmallint || t == db::ftInteger || t == db::ftWord || t == db::ftLargeint ||
         t == db::ftFloat;
}

// A table without a memo file gives empty text here rather than an error.
std::string ReadMemoOrNothing(MemoFile* memo, int64_t block) {
  std::string out;
  if (memo) memo->ReadMemo(block, &out);
  return out;
}

}  // namespace

// --- DbfBlobStream -------------------------------------------------------

int64_t DbfBlobStream::Read(void* buffer, int64_t count) {
  // The count is limited to what lies between the position and the end; a negative count, or a
  // position at the end, reads nothing and returns 0.
  int64_t n = std::clamp<int64_t>(Size() - position_, 0, std::max<int64_t>(count, 0));
  if (n > 0) std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

void DbfBlobStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return;
  // Writing overwrites from the current position and lengthens the data only when it runs past the
  // end; text behind the written part stays. Replacing a memo therefore needs the stream emptied
  // first, which bmWrite does in CreateBlobStream.
  if (position_ + count > Size()) data_.resize(size_t(position_ + count));
  std::memcpy(data_.data() + position_, buffer, size_t(count));
  position_ += count;
}

// --- Naming and properties -----------------------------------------------

DbfTable::DbfTable() {
  // An empty path still sets the full path, to the current directory, so a table given only a name
  // can be opened.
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
  // Major 7 and minor 0 read as "7.00".
  return Format("%d.%02d", kMajorVersion, kMinorVersion);
}

void DbfTable::SetFilePath(const std::string& path) {
  CheckInactive();
  file_path_ = path;
  // The trailing slash is part of the stored form of both paths. An absolute path is taken as
  // written, and only a relative one is resolved against the current directory at the time of this
  // call; a later change of directory does not move the table.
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
  // A name with a directory is split in two: "/data/a.dbf" sets the table name "a.dbf" and the
  // path "/data/". A bare name leaves the path as it was.
  table_name_ = name.substr(slash + 1);
  SetFilePath(name.substr(0, slash + 1));
}

void DbfTable::SetTableLevel(int level) {
  // An unknown level is ignored without an error. Setting the level the table already has is
  // allowed even while it is open, because the check for a closed table comes after that test.
  if (level != 3 && level != 4 && level != 7 && level != 25 && level != 30) return;
  if (level == table_level_) return;
  CheckInactive();
  table_level_ = level;
}

void DbfTable::SetShowDeleted(bool on) {
  // On an open table the change has to be followed by a refresh, since the records fetched so far
  // were accepted under the old setting.
  if (on == show_deleted_) return;
  if (Active()) CheckBrowseMode();
  show_deleted_ = on;
  if (Active()) Refresh();
}

bool DbfTable::IsDeleted() const {
  // A table opened with record length 0 has no deletion flag to read.
  return Active() && file_ && file_->RecordLength() > 0 && FieldRecord()[0] == '*';
}

void DbfTable::SetStorage(DbfStorage storage) {
  CheckInactive();
  storage_ = storage;
}

void DbfTable::SetMemoryStreams(std::shared_ptr<MemoryStream> table,
                                std::shared_ptr<MemoryStream> memo) {
  // The streams are taken over by the next open with memory storage. Opening or creating the table
  // then puts the streams of the file back into these members, so that the data outlives the
  // DbfFile.
  CheckInactive();
  memory_ = std::move(table);
  memo_memory_ = std::move(memo);
}

// --- Index order ---------------------------------------------------------

namespace {

// Key field texts compared as SortFields are: blanks around them and letter
// case aside.
bool SameKeyText(std::string_view a, std::string_view b) {
  return db::SameText(db::Trim(a), db::Trim(b));
}

}  // namespace

void DbfTable::SetIndexName(const std::string& name) {
  // While the table is closed the name is merely kept; InternalOpen applies it through MakeCursor,
  // which clears it if no such index is found.
  index_name_ = name;
  if (!Active()) return;
  CheckBrowseMode();
  ApplyIndexName();
}

std::string DbfTable::IndexFieldNames() const {
  for (const db::IndexDef& def : IndexDefs())
    if (def.name == index_name_) return def.fields;
  return {};
}

void DbfTable::SetIndexFieldNames(const std::string& names) {
  for (const db::IndexDef& def : IndexDefs()) {
    // The first definition with these fields wins. If none has them the table falls back to
    // physical order, without an error.
    if (SameKeyText(def.fields, names)) {
      SetIndexName(def.name);
      return;
    }
  }
  SetIndexName("");
}

// The cursor that IndexName asks for; an unknown name gives the physical
// order and an empty IndexName.
std::unique_ptr<DbfCursor> DbfTable::MakeCursor() {
  // index_cursor_ is a plain pointer to the object cursor_ owns, so it is cleared before that
  // object can be replaced. The caller has to store the returned cursor in cursor_ at once,
  // because index_cursor_ already points to it.
  index_cursor_ = nullptr;
  locate_cursor_.reset();
  std::string name(db::Trim(index_name_));
  IndexFile* index = nullptr;
  // Index files belong to file storage; a table in memory gets the physical order whatever the
  // name says.
  if (!name.empty() && storage_ == stoFile) {
    name = file_->IndexPath(name);
    index = file_->IndexByName(name);
  }
  if (index == nullptr) {
    index_name_.clear();
    return std::make_unique<PhysicalCursor>(file_.get());
  }
  auto cursor =
      std::make_unique<IndexCursor>(file_.get(), index, std::max(index->TagIndexOf(name), 0));
  index_cursor_ = cursor.get();
  return cursor;
}

void DbfTable::ApplyIndexName() {
  // The record number is noted from the active buffer before the cursor changes. It is 0 outside
  // browse mode and for an empty table, and the new cursor then starts at the first record.
  const int64_t rec = State() == db::dsBrowse && !IsEmpty() ? RecNoOf(ActiveBuffer()) : 0;
  cursor_ = MakeCursor();
  // The range is set before positioning, so that the cursor is placed within the detail records of
  // the current master.
  ApplyMasterRange();
  if (rec > 0)
    cursor_->SetPhysicalRecNo(rec);
  else
    cursor_->First();
  if (State() == db::dsBrowse) Resync();
}

void DbfTable::RefreshIndexDefs() {
  IndexFile* mdx = file_->ProductionIndex();
  if (mdx == nullptr) return;
  // Walking the tags changes the selected one, which the index file shares with its cursors, so
  // the former selection is put back at the end.
  const int keep = mdx->SelectedTag();
  for (int i = 0; i < mdx->TagCount(); ++i) {
    mdx->SelectTagIndex(i);
    const std::string name = mdx->TagName();
    // Definitions already present are left as they are, including their options; tags are only
    // added. This makes it possible to call the method again after an index was created.
    const bool known = std::any_of(IndexDefs().begin(), IndexDefs().end(),
                                   [&](const db::IndexDef& d) { return d.name == name; });
    if (known) continue;
    // A distinct tag is shown as a primary index and a unique tag as a unique one. Each gets
    // ixExpression, since its key is the expression text read from the index file.
    db::IndexOptions options{db::ixExpression};
    if (mdx->Descending()) options.Include(db::ixDescending);
    if (mdx->UniqueMode() == iuDistinct) options.Include(db::ixPrimary);
    if (mdx->UniqueMode() == iuUnique) options.Include(db::ixUnique);
    db::IndexDef& def = IndexDefs().Add(name, mdx->Expression(), options);
    def.expression = def.fields;
  }
  if (keep >= 0 && keep < mdx->TagCount()) mdx->SelectTagIndex(keep);
}

void DbfTable::OpenIndexDefinitions() {
  for (int i = 0; i < IndexDefs().Count(); ++i) {
    // Works on a copy of the definition, to which `expression` may refer below; a definition
    // without an expression uses its field list as one.
    const db::IndexDef def = IndexDefs()[i];
    const std::string name(db::Trim(def.name));
    const std::string& expression = def.expression.empty() ? def.fields : def.expression;
    if (name.empty()) continue;
    const std::string path = file_->IndexPath(name);
    if (file_->IndexByName(path) != nullptr) continue;
    // A name with a file extension stands for an index file of its own, any other for a tag of the
    // production index. Existing files are opened, and what is still missing afterwards is created
    // at the end of the loop.
    if (HasFileExtension(name)) {
      if (::access(path.c_str(), F_OK) == 0) {
        file_->OpenIndexFile(path);
        continue;
      }
    } else if (file_->ProductionIndex() == nullptr &&
               ::access(file_->ProductionIndexFileName().c_str(), F_OK) == 0) {
      // A production index present but not flagged in the header; a file
      // refused by its collation check is not made again.
      if (file_->OpenProductionIndex(false) == nullptr || file_->IndexByName(name) != nullptr)
        continue;
    }
    // A read-only open changes no file: the index stays missing.
    if (opened_read_only_ || expression.empty()) continue;
    CreateIndexExclusively(name, expression, def.options);
  }
}

void DbfTable::CreateIndexExclusively(const std::string& name, const std::string& fields,
                                      db::IndexOptions options) {
  // Creating a tag needs the table to itself for the duration.
  const bool shared = file_->NeedLocks() && !opened_read_only_;
  // Each TryExclusive is matched by one EndExclusive, on the failing path as well; without that
  // the table would stay closed to other users after an index could not be built. Tables that need
  // no locks skip both.
  if (shared) file_->TryExclusive();
  try {
    file_->CreateIndexTag(name, fields, options);
  } catch (...) {
    if (shared) file_->EndExclusive();
    throw;
  }
  if (shared) file_->EndExclusive();
}

void DbfTable::AddIndex(const std::string& name, const std::string& fields,
                        db::IndexOptions options) {
  CheckActive();
  if (storage_ == stoFile) {
    CheckBrowseMode();
    // The tag list may change under the cursors: they are made anew.
    const int64_t rec = IsEmpty() ? 0 : RecNoOf(ActiveBuffer());
    // The physical cursor stands in while the index is built, so that no cursor refers to a tag
    // that may move. index_cursor_ goes first, as the assignment to cursor_ destroys the object it
    // points to.
    index_cursor_ = nullptr;
    locate_cursor_.reset();
    cursor_ = std::make_unique<PhysicalCursor>(file_.get());
    if (rec > 0) cursor_->SetPhysicalRecNo(rec);
    try {
      CreateIndexExclusively(name, fields, options);
    } catch (...) {
      // A failed creation still has to bring back the order the user had before the error is
      // passed on.
      ApplyIndexName();
      throw;
    }
  }
  int i = IndexDefs().IndexOf(name);
  // An older definition of the same name is replaced, not doubled. For a table in memory this
  // entry is all that happens, as no index is built there.
  if (i >= 0) IndexDefs().Remove(i);
  IndexDefs().Add(name, fields, options);
  if (storage_ == stoFile) {
    RefreshIndexDefs();
    ApplyIndexName();
  }
}

// --- Master/detail -------------------------------------------------------

DbfMasterLink::~DbfMasterLink() = default;

void DbfMasterLink::SetFieldNames(const std::string& names) {
  field_names_ = names;
  LayoutChanged();
}

void DbfMasterLink::LayoutChanged() {
  // The old parser goes first, whatever follows, as it was built on the former master file. The
  // new one is stored after its expression has compiled; if that fails the link has no parser, and
  // ApplyMasterRange asks ValidExpression before it uses one.
  parser_.reset();
  auto* master = dynamic_cast<DbfTable*>(GetDataSet());
  if (Active() && !field_names_.empty() && master != nullptr && master->GetDbfFile() != nullptr) {
    auto parser = std::make_unique<DbfParser>(*master->GetDbfFile());
    parser->ParseExpression(field_names_);
    parser_ = std::move(parser);
  }
  if (!detail_->Active()) return;
  if (Active())
    detail_->MasterChanged();
  else
    detail_->MasterDisabled();
}

void DbfMasterLink::DataSetChanged() {
  if (detail_->Active()) detail_->MasterChanged();
}

db::Value DbfMasterLink::Value() {
  // The unchecked cast relies on LayoutChanged, which makes a parser only when the master is an
  // open DbfTable. Callers must have tested ValidExpression.
  auto& master = static_cast<DbfTable&>(*GetDataSet());
  const char* result = parser_->ExtractFromBuffer(master.FieldRecord());
  switch (parser_->ResultType()) {
    // The result of a real expression ends with a zero byte, while a plain field is read in place
    // from the record and has none, so its length comes from the parser.
    case etString: {
      const size_t length =
          parser_->IsExpression() ? std::strlen(result) : size_t(std::max(parser_->ResultLen(), 0));
      std::string text(result, length);
      const int from = master.GetDbfFile()->UseCodePage();
      const int to = detail_->GetDbfFile()->UseCodePage();
      // The value is compared with keys made of the detail table's bytes, so text has to move from
      // the master's code page to the detail's. If a code page is unknown (0) or the conversion
      // fails, the bytes are used as they are.
      std::string converted;
      if (from != 0 && to != 0 && from != to && ConvertCodePage(text, from, to, &converted))
        text = std::move(converted);
      return db::Value(std::move(text));
    }
    case etInteger: {
      int32_t v;
      // The number is copied out instead of read through a cast pointer, because the result may
      // lie at any address within a record.
      std::memcpy(&v, result, sizeof v);
      return db::Value(int64_t(v));
    }
    case etLargeInt: {
      int64_t v;
      std::memcpy(&v, result, sizeof v);
      return db::Value(v);
    }
    case etFloat:
    case etDateTime: {
      double v;
      std::memcpy(&v, result, sizeof v);
      return db::Value(v);
    }
    default:
      return db::Value(result[0] != 0);
  }
}

void DbfTable::SetMasterSource(db::DataSource* source) {
  master_link_.SetDataSource(source);
}

bool DbfTable::ApplyMasterRange() {
  if (index_cursor_ == nullptr || !master_link_.Active() || !master_link_.ValidExpression())
    return false;
  const db::Value value = master_link_.Value();
  // The same value serves as both ends, so the range holds exactly the entries with the master's
  // key. Neither the cursor nor the buffers are moved here; callers position afterwards, as
  // MasterChanged does with First.
  SetRangeKeys(value, value);
  return true;
}

void DbfTable::MasterChanged() {
  if (State() != db::dsBrowse) CheckBrowseMode();
  if (!ApplyMasterRange()) return;
  First();
}

void DbfTable::MasterDisabled() {
  if (index_cursor_ == nullptr) return;
  CancelRange();
}

size_t DbfTable::BuildKey(IndexCursor& cursor, const db::Value& value) {
  IndexFile& index = cursor.Index();
  // Length, type and conversion all belong to the selected tag, and another cursor may have
  // selected a different one in the same file.
  if (index.SelectedTag() != cursor.Tag()) index.SelectTagIndex(cursor.Tag());
  const size_t length = size_t(index.KeyLength());
  key_.resize(std::max<size_t>(length, 1));
  if (index.KeyType() == 'C') {
    // The value's bytes as the field holds them, padded with blanks.
    std::string owned;
    const std::string* text = value.TextIf();
    if (text == nullptr) {
      owned = value.AsText();
      text = &owned;
    }
    // Longer text is cut to the key length, shorter text is filled up: "AB" for a key of 5 becomes
    // "AB" and three blanks, and 2 is returned. LocateThroughIndex needs that count to compare the
    // given part alone. Numeric keys return 0.
    const size_t n = std::min(text->size(), length);
    std::memcpy(key_.data(), text->data(), n);
    std::memset(key_.data() + n, ' ', length - n);
    return n;
  }
  double number = 0;
  // Null, and text that is no number, cannot become a numeric key and raise an error; for a
  // character key null is simply all blanks.
  if (!value.ToFloat(&number))
    throw db::EDatabaseError(db::Format(db::str::kInvalidFloat, value.AsText().c_str()));
  index.Key().FromNumber(number, key_.data());
  return 0;
}

void DbfTable::SetRangeKeys(const db::Value& low, const db::Value& high) {
  BuildKey(*index_cursor_, low);
  // Both keys are built in key_, so the lower one is copied out before the second call overwrites
  // it.
  std::vector<uint8_t> low_key = key_;
  BuildKey(*index_cursor_, high);
  index_cursor_->SetRange(low_key.data(), key_.data());
}

void DbfTable::SetRange(const db::Value& low, const db::Value& high) {
  CheckBrowseMode();
  if (index_cursor_ == nullptr) return;
  SetRangeKeys(low, high);
  // The cursor returns to the active record first, and Resync then fetches the buffers again under
  // the new range.
  UpdateCursorPos();
  Resync();
}

void DbfTable::CancelRange() {
  CheckBrowseMode();
  if (index_cursor_ == nullptr) return;
  index_cursor_->CancelRange();
  UpdateCursorPos();
  Resync();
}

bool DbfTable::SearchKey(const db::Value& key, db::SearchKeyType type) {
  CheckBrowseMode();
  if (index_cursor_ == nullptr) return false;
  // A pending journal is looked at before the tree is read, as in the moves to the first and last
  // record.
  file_->CheckJournal();
  BuildKey(*index_cursor_, key);
  if (!index_cursor_->SearchKey(key_.data(), type)) return false;
  Resync();
  if (IsEmpty()) return false;
  UpdateCursorPos();
  if (!index_cursor_->OnRecord()) return false;
  // Resync may have settled on a different record than the search, for instance when a filter
  // hides the one found. The entry now current is compared again: if 10 was sought for equality
  // and the dataset stands on 11, c is above 0 and the answer is false.
  const int c = index_cursor_->Index().Comparator()(index_cursor_->CurrentKey(), key_.data());
  return type == db::stEqual ? c == 0 : type == db::stGreaterEqual ? c >= 0 : c > 0;
}

// The Filter text is compiled on the table's fields with trimmed, translated
// text; partial matching is on unless the options ask for full comparison.
void DbfTable::CompileFilter() {
  // The former filter goes before the new text is compiled, so that a failure cannot leave the
  // table filtered by an outdated condition.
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
  // opened_read_only_ is the state at opening; changing the read-only property later does not
  // count. A table whose text cannot be translated at all is not to be changed either.
  return Active() && !opened_read_only_ && translation_ != tmNoneAvailable;
}

// --- Opening, closing, creating ------------------------------------------

std::unique_ptr<DbfFile> DbfTable::NewFile(PagedFileMode mode) const {
  // The object is configured but not opened, so callers can still set creation details such as
  // version and language. The file is treated as unchanging only when the table is read-only too.
  auto f = std::make_unique<DbfFile>();
  f->SetFileName(FullTableName());
  f->SetMode(mode);
  f->SetUnchanging(unchanging_ && read_only_);
  f->SetDateTimeMode(date_time_handling_);
  f->SetDurable(durable_);
  if (OnRepair) f->SetOnRepair(OnRepair);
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
  // Creation happens for memory storage without a stream, or when the open mode asks for it. In
  // normal mode a missing file goes on to Open. BeforeAutoCreate can stop the whole opening by
  // returning false.
  if (!exists && (open_mode_ != omNormal || storage_ == stoMemory)) {
    if (BeforeAutoCreate && !BeforeAutoCreate()) return false;
    CreateTable();
  }
  // The first condition that holds decides: memory storage before read-only, and read-only before
  // exclusive.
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
    // Has to be set before the index definitions are opened, since they consult it before creating
    // anything on disk.
    opened_read_only_ = read_only_;
    SetRecordLayout(kBufferHeader, kLentOffset);
    // The file calls this before its read window is given up, so that records lent from the window
    // are copied while their bytes are still there.
    file_->SetWindowRelease([this] { OwnLentRecords(); });
    if (storage_ == stoFile) {
      RefreshIndexDefs();
      OpenIndexDefinitions();
    }
  } catch (...) {
    file_.reset();
    throw;
  }
  // Language and back link are remembered beyond closing, so that CreateTable can give them to a
  // new file.
  last_language_id_ = file_->LanguageId();
  last_back_link_ = file_->BackLink();
  blobs_.clear();
  blobs_.resize(size_t(FieldDefs().Count()));
  scan_.assign(size_t(RecordBufferSize()), 0);
  locked_rec_ = -1;
  cursor_ = MakeCursor();
  ApplyMasterRange();
  // A stored filter that does not compile is dropped rather than failing the open.
  try {
    CompileFilter();
  } catch (const EDbfError&) {
    DropFilter();
  }
  return true;
}

void DbfTable::InternalClose() {
  // Lent records point into the file's window and must be copied while the file exists; the edit
  // lock, too, needs file_ for its release. The filter and the cursors were built on the file and
  // go before it.
  OwnLentRecords();
  ReleaseEditLock();
  blobs_.clear();
  filter_.reset();
  index_cursor_ = nullptr;
  locate_cursor_.reset();
  cursor_.reset();
  // file_ is already empty when the file reports an error on closing, so the table is left closed
  // even if that throws.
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
    // System fields are not shown, so a dataset field's number differs from its place in the file.
    // dbf_index_ and spans_ get one entry per visible field: if the file's first field is a system
    // field, field number 1 finds 1 in dbf_index_[0].
    if (def.IsSystemField()) continue;
    const std::string name = names.Add(def.FieldName());
    // A changed name is written back into the file's definitions, so that filters and index
    // expressions can find the field under the name the dataset shows.
    if (name != def.FieldName()) def.SetFieldName(name);
    db::FieldType type = def.FieldType();
    int size =
        (type == db::ftString || type == db::ftBytes || type == db::ftVarBytes) ? def.Size() : 0;
    db::FieldDef& fd = FieldDefs().Add(name, type, size, def.Required());
    fd.precision = def.Precision();
    dbf_index_.push_back(i);
    const bool text = IsTextType(type);
    // Binary fields do not hold their value as text, and a nullable field may be null whatever its
    // bytes say, so neither is read straight from the record.
    const bool text_bytes = !def.IsBinary() && def.NullPosition() < 0;
    spans_.push_back({def.Offset(), def.Size(), type, (text || IsNumberType(type)) && text_bytes,
                      text, def.IsBlob(), def.IsBlob() && text_bytes});
  }
}

void DbfTable::UpdateFieldDefs() {
  if (Active()) return;
  // The file is opened for its field list alone. file_ has to be set meanwhile because
  // BuildFieldDefs reads it, and it is emptied again on both ways out.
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
    // Dropping the old streams makes the creation start with new ones, which are taken over from
    // the file below.
    memory_.reset();
    memo_memory_.reset();
  }
  std::unique_ptr<DbfFile> f = NewFile(storage_ == stoMemory ? pfMemoryCreate : pfExclusiveCreate);
  f->SetDbfVersion(version);
  f->SetLanguageId(last_language_id_);
  f->SetBackLink(last_back_link_);
  // This stands before the try, so a failure to open does not reach the unlink below, which is
  // meant for a file this call has begun to write.
  f->Open();
  try {
    f->FinishCreate(defs, IsFoxPro(version) ? kFoxProMemoBlockSize : kDbaseMemoBlockSize);
    f->FlushHeader();
    // Write failures are kept as a state of the file and not thrown, so both the table and the
    // memo are asked before the creation counts as done.
    if (f->WriteError()) throw EDbfWriteError(str::kWriteError, f->FileName(), f->WriteErrno());
    if (f->Memo() && f->Memo()->WriteError())
      throw EDbfWriteError(str::kWriteError, f->Memo()->FileName(), f->Memo()->WriteErrno());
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
  // A buffer starts with three 4-byte numbers: the record number, zero, and the sequential number,
  // which is filled for the physical cursor alone. The record's bytes follow at kBufferHeader
  // unless they are lent.
  return int32_t(GetLE32(buffer));
}

bool DbfTable::AcceptFiltered(uint8_t* buffer) {
  // The compiled filter runs first, so the event handler sees only records that passed it. While
  // the handler runs, field access is pointed at the candidate's buffer; the former buffer is put
  // back even when the handler throws.
  if (filter_ && !filter_->Accept(RecordOf(buffer))) return false;
  if (OnFilterRecord) {
    const uint8_t* keep = FieldBufferSet();
    SetFieldBuffer(buffer);
    bool accept = true;
    try {
      OnFilterRecord(*this, accept);
    } catch (...) {
      SetFieldBuffer(keep);
      throw;
    }
    SetFieldBuffer(keep);
    return accept;
  }
  return true;
}

db::DataSet::GetResult DbfTable::GetRecord(uint8_t* buffer, GetMode mode) {
  if (!cursor_) return grError;
  // A locate hands over the record it has just read and accepted: the
  // dataset's fetch of that same record takes it instead of reading again.
  const int64_t handed = std::exchange(handed_rec_, 0);
  if (handed != 0 && mode == gmCurrent && cursor_->OnRecord() &&
      cursor_->PhysicalRecNo() == handed) {
    std::memcpy(buffer + kBufferHeader, RecordOf(scan_.data()), size_t(file_->RecordLength()));
    // The bytes were just copied into the buffer itself, so any pointer to lent bytes left from
    // its earlier use has to go.
    SetLent(buffer, nullptr);
    PhysicalCursor* physical = cursor_->AsPhysical();
    PutLE32(buffer, uint32_t(handed));
    PutLE32(buffer + 4, 0);
    PutLE32(buffer + 8, uint32_t(physical != nullptr ? physical->SequentialRecNo() : 0));
    return AcceptRecord(buffer) ? grOK : grError;
  }
  return GetRecordFrom(*cursor_, buffer, mode);
}

db::DataSet::GetResult DbfTable::GetRecordAfter(const uint8_t* current, uint8_t* buffer,
                                                GetMode mode) {
  // The step of a scan in physical order, in one call.
  PhysicalCursor* physical = cursor_ ? cursor_->AsPhysical() : nullptr;
  if (physical == nullptr || mode != gmNext || handed_rec_ != 0)
    return DataSet::GetRecordAfter(current, buffer, mode);
  // The cursor is placed on the current record and stepped from there. With any other cursor or
  // direction, or a record waiting to be handed over, the general way is taken.
  physical->SetPhysicalRecNo(RecNoOf(current));
  forward_read_ = true;
  return FetchRecord<gmNext>(*physical, buffer);
}

db::DataSet::GetResult DbfTable::GetRecordFrom(DbfCursor& cursor, uint8_t* buffer, GetMode mode) {
  forward_read_ = mode == gmNext;
  // The physical cursor is stepped directly: a scan makes no virtual call per
  // record.
  if (PhysicalCursor* physical = cursor.AsPhysical()) return FetchRecord(*physical, buffer, mode);
  return FetchRecord(cursor, buffer, mode);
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
  // Sequential numbers of an index cursor are worked out when asked for.
  constexpr bool kPhysical = std::is_same_v<Cursor, PhysicalCursor>;
  const int length = file_->RecordLength();
  // Moves on until a record is accepted or the cursor reaches an end. For gmCurrent there is no
  // moving, so a record that is refused or incomplete gives grError after one turn.
  for (;;) {
    bool on_record = kMode == gmNext    ? cursor.Next()
                     : kMode == gmPrior ? cursor.Prev()
                                        : cursor.OnRecord();
    if (!on_record) return kMode == gmNext ? grEOF : kMode == gmPrior ? grBOF : grError;
    int64_t n = cursor.PhysicalRecNo();
    // A read-only open lends the records of a forward scan in physical order
    // from the window instead of copying them. It never edits, so the paths
    // that change a record always find its bytes in the buffer.
    const uint8_t* lent = nullptr;
    int got = 0;
    if constexpr (kPhysical && kMode == gmNext) {
      if (opened_read_only_) {
        int64_t held = 0;
        lent = file_->PeekAhead(file_->UnitPosition(n), length, &held);
        got = int(held);
        if (lent != nullptr) lent_ = true;
      }
    }
    if (lent == nullptr) got = cursor.ReadRecord(buffer + kBufferHeader, kMode == gmNext);
    SetLent(buffer, lent);
    // Fewer bytes than a record mean that the file ends within it; a scan passes over such a
    // record instead of showing part of it.
    bool whole = got >= length;
    PutLE32(buffer, uint32_t(n));
    PutLE32(buffer + 4, 0);
    PutLE32(buffer + 8, uint32_t(kPhysical ? cursor.SequentialRecNo() : 0));
    if (whole && AcceptRecord(buffer)) return grOK;
    if (kMode == gmCurrent) return grError;
  }
}

void DbfTable::OwnRecord(uint8_t* buffer) {
  const uint8_t* lent = RecordOf(buffer);
  // A record whose pointer leads to its own buffer is already owned, so calling this twice does no
  // harm.
  if (lent == buffer + kBufferHeader) return;
  std::memcpy(buffer + kBufferHeader, lent, size_t(file_->RecordLength()));
  SetLent(buffer, nullptr);
}

void DbfTable::OwnLentRecords() {
  // lent_ spares the work when nothing was lent since the last call. It is set in FetchRecord
  // together with the first lent pointer.
  if (!lent_) return;
  lent_ = false;
  // The dataset's fetch buffer is written afresh before it is read; the
  // buffers below may be read again.
  if (ActiveBuffer() != nullptr) OwnRecord(ActiveBuffer());
  if (!scan_.empty()) OwnRecord(scan_.data());
  if (FieldBufferSet() != nullptr) OwnRecord(const_cast<uint8_t*>(FieldBufferSet()));
}

void DbfTable::InternalFirst() {
  file_->CheckJournal();
  cursor_->First();
  // A new pass over the table begins here, so memo text read ahead in an earlier pass is dropped
  // and read again.
  DropMemoReadAhead();
}

void DbfTable::InternalLast() {
  file_->CheckJournal();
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
  // Without an index the number is the physical one. With an index it is the place in the current
  // order, for which the cursor must first stand on the active record; a record being inserted has
  // no place yet and gives 0.
  if (index_cursor_ == nullptr) return int(RecNoOf(ActiveBuffer()));
  if (State() == db::dsInsert) return 0;
  UpdateCursorPos();
  return int(std::min<int64_t>(index_cursor_->SequentialRecNo(), IndexCursor::kAfterEnd));
}

int DbfTable::PhysicalRecNo() const {
  if (!Active() || IsEmpty()) return 0;
  return int(RecNoOf(ActiveBuffer()));
}

void DbfTable::SetRecNo(int rec_no) {
  CheckBrowseMode();
  if (index_cursor_ != nullptr)
    index_cursor_->SetSequentialRecNo(rec_no);
  else
    cursor_->SetPhysicalRecNo(rec_no);
  Resync();
}

int DbfTable::RecordCount() {
  if (!file_) return 0;
  if (index_cursor_ != nullptr) return int(index_cursor_->SequentialRecordCount());
  // The count is limited before it is narrowed to int.
  return int(std::min(file_->RecordCount(), kMaxRecordCount));
}

db::Bookmark DbfTable::BookmarkOf(const uint8_t* buffer) const {
  // A bookmark is the first four bytes of the buffer, the physical record number, and so stays
  // usable when the index order changes.
  return db::Bookmark(buffer, buffer + 4);
}

void DbfTable::InternalGotoBookmark(const db::Bookmark& bookmark) {
  cursor_->SetPhysicalRecNo(int32_t(GetLE32(bookmark.data())));
}

bool DbfTable::BookmarkValid(const db::Bookmark& bookmark) {
  if (!file_ || bookmark.size() != 4) return false;
  int64_t n = int32_t(GetLE32(bookmark.data()));
  // Only size and range are tested; whether the filter or the deletion flag hides the record plays
  // no part.
  return n >= 1 && n <= file_->RecordCount();
}

// --- Field values --------------------------------------------------------

const DbfFieldDef& DbfTable::DefOf(const db::Field& field) const {
  // Field numbers count from 1, so callers first rule out 0 and below.
  return file_->FieldDefs()[dbf_index_[size_t(field.FieldNo() - 1)]];
}

bool DbfTable::GetFieldValue(const db::Field& field, db::Value* value) {
  if (!file_ || field.FieldNo() <= 0) return false;
  const DbfFieldDef& def = DefOf(field);
  FieldValue fv;
  // Without a target the question is just whether the field holds a value, and the conversion is
  // left out.
  if (!file_->GetFieldData(def, field.DataType(), FieldRecord(), value ? &fv : nullptr))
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
  // Writes go to the buffer's own bytes, not through RecordOf. That holds because records are lent
  // in read-only opens alone, which do not edit.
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
      // A BCD value travels as an integer scaled by 10000, the counterpart of the division in
      // GetFieldValue: 12 is stored as 120000 and 1.2345 as 12345. The floating case rounds,
      // because the product may fall just below the whole number.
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

bool DbfTable::FieldTextView(const db::Field& field, int* offset, int* size,
                             bool* keep_leading) const {
  const int field_no = field.FieldNo();
  if (!file_ || field_no <= 0 || size_t(field_no) > spans_.size()) return false;
  const FieldSpan& span = spans_[size_t(field_no - 1)];
  // If the dataset's field was given another type than the file's, its text must come from a
  // conversion, so no view is offered.
  if (!span.viewed || span.type != field.DataType()) return false;
  *offset = span.offset;
  *size = span.size;
  *keep_leading = span.keep_leading;
  return true;
}

// Fields with a text view (FieldTextView) are read by Field::AsStringView
// itself; the others come here.
bool DbfTable::GetFieldText(const db::Field& field, std::string_view* text) {
  if (!file_ || field.FieldNo() <= 0 || field.Transliterate()) return false;
  const db::FieldType type = field.DataType();
  const bool text_type = IsTextType(type);
  if (!text_type && !IsNumberType(type)) return false;
  const DbfFieldDef& def = DefOf(field);
  if (!def.HasTextForm()) return false;
  file_->FieldDefs().FieldBytes(def, FieldRecord(), text_type, text);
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
  const uint8_t* record = FieldRecord();
  if (span.digits) {
    // The usual blank or digits are read here; any other text is read as the
    // number fields read it.
    const std::string_view text = TrimFieldBlanks(record + span.offset, span.size, false);
    // A blank field means that the record has no memo. A field of blanks followed by 12 gives
    // block 12, and a number beyond the 32-bit range is left to the general reading below.
    if (text.empty()) return 0;
    int64_t block = 0;
    if (db::ParsePlainDigits(text, &block) && block <= INT32_MAX) return block;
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
  // Each memo field has one stream, made at first use and then reused, so two callers with the
  // same field share its text and position. The reference lasts until the table is closed.
  if (!slot) slot = std::make_unique<DbfBlobStream>();
  DbfBlobStream& s = *slot;
  if (block > 0) {
    if (mode == bmWrite) {
      s.data_.clear();
    } else if (s.block_ != block) {
      // The memo is read only if the stream holds another block. Text already loaded or written
      // for this block stays, so a read during an edit sees what was written before it.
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
  // the scan began); any other read sees the file as it is now, unless it
  // cannot change.
  if (!forward_read_ && !memo->UnchangingOpen()) memo->DropReadAhead();
  return memo;
}

void DbfTable::ReadBlobText(const db::Field& field, std::string* text) {
  text->clear();
  if (!file_ || field.FieldNo() <= 0) return;
  if (State() == db::dsEdit || State() == db::dsInsert) {
    // During an edit the text comes from the stream, since changes are not in the memo file before
    // the post.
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
  // Asks the memo file whether the block has text, without fetching it.
  return !memo || !memo->HasText(block);
}

void DbfTable::InternalSetBlobText(db::Field& field, const std::string& text) {
  DbfBlobStream& s = CreateBlobStream(field, bmWrite);
  // bmWrite has emptied the stream, so the new text replaces the old one completely. Empty text
  // writes nothing but leaves the stream marked as modified, and the post then stores an empty
  // memo.
  s.Write(text.data(), int64_t(text.size()));
}

void DbfTable::ResetBlobStreams() {
  for (auto& s : blobs_) {
    if (!s) continue;
    // Text that was not posted is given up here. Starting or cancelling an edit, beginning a new
    // record and deleting all come through this, so that no text reaches another record.
    s->Reset();
    s->modified_ = false;
  }
}

void DbfTable::CommitBlobStreams(uint8_t* record, std::vector<DbfBlobStream*>* committed) {
  for (size_t i = 0; i < blobs_.size(); ++i) {
    DbfBlobStream* s = blobs_[i].get();
    // An untouched memo keeps its block number in the record, and its text is not written again.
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
        const int err = memo->WriteErrno();
        // The error state is cleared before throwing, so that a retry of the post is not refused
        // because of this failure.
        memo->ResetError();
        throw EDbfWriteError(str::kWriteError, memo->FileName(), err);
      }
    } else {
      block = 0;
    }
    // No memo is a blank field (a zero 4-byte number), as other readers expect.
    FieldValue stored = block;
    file_->SetFieldData(def, db::ftInteger, block > 0 ? &stored : nullptr, record);
    s->modified_ = false;
    s->block_ = block;
    // InternalPost needs this list to mark the streams as modified again if a later step fails.
    committed->push_back(s);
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
  // The lock is taken and the record read again in one step, so the edit starts from the bytes now
  // in the file. locked_rec_ is set afterwards: if BeginEdit throws, there is no lock to release.
  file_->BeginEdit(rec_no, ActiveBuffer() + kBufferHeader);
  locked_rec_ = rec_no;
}

void DbfTable::ReleaseEditLock() {
  // Forgetting the number makes a second call do nothing, so cancelling and closing can both come
  // here.
  if (locked_rec_ > 0 && file_) file_->EndEdit(locked_rec_);
  locked_rec_ = -1;
}

void DbfTable::InternalEdit() {
  LockAndReread(RecNoOf(ActiveBuffer()));
}

void DbfTable::InternalPost() {
  uint8_t* record = ActiveBuffer() + kBufferHeader;
  // The memos and the record are one change: a failure takes the memo
  // blocks back too, and the streams keep their text for a retry.
  std::vector<DbfBlobStream*> committed;
  try {
    file_->RunChange([&] {
      CommitBlobStreams(record, &committed);
      if (State() == db::dsInsert) {
        // The cursor goes to the number the append returned, which makes the new record the
        // current one.
        cursor_->SetPhysicalRecNo(file_->AppendRecord(record));
        return;
      }
      // On failure the record keeps its lock, so the post can be retried or cancelled.
      file_->WriteChangedRecord(locked_rec_, record);
    });
  } catch (...) {
    for (DbfBlobStream* s : committed) {
      s->modified_ = true;
      s->block_ = -1;
    }
    throw;
  }
  if (State() != db::dsInsert) {
    // The cursor stays on the changed record, and -1 keeps a later cancel or close from ending
    // this edit a second time.
    cursor_->SetPhysicalRecNo(locked_rec_);
    locked_rec_ = -1;
  }
}

void DbfTable::StartTransaction() {
  CheckActive();
  file_->StartTransaction();
}

void DbfTable::Commit() {
  CheckActive();
  file_->CommitTransaction();
}

void DbfTable::Rollback() {
  CheckActive();
  // An unfinished edit is cancelled first, as its record or lock may belong to what the rollback
  // takes back.
  if (State() == db::dsInsert || State() == db::dsEdit) Cancel();
  file_->RollbackTransaction();
  // The records, the count and the tags are as before the transaction.
  Resync();
}

bool DbfTable::InTransaction() const {
  return file_ && file_->InTransaction();
}

void DbfTable::SetDurable(bool on) {
  // The setting is kept for files opened later and passed on at once to one that is open.
  durable_ = on;
  if (file_) file_->SetDurable(on);
}

void DbfTable::InternalCancel() {
  ResetBlobStreams();
  ReleaseEditLock();
}

void DbfTable::InternalDelete() {
  ResetBlobStreams();
  // The record is marked in the file and in the buffer handed over; it is not removed.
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
  // Only text needs converting, as Equal can compare the other kinds with each other. `out` may be
  // the same object as `key`, which is how RecordMatches calls this.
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
      // For an integer field the key "5" becomes an integer, while "5.5" falls through and is
      // compared as a double, so it matches nothing instead of being rounded.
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
  // All keys have to match, and the first that does not ends the test for this record.
  for (LocateKey& k : keys) {
    if (!k.text) {
      db::Value v;
      // A memo's text lies outside the record, where the field holds just a block number, so the
      // field is asked for its value.
      if (k.field->IsBlob())
        v = k.field->AsValue();
      else if (!GetFieldValue(*k.field, &v))
        v = db::Value();
      if (v.IsNull()) {
        if (!k.value.IsNull()) return false;
        continue;
      }
      // The key is converted when the kind of the field's values is first met, and `never`
      // remembers a key that has no meaning there. Later records skip the conversion.
      if (v.kind() != k.kind) {
        k.kind = v.kind();
        k.never = !ConvertKey(k.value, k.kind, &k.value);
      }
      if (k.never || !db::Value::Equal(v, k.value)) return false;
      continue;
    }
    std::string_view text = k.field->AsStringView(&k.buffer);
    if (k.fold) {
      // The view may point straight into the record, so folding is done on a copy.
      k.folded_text.assign(text);
      FoldCase(&k.folded_text);
      text = k.folded_text;
    }
    if (text == k.key) continue;
    // A partial key has to match the beginning: "Sm" finds "Smith". An empty partial key matches
    // any text.
    if (k.partial && k.key.size() < text.size() && text.compare(0, k.key.size(), k.key) == 0)
      continue;
    return false;
  }
  return true;
}

// The current index cursor when its tag is keyed on `key_fields`, else the
// locate cursor on the tag of a definition whose SortField they are.
IndexCursor* DbfTable::CursorForKey(std::string_view key_fields) {
  if (storage_ != stoFile) return nullptr;
  const auto keyed_on = [&](IndexCursor& c) {
    IndexFile& index = c.Index();
    // The tag is selected before its expression is read; cursors on different tags of one file
    // share that selection.
    if (index.SelectedTag() != c.Tag()) index.SelectTagIndex(c.Tag());
    return SameKeyText(index.ExpressionView(), key_fields);
  };
  if (index_cursor_ != nullptr && keyed_on(*index_cursor_)) return index_cursor_;
  if (locate_cursor_ && keyed_on(*locate_cursor_)) return locate_cursor_.get();
  for (const db::IndexDef& def : IndexDefs()) {
    if (!SameKeyText(def.fields, key_fields)) continue;
    const std::string name = file_->IndexPath(std::string(db::Trim(def.name)));
    IndexFile* index = file_->IndexByName(name);
    if (index == nullptr) continue;
    // The cursor is kept for the next locate on the same fields and dropped when the order
    // changes. It is separate from cursor_, so a search through it does not move the dataset.
    locate_cursor_ =
        std::make_unique<IndexCursor>(file_.get(), index, std::max(index->TagIndexOf(name), 0));
    return locate_cursor_.get();
  }
  return nullptr;
}

int DbfTable::LocateThroughIndex(const std::string& key_fields, const db::Value& value,
                                 db::LocateOptions options) {
  // The result has three values: 1 for found, 0 for not there, and -1 when no index can answer and
  // the caller has to scan.
  IndexCursor* cursor = CursorForKey(key_fields);
  if (cursor == nullptr || cursor->Index().KeyLength() == 0) return -1;
  const size_t text_length = BuildKey(*cursor, value);
  IndexFile& index = cursor->Index();
  // One holding of the index lock for the whole locate: in shared use the
  // tree is read once.
  IndexHeaderLock held(index);
  const bool partial = options.Has(db::loPartialKey) && index.KeyType() == 'C';
  bool found = partial ? cursor->SearchKey(key_.data(), db::stGreaterEqual, int(text_length))
                       : cursor->SearchKey(key_.data(), db::stEqual);
  // The first visible record from the entry found on.
  if (found && GetRecordFrom(*cursor, scan_.data(), gmCurrent) != grOK)
    found = GetRecordFrom(*cursor, scan_.data(), gmNext) == grOK;
  if (found) {
    // The step to the next visible record may have left the wanted key behind, so the entry is
    // compared again. A partial key is compared over its own length: "Sm" accepts "Smith" but not
    // "Snow".
    const uint8_t* entry = cursor->CurrentKey();
    found = partial ? index.CurrentCollation().Compare(entry, key_.data(), int(text_length)) == 0
                    : index.Comparator()(entry, key_.data()) == 0;
  }
  if (!found) {
    UpdateCursorPos();
    return 0;
  }
  if (cursor != cursor_.get()) {
    // Found through another tag: the current order (a unique or distinct
    // tag, a range) may not show that record. Then the scan in the current
    // order decides.
    const int64_t rec = cursor->PhysicalRecNo();
    cursor_->SetPhysicalRecNo(rec);
    // A cursor that does not stand on the record after this cannot show it.
    if (cursor_->PhysicalRecNo() != rec) return -1;
  }
  handed_rec_ = RecNoOf(scan_.data());
  Resync();
  return 1;
}

bool DbfTable::LocateRecord(const std::string& key_fields, std::span<const db::Value> key_values,
                            db::LocateOptions options) {
  CheckBrowseMode();
  file_->CheckJournal();
  if (key_values.size() == 1) {
    const int through_index = LocateThroughIndex(key_fields, key_values[0], options);
    // An answer of "not there" is final as well; only -1 leads to the scan below.
    if (through_index >= 0) return through_index == 1;
  }
  std::vector<LocateKey> keys;
  size_t start = 0;
  // Names are separated by semicolons, with blanks around them dropped and empty parts skipped:
  // "A; B;" gives A and B. The number of values must equal the number of names, or the locate
  // fails without reading a record.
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
    // Partial matching applies to the last field alone; those before it must match in full.
    k.partial = options.Has(db::loPartialKey) && i + 1 == keys.size();
  }

  bool found = false;
  cursor_->First();
  try {
    // The scan reads through GetRecord, so it meets only records the dataset itself would show, in
    // the current order. The active record's buffer stays untouched.
    while (!found && GetRecord(scan_.data(), gmNext) == grOK) {
      // Field access is turned to the scanned record for the comparison and turned back straight
      // after, also when it throws. Otherwise later reads would show the scanned record instead of
      // the active one.
      SetFieldBuffer(scan_.data());
      found = RecordMatches(keys);
      SetFieldBuffer(nullptr);
    }
  } catch (...) {
    SetFieldBuffer(nullptr);
    UpdateCursorPos();
    throw;
  }
  if (!found) {
    UpdateCursorPos();
    return false;
  }
  // Resync asks for the record the cursor stands on; with this number set, GetRecord copies it
  // from scan_ and saves a second read.
  handed_rec_ = RecNoOf(scan_.data());
  Resync();
  return true;
}

}  // namespace dbf
