// DbfTable: the dataset over one DBF table file, and DbfBlobStream, the cached
// memo stream of one of its memo fields.
//
// Naming: the table file is FilePathFull() + TableName(), used as given.
// FilePath gets a trailing "/"; FilePathFull is its absolute form. A TableName
// with a directory part moves FilePath there.
//
// Opening chooses the paged-file mode from ReadOnly and Exclusive (shared
// read-write, exclusive, or read-only), takes TableLevel from the file, builds
// the field definitions (a repeated name gets 2, 3, ... appended; Visual
// FoxPro system columns are left out) and decides the text translation; a
// table whose code page cannot be translated stays readable but cannot be
// modified (unless OnLanguageWarning chooses otherwise). OpenMode omAutoCreate
// and omTemporary create a missing table first, when BeforeAutoCreate agrees.
//
// Records are visited in physical order; deleted records only with
// ShowDeleted, and while Filtered only those the filter accepts. Appending,
// editing and deleting go through the table file (DbfFile), which takes the
// locks and keeps the index files in step: editing locks the record without
// waiting ("Record locked.") and re-reads it from the file; posting writes it
// and releases the lock; a write failure raises EDbfWriteError.
//
// Index order: opening a dBASE-level table opens its production index (the
// MDX file named like the table) when header byte 28 says it has one; when
// that file is missing, OnIndexMissing decides whether byte 28 is cleared
// (default) or kept, and the table opens without it. A read-only open never
// writes: byte 28 stays and no index file is created. IndexDefs then gains a
// definition for every tag of the production index it does not name yet
// (IndexFile = tag name, SortField = the key expression), and every
// definition is opened; one naming an index or tag that does not exist is
// created and filled, which needs the table to itself ("Exclusive access is
// required for this operation."), except on a read-only open, which leaves it
// out. IndexName then picks the order.
//
// With an index selected (IndexName naming a tag or index file, letter case
// ignored; it reads back as set), records are visited in key order through
// an IndexCursor, skipping deleted and filtered records as in physical order,
// and RecNo, SetRecNo and RecordCount speak in the cursor's sequential
// numbers: approximate positions (exact while the tag's tree is one node)
// meant for scroll bars, 1 .. RecordCount. PhysicalRecNo stays the record
// number. A key range limits the records of the selected tag to keys in
// [low, high]; each tag keeps its own range, across every record change.
//
// Locate goes through an index when the current tag's key expression, or the
// SortField of an open definition, is the key field text (letter case and
// surrounding blanks aside): one tree descent, exact keys or, with
// loPartialKey on a character key, a prefix; deleted (and filtered) records
// are skipped. Character values are taken as the field's bytes, as a scan
// compares them; loCaseInsensitive has no effect on an index search.
// Otherwise Locate scans in the current order.
//
// Memo fields are read and written through DbfBlobStream; a changed stream is
// committed at post into fresh blocks of the memo file, before the record that
// points to them is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/db_dataset.h"
#include "db/db_datasource.h"
#include "dbf/expr/dbf_parser.h"
#include "dbf/index/dbf_idxcur.h"
#include "dbf/table/dbf_cursor.h"
#include "dbf/table/dbf_dbffile.h"
#include "dbf/table/dbf_lang.h"

namespace dbf {

enum DbfOpenMode { omNormal, omAutoCreate, omTemporary };
enum DbfStorage { stoFile, stoMemory };
enum BlobStreamMode { bmRead, bmWrite, bmReadWrite };

// The memory copy of one memo of the current record.
class DbfBlobStream {
 public:
  const std::string& Data() const { return data_; }
  int64_t Size() const { return int64_t(data_.size()); }
  int64_t Position() const { return position_; }
  void Seek(int64_t position) { position_ = position < 0 ? 0 : position; }
  // Moves up to `count` bytes from the position on; returns the number moved.
  int64_t Read(void* buffer, int64_t count);
  void Write(const void* buffer, int64_t count);
  void Truncate() { data_.resize(size_t(std::min(position_, Size()))); }
  bool Modified() const { return modified_; }

 private:
  friend class DbfTable;
  void Reset() { block_ = -1; }

  std::string data_;
  int64_t position_ = 0;
  int64_t block_ = -1;  // memo block the data came from; -1 none remembered
  bool modified_ = false;
};

class DbfTable;

// The master/detail link: a data link from the master's data source that
// holds the detail's key range at the value of MasterFields, an expression
// over the master table's fields, for the master's current record. Without
// an expression (MasterFields empty) no range is ever applied.
class DbfMasterLink : public db::DataLink {
 public:
  explicit DbfMasterLink(DbfTable* detail) : detail_(detail) {}
  ~DbfMasterLink() override;

  const std::string& FieldNames() const { return field_names_; }
  // Compiles the new expression (when the link is active) and tells the detail.
  void SetFieldNames(const std::string& names);
  bool ValidExpression() const { return parser_ != nullptr; }
  // The expression's value for the master's current record, as text in the
  // detail's code page or as a number.
  db::Value Value();

 protected:
  void ActiveChanged() override { LayoutChanged(); }
  void DataSetChanged() override;
  void DataSetScrolled(int /*distance*/) override { DataSetChanged(); }

 private:
  void LayoutChanged();

  DbfTable* detail_;
  std::string field_names_;
  std::unique_ptr<DbfParser> parser_;  // bound to the master's table file
};

class DbfTable : public db::DataSet {
 public:
  DbfTable();
  ~DbfTable() override;

  // Version text of the engine, "7.00".
  static std::string Version();

  // Naming.
  const std::string& FilePath() const { return file_path_; }
  void SetFilePath(const std::string& path);  // only while closed
  const std::string& FilePathFull() const { return file_path_full_; }
  const std::string& TableName() const { return table_name_; }
  void SetTableName(const std::string& name);
  std::string FullTableName() const { return file_path_full_ + table_name_; }

  // 3, 4, 7, 25 or 30; other values are ignored. Only while closed.
  int TableLevel() const { return table_level_; }
  void SetTableLevel(int level);

  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool on) { exclusive_ = on; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }
  // Unchanging (with ReadOnly; only while closed): the caller vouches that no
  // process changes the table, memo or index files while the table is open.
  // They are then read as in exclusive use, without a lock, and nothing is
  // read again to see what others changed: no header, tag or record count
  // refresh before a move or a locate. Without ReadOnly it has no effect.
  bool Unchanging() const { return unchanging_; }
  void SetUnchanging(bool on) {
    if (!Active()) unchanging_ = on;
  }
  bool ShowDeleted() const { return show_deleted_; }
  void SetShowDeleted(bool on);
  // Whether the current record carries the deletion mark.
  bool IsDeleted() const;
  DbfOpenMode OpenMode() const { return open_mode_; }
  void SetOpenMode(DbfOpenMode mode) { open_mode_ = mode; }
  DbfStorage Storage() const { return storage_; }
  void SetStorage(DbfStorage storage);
  // stoMemory: the bytes of the table and of its memo file (null: none yet).
  // The table keeps them across close, so a closed memory table reopens with
  // its memos. Only while closed.
  void SetMemoryStreams(std::shared_ptr<MemoryStream> table, std::shared_ptr<MemoryStream> memo);
  DateTimeHandling GetDateTimeHandling() const { return date_time_handling_; }
  void SetDateTimeHandling(DateTimeHandling mode) { date_time_handling_ = mode; }

  // Index selection. Without an index by that name the physical order is used
  // and IndexName becomes empty; the current record stays current.
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& name);
  // Selects the index of the definition whose SortField is `names` (trimmed,
  // upper-cased); none: physical order. Reads back the SortField of the
  // definition named exactly like IndexName, else "".
  std::string IndexFieldNames() const;
  void SetIndexFieldNames(const std::string& names);
  // Master/detail: while MasterSource's dataset (a DbfTable) is open and
  // MasterFields names an expression over its fields, the selected index
  // shows only the records whose key equals that expression's value for the
  // master's current record; the range follows the master as it moves and
  // goes when the master closes.
  db::DataSource* MasterSource() const { return master_link_.GetDataSource(); }
  void SetMasterSource(db::DataSource* source);
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(const std::string& fields) { master_link_.SetFieldNames(fields); }

  // The selected index cursor; null in physical order.
  IndexCursor* ActiveIndexCursor() const { return index_cursor_; }
  // Key range of the selected tag, from two values converted like a search
  // key (text padded with blanks, numbers as numbers); the dataset moves to
  // the nearest record in range. Nothing happens without an index.
  void SetRange(const db::Value& low, const db::Value& high);
  void CancelRange();
  // Moves to the first entry of the selected tag that is equal to `key`, not
  // below it or above it; returns whether the record reached satisfies that
  // (false, and no move, when no entry does or without an index).
  bool SearchKey(const db::Value& key, db::SearchKeyType type);
  // Creates an index filled from the records (a production-index tag when
  // `name` has no extension, else an index file relative to FilePathFull) and
  // declares it in IndexDefs; the dataset must be open. A shared table is
  // reopened exclusively for the duration ("Exclusive access is required for
  // this operation." when another process has it open).
  void AddIndex(const std::string& name, const std::string& fields, db::IndexOptions options);

  // Events.
  std::function<bool()> BeforeAutoCreate;    // false refuses; unset: yes
  LanguageWarningHandler OnLanguageWarning;  // unset: laReadOnly
  std::function<bool()> OnIndexMissing;      // true drops the link; unset: yes
  // Told what an open repaired: a production index that did not match the
  // table (rebuilt; on a read-only open the table is read without it), a
  // last record cut short (its bytes copied beside the table).
  std::function<void(const std::string&)> OnRepair;

  // Writes a new table from FieldDefs() (sizes > 0 replace the type's default
  // length and decimals). Only while closed; leaves the dataset closed. On
  // failure the new file is deleted and the error passed on.
  void CreateTable();
  // Builds FieldDefs from the table file while closed (opened read-only for it).
  void UpdateFieldDefs();

  // The memo stream of a memo field of the current record. Writing modes need
  // edit or insert state ("Dataset not in edit or insert mode").
  DbfBlobStream& CreateBlobStream(const db::Field& field, BlobStreamMode mode);

  // In physical order: the record number of the current record (setting it
  // moves there) and the number of records, deleted ones included. In index
  // order: the cursor's sequential number and count (approximate, see above).
  int RecNo() override;
  void SetRecNo(int rec_no) override;
  int RecordCount() override;
  // The record number of the current record in any order; 0 when none.
  int PhysicalRecNo() const;
  bool BookmarkValid(const db::Bookmark& bookmark) override;
  bool CanModify() const override;

  bool GetFieldValue(const db::Field& field, db::Value* value) override;
  // Text fields, and numbers stored as text (their digits without blanks),
  // are viewed in the record buffer unless they are transliterated.
  bool GetFieldText(const db::Field& field, std::string_view* text) override;
  bool FieldTextView(const db::Field& field, int* offset, int* size,
                     bool* keep_leading) const override;
  std::string GetBlobText(const db::Field& field) override;
  // Reads the memo straight into `text` while browsing; while editing, the
  // memo stream's text (which may hold unsaved changes) is copied.
  void ReadBlobText(const db::Field& field, std::string* text) override;
  // Looks at the memo's first block only.
  bool IsBlobEmpty(const db::Field& field) override;

  // Transactions: the changes posted between StartTransaction and Commit
  // are one commit of the table, its memo and its indexes; Rollback, a
  // failure other than a refused key, or a kill undoes all of them (see
  // dbf_dbffile.h). Outside a transaction each post and delete commits alone.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;
  // Durable commits (off by default): each commit is synced to the disk
  // before it returns, so that a power cut keeps every change reported
  // stored. Set while open, it applies from the next commit.
  bool Durable() const { return durable_; }
  void SetDurable(bool on);

  DbfFile* GetDbfFile() const { return file_.get(); }
  DbfTranslationMode TranslationMode() const { return translation_; }

 protected:
  bool LocateRecord(const std::string& key_fields, std::span<const db::Value> key_values,
                    db::LocateOptions options) override;
  bool InternalOpen() override;
  void InternalClose() override;
  int RecordBufferSize() const override;
  GetResult GetRecord(uint8_t* buffer, GetMode mode) override;
  GetResult GetRecordAfter(const uint8_t* current, uint8_t* buffer, GetMode mode) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(const uint8_t* buffer) override;
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  db::Bookmark BookmarkOf(const uint8_t* buffer) const override;
  void InternalGotoBookmark(const db::Bookmark& bookmark) override;
  void InternalSetFieldValue(db::Field& field, const db::Value& value) override;
  void InternalSetBlobText(db::Field& field, const std::string& text) override;
  void FilterChanged() override;

 private:
  // A record buffer: its header (record number, bookmark flag, sequence
  // number, four bytes each, then four unused and the lent pointer), then the
  // record bytes. The lent pointer is null, or tells where the record bytes
  // are instead: a read-only open leaves the records of a forward scan where
  // the table file's read-ahead window holds them (see DataSet::RecordOf).
  static constexpr int kLentOffset = 16;
  static constexpr int kBufferHeader = 24;
  static void SetLent(uint8_t* buffer, const uint8_t* lent) {
    std::memcpy(buffer + kLentOffset, &lent, sizeof lent);
  }
  // Copies the record bytes lent to `buffer` into it.
  void OwnRecord(uint8_t* buffer);
  // OwnRecord of every buffer that may be read again, before the window's
  // bytes are replaced or the file goes.
  void OwnLentRecords();

  std::unique_ptr<DbfFile> NewFile(PagedFileMode mode) const;
  // Index order.
  void RefreshIndexDefs();
  void OpenIndexDefinitions();
  void CreateIndexExclusively(const std::string& name, const std::string& fields,
                              db::IndexOptions options);
  std::unique_ptr<DbfCursor> MakeCursor();
  void ApplyIndexName();
  IndexCursor* CursorForKey(std::string_view key_fields);
  // Builds the search key of `value` for the cursor's tag into key_; returns
  // the length of a character value (before padding).
  size_t BuildKey(IndexCursor& cursor, const db::Value& value);
  // 1 found, 0 not found, -1 no index serves these key fields.
  int LocateThroughIndex(const std::string& key_fields, const db::Value& value,
                         db::LocateOptions options);
  GetResult GetRecordFrom(DbfCursor& cursor, uint8_t* buffer, GetMode mode);
  friend class DbfMasterLink;
  // The master moved (or its link changed): the range follows it.
  void MasterChanged();
  // The link went inactive or lost its expression: the range goes.
  void MasterDisabled();
  // Sets the master's range on the selected tag; false without one.
  bool ApplyMasterRange();
  void SetRangeKeys(const db::Value& low, const db::Value& high);
  void BuildFieldDefs();
  const DbfFieldDef& DefOf(const db::Field& field) const;
  // Whether a record read into `buffer` is visited: deleted ones only with
  // ShowDeleted, and while Filtered only those the filter accepts.
  bool AcceptRecord(uint8_t* buffer) {
    if (!show_deleted_ && RecordOf(buffer)[0] == '*') return false;
    return !Filtered() || AcceptFiltered(buffer);
  }
  bool AcceptFiltered(uint8_t* buffer);
  template <GetMode kMode, typename Cursor>
  [[gnu::always_inline]] inline GetResult FetchRecord(Cursor& cursor, uint8_t* buffer);
  template <typename Cursor>
  GetResult FetchRecord(Cursor& cursor, uint8_t* buffer, GetMode mode);
  void CompileFilter();
  void LockAndReread(int64_t rec_no);
  void ReleaseEditLock();
  void ResetBlobStreams();
  void CommitBlobStreams(uint8_t* record, std::vector<DbfBlobStream*>* committed);
  struct LocateKey;
  bool RecordMatches(std::vector<LocateKey>& keys);
  void DropMemoReadAhead();
  MemoFile* MemoToRead(const db::Field& field, int64_t* block);
  int64_t MemoBlockOf(const db::Field& field) const;
  static int64_t RecNoOf(const uint8_t* buffer);

  std::string file_path_;
  std::string file_path_full_;
  std::string table_name_;
  int table_level_ = 4;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool unchanging_ = false;
  bool durable_ = false;
  bool show_deleted_ = false;
  DbfOpenMode open_mode_ = omNormal;
  DbfStorage storage_ = stoFile;
  DateTimeHandling date_time_handling_ = dtBDETimeStamp;
  std::string index_name_;

  std::unique_ptr<DbfFile> file_;
  std::unique_ptr<DbfCursor> cursor_;
  IndexCursor* index_cursor_ = nullptr;         // cursor_ when it walks an index
  std::unique_ptr<IndexCursor> locate_cursor_;  // a definition's tag, for locates
  std::vector<uint8_t> key_;                    // a search key being built
  DbfMasterLink master_link_{this};
  std::shared_ptr<MemoryStream> memory_;       // stoMemory: the table bytes
  std::shared_ptr<MemoryStream> memo_memory_;  // stoMemory: the memo file bytes
  DbfTranslationMode translation_ = tmNoneNeeded;
  bool opened_read_only_ = false;
  int64_t locked_rec_ = -1;
  std::vector<int> dbf_index_;  // field def position -> DbfFieldDefs position
  // Where each field def's bytes lie in the record image, for the scanning
  // paths. `viewed`: a text or number field of that type stored as
  // blank-padded text without a null flag, whose view is its bytes trimmed
  // (text fields keep their leading blanks). `digits`: a memo field whose
  // block number is stored so.
  struct FieldSpan {
    int offset = 0;
    int size = 0;
    db::FieldType type = db::ftUnknown;
    bool viewed = false;
    bool keep_leading = false;
    bool blob = false;
    bool digits = false;
  };
  std::vector<FieldSpan> spans_;                       // per field def
  std::vector<std::unique_ptr<DbfBlobStream>> blobs_;  // per field def, on first use
  std::unique_ptr<DbfFilter> filter_;                  // the compiled Filter text, if any
  std::vector<uint8_t> scan_;
  int64_t handed_rec_ = 0;    // record a locate left in scan_ for the next fetch
  std::string memo_scratch_;  // memo text before transliteration
  CodePageConverter converter_;
  bool forward_read_ = false;  // the last record was read by a forward move
  bool lent_ = false;          // some buffer may hold a lent pointer
  uint8_t last_language_id_ = 0;
  std::string last_back_link_;
};

}  // namespace dbf
