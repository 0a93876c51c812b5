// The DBF table file: header, field descriptors and fixed-length records.
//
// Layout: a main header (32 bytes; 68 for level 7), one descriptor per field
// (32 bytes; 48 for level 7), a 0x0D terminator (Visual FoxPro adds a 263-byte
// back-link trailer; level 7 may add a field-properties area), then the
// records, each record-length bytes with the deletion flag first. A 0x1A byte
// follows the last record whenever the header is written.
//
// Contract:
//  - Before anything is opened, a pack or reindex that was stopped half-way
//    is finished or undone (dbf_fileswitch.h).
//  - Open() opens the paged file; unless the open created it, the header and
//    descriptors are read and checked, the code page is chosen, the memo file
//    is opened (memo fields) and the production index flag is honoured. Bad
//    headers raise EDbfError with the engine's messages; nothing is read
//    beyond what the file holds.
//  - Opening writes nothing unless the header must change (a stored count
//    that disagrees with the file length, the memo bit of the version byte, a
//    dropped production-index flag); then the change is made under the header
//    lock on the header as it is on disk. A read-only open changes neither the
//    file nor the header in memory.
//  - After an open that created the file, FinishCreate() writes the header and
//    descriptors of a new table of the variant set with SetDbfVersion().
//  - Every header write happens under the header lock, takes the record count
//    from the file length, stamps today's date, goes to the file at once and
//    puts the end-of-file marker right after the last whole record: the marker
//    is never written over a record.
//  - Record n (1-based) is unit n of the paged file. Records change only
//    through AppendRecord, BeginEdit/WriteChangedRecord/EndEdit, MarkDeleted and
//    Recall, which take their own locks (the table header, then the record)
//    and call the open index files at the points where keys change.
//  - An append reads the record count, picks the record number and writes the
//    record, the end-of-file marker and the header, all under the header lock
//    and in that order: a process stopped at any instant leaves either no new
//    record or the whole record.
//  - TryExclusive/EndExclusive reopen the table file (and its memo file) in
//    the other mode without re-reading it: field definitions stay valid.
//  - Every change (append, edit, delete, recall, and the taking back of a
//    refused one) is one commit across the table, memo and index files, in
//    shared and exclusive use: the rollback journal beside the table
//    (dbf_journal.h) saves what the change overwrites before it is
//    overwritten, and clearing it commits. A change that fails or is refused
//    leaves the files byte for byte as they were; a process killed at any
//    write leaves a journal that the next user of the table rolls back
//    (at open, or before the next change or read of another process) under
//    the table's header lock. Changes of all processes take turns on the
//    journal lock. Exclusive use writes what it keeps back at each commit.
//  - A transaction (StartTransaction .. CommitTransaction) is one commit for
//    all its changes: pages stay in memory until the commit, a kill or a
//    RollbackTransaction undoes all of it. A refused change inside it is
//    taken back alone (EDbfKeyViolation) and the transaction goes on; any other
//    failure rolls the whole transaction back. Closing with a transaction
//    open rolls it back.
//  - Durable tables (SetDurable) fdatasync the journal before each write it
//    protects, every written file before the journal is cleared, and the
//    directory when the journal or a new file is created: a committed change
//    survives a power cut. Off by default (a kill loses nothing without it).
//  - The engine's own production index carries a stamp, written in every
//    commit: the table's record count and file length. An open that finds
//    them disagreeing with the table (an older copy of the index put back,
//    a table changed by other software, a writer that died with changes kept
//    back) rebuilds the tags when it may write, and otherwise opens without
//    the production index; OnRepair is told either way. An index without the
//    stamp is trusted. A last record cut short is copied to
//    "<table>.cut-<n>" beside the table, the table cut to its whole records
//    and the tags rebuilt from them.
//  - After a failed change could not be taken back (the disk fails under the
//    rollback too), the table refuses every further change until it is
//    closed and reopened; the journal left behind repairs it at that open.
//    A read-only open that finds such a journal rolls it back when the files
//    can be written, and raises EDbfError otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "db/db_options.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_journal.h"
#include "dbf/io/dbf_pgfile.h"
#include "dbf/table/dbf_fields.h"
#include "dbf/table/dbf_lang.h"

namespace dbf {

class MemoFile;
class IndexFile;
class DbfFile;

// An open index file as the table file sees it while records change. The
// index engine implements it. The table file calls its index files in list
// order; when one refuses, the table file undoes what the earlier ones did, in
// reverse order, and raises that file's key violation (or the index write
// error when WriteError() is set).
class MaintainedIndex {
 public:
  virtual ~MaintainedIndex() = default;
  // Adds the keys of the new record `rec_no`; false when refused.
  virtual bool Insert(int64_t rec_no, const uint8_t* record) = 0;
  // Removes the keys that `record` gives for `rec_no`.
  virtual void Delete(int64_t rec_no, const uint8_t* record) = 0;
  // Moves the keys of `rec_no` from `prev` to `record`; false when refused.
  virtual bool Update(int64_t rec_no, const uint8_t* prev, const uint8_t* record) = 0;
  // The record took or lost its deletion mark; recalling can be refused.
  virtual void RecordDeleted(int64_t rec_no, const uint8_t* record) = 0;
  virtual bool RecordRecalled(int64_t rec_no, const uint8_t* record) = 0;
  // The key-violation message of the last refusal.
  virtual std::string KeyViolation() const = 0;
  virtual bool WriteError() const = 0;
  virtual int WriteErrno() const = 0;
  virtual void ResetError() = 0;
  // The index file's name, for the errors that concern it.
  virtual const std::string& FileName() const = 0;
  // Writes what the file keeps back in memory (exclusive use).
  virtual void Flush() = 0;
  // Follows the table file into and out of exclusive use.
  virtual void TryExclusive() = 0;
  virtual void EndExclusive() = 0;
  // The paged file, which the table's journal watches.
  virtual PagedFile& Paged() = 0;
  // Forgets what was kept or read in memory (pages, headers, pending writes)
  // after the file changed under it: a rollback.
  virtual void Reload() = 0;
  // The marks the engine keeps in its own production index (no-ops on
  // other files): changes kept back in memory, and the table's record count
  // and file length at the last commit. StampState: 1 current, 0 stale (or
  // left with changes kept back), -1 no stamp.
  virtual void SetKeptBack(bool on) = 0;
  virtual void Stamp(int64_t count, int64_t length) = 0;
  virtual int StampState(int64_t count, int64_t length) = 0;
  // Every tag anew from the table's records.
  virtual void RebuildTags(DbfFile& table) = 0;
};

// Recognises the variant from the first 32 header bytes. Raises EDbfError
// "Invalid DBF file." for unrecognised version bytes.
XBaseVersion RecogniseVersion(const uint8_t* header32);

// Whether `name` names something that exists.
bool FileExists(const std::string& name);

// Whether the last path component of `name` has an extension.
bool HasFileExtension(const std::string& name);

// `file_name` with its extension replaced by `ext` (".dbt", ".fpt", ".mdx"),
// the new extension upper-cased when the whole file name is upper case.
std::string ChangeFileExt(const std::string& file_name, const std::string& ext);

class DbfFile : public PagedFile {
 public:
  static constexpr int kBackLinkSize = 263;
  static constexpr int kMaxFieldCount = 4095;

  DbfFile();
  ~DbfFile() override;

  // Settings for creation (and read back after an open).
  XBaseVersion DbfVersion() const { return version_; }
  void SetDbfVersion(XBaseVersion version);
  // Language driver identifier; 0 at creation picks the default.
  uint8_t LanguageId() const { return language_id_; }
  void SetLanguageId(uint8_t id) { language_id_ = id; }
  const std::string& BackLink() const { return back_link_; }
  void SetBackLink(const std::string& text) { back_link_ = text; }
  DateTimeHandling DateTimeMode() const { return date_time_mode_; }
  void SetDateTimeMode(DateTimeHandling mode) { date_time_mode_ = mode; }
  // Date-times stored as 22-character text at creation (off by default).
  void SetCopyDateTimeAsString(bool on) { datetime_as_string_ = on; }

  // Code pages (0: none known).
  int FileCodePage() const { return file_code_page_; }
  int UseCodePage() const { return use_code_page_; }
  void SetUseCodePage(int code_page) { use_code_page_ = code_page; }

  // Text translation, chosen at open from the file's code page; the handler
  // decides when that code page cannot be translated (unset: read-only).
  void SetOnLanguageWarning(LanguageWarningHandler handler) {
    on_language_warning_ = std::move(handler);
  }
  DbfTranslationMode TranslationMode() const { return translation_; }

  // Told what an open repaired or left out: a production index that does not
  // match the table (rebuilt, or on a read-only open left closed), the bytes
  // of a last record cut short (copied to a file beside the table).
  void SetOnRepair(std::function<void(const std::string&)> event) { on_repair_ = std::move(event); }

  // Asked when the header names a production index that does not exist; returns
  // whether to drop the link (the default when unset).
  void SetOnIndexMissing(std::function<bool()> event) { on_index_missing_ = std::move(event); }

  void Open() override;
  void Close() override;
  // Writes a new table: header, descriptors of `fields` (mapped to letters),
  // terminator; creates the memo file when a field needs one. `fields` is
  // updated as the table stores it (upper-case names, offsets).
  void FinishCreate(DbfFieldDefs& fields, int memo_block_size);

  void WriteHeader() override;
  void SetRecordSize(int size) override;
  void TryExclusive() override;
  void EndExclusive() override;

  // Header length and record length as stored.
  int HeaderLength() const { return HeaderSize(); }
  int RecordLength() const { return RecordSize(); }
  // The table flag at offset 28.
  uint8_t TableFlags() const { return HeaderSize() > 28 ? Header()[28] : 0; }
  void SetTableFlags(uint8_t flags);

  DbfFieldDefs& FieldDefs() { return fields_; }
  const DbfFieldDefs& FieldDefs() const { return fields_; }
  // The first field whose name equals `name` upper-cased, or null.
  DbfFieldDef* GetFieldDefByName(const std::string& name);
  int FieldIndex(const std::string& name) const { return fields_.IndexOf(name); }

  // Field values of a record image (see DbfFieldDefs).
  bool GetFieldData(const DbfFieldDef& field, db::FieldType type, const uint8_t* record,
                    FieldValue* out) const {
    return fields_.GetFieldData(field, type, record, out, date_time_mode_);
  }
  void SetFieldData(const DbfFieldDef& field, db::FieldType type, const FieldValue* value,
                    uint8_t* record) const {
    fields_.SetFieldData(field, type, value, record, date_time_mode_);
  }

  // The initial image of a new record.
  const std::vector<uint8_t>& DefaultRecord() const { return default_record_; }
  void InitRecord(uint8_t* record) const;

  // Record changes; write failures raise EDbfWriteError and leave the file,
  // the header and the index files as they were.
  //
  // Appends `record` (auto-increment values and the lock-field stamp are put
  // into it) and returns its number.
  int64_t AppendRecord(uint8_t* record);
  // Starts editing record `rec_no`: takes its lock without waiting ("Record
  // locked."), reads it into `record` (also kept as the previous image for the
  // index files) and stamps the lock field, if any, on the file at once.
  void BeginEdit(int64_t rec_no, uint8_t* record);
  // Writes the edited record and releases its lock. When an index file
  // refuses the new keys, or the write fails, the record keeps its lock.
  void WriteChangedRecord(int64_t rec_no, const uint8_t* record);
  // Leaves an edit without writing: releases the record lock.
  void EndEdit(int64_t rec_no) { UnlockPage(rec_no); }
  // Sets / clears the deletion mark of record `rec_no` (locked without
  // waiting and re-read into `record` first).
  void MarkDeleted(int64_t rec_no, uint8_t* record);
  void Recall(int64_t rec_no, uint8_t* record);

  bool HasAutoInc() const { return has_autoinc_; }

  // Changes and transactions (see the contract above).
  //
  // Runs `body` as one change: nested in a running change or transaction it
  // joins it; otherwise it commits when `body` returns and is rolled back
  // when it raises.
  template <typename Body>
  decltype(auto) RunChange(Body&& body) {
    BeginChange();
    try {
      if constexpr (std::is_void_v<decltype(body())>) {
        body();
        EndChange();
      } else {
        decltype(auto) result = body();
        EndChange();
        return result;
      }
    } catch (const EDbfKeyViolation&) {
      AbortChange(true);
      throw;
    } catch (...) {
      AbortChange(false);
      throw;
    }
  }
  void StartTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  bool InTransaction() const { return transaction_; }
  void SetDurable(bool on);
  bool Durable() const { return durable_; }
  // A failed change could not be taken back: changes are refused.
  bool Broken() const { return broken_; }
  // Shared use, between operations: rolls back the journal of a writer that
  // is gone (another process killed mid-change).
  void CheckJournal();
  std::string JournalFileName() const;

  // The "_DBASELOCK" field and its name part length; -1 / 0 when none.
  int LockFieldIndex() const { return lock_field_; }
  int LockUserLength() const { return lock_user_len_; }
  // The "_NULLFLAGS" field of Visual FoxPro tables; -1 when none.
  int NullFlagsIndex() const { return fields_.NullFlagsIndex(); }

  // The "_DBASELOCK" field's stamp: counter, time, date and station name.
  void StampLockField(uint8_t* record) const;

  // The memo file, or null when the table has no memo field.
  MemoFile* Memo() const { return memo_.get(); }
  // The memory stream of a memory table's memo file; keep it to reopen the
  // table.
  std::shared_ptr<MemoryStream> MemoStream() const { return memo_stream_; }
  void SetMemoStream(std::shared_ptr<MemoryStream> stream) { memo_stream_ = std::move(stream); }
  std::string MemoFileName() const;
  std::string ProductionIndexFileName() const;

  // Index files maintained with every record change, in list order. The
  // production index file opens with the table when the header names one.
  // The index engine defines these (index/dbf_idxlist.cpp).
  IndexFile* ProductionIndex() const { return production_; }
  // Opens the production index file (creating it when `create`) into the list
  // and returns it; null when its collation check refused the file.
  IndexFile* OpenProductionIndex(bool create);
  // Adds a separate index file, already open, to the list.
  void AddIndexFile(std::unique_ptr<IndexFile> file);
  // Takes an index file out of the list and closes it.
  void CloseIndexFile(IndexFile* file);
  std::vector<IndexFile*> IndexFiles() const;
  // An index name with an extension as an absolute file name (relative names
  // are in the table's folder); a tag name unchanged.
  std::string IndexPath(const std::string& name) const;
  // The open index file known by `name` in that list (letter case ignored),
  // or null.
  IndexFile* IndexByName(const std::string& name) const;
  // Opens a separate index file (an absolute name) into the list, in the
  // table's mode; null when its collation check refused it.
  IndexFile* OpenIndexFile(const std::string& path);
  // Creates (or re-creates) a tag filled from the records: a tag of the
  // production index, or a separate index file when `name` has an extension
  // (relative names are in the table's folder). Needs exclusive use ("Exclusive
  // access is required for this operation."). On failure nothing is left of
  // the tag, nor of an index file this call created.
  void CreateIndexTag(const std::string& name, const std::string& expression,
                      db::IndexOptions options);
  // Removes a tag of the production index (its file goes with its last tag)
  // or a separate index file.
  void DeleteIndexTag(const std::string& name);
  // Rebuilds every tag of every index file from the records (exclusive use).
  // Each file is laid out anew beside the old one, synced and moved over it.
  void RebuildIndexes();
  // Writes what the open files still hold in memory (in exclusive use index
  // pages and headers are written lazily) and closes them. A write that
  // fails raises EDbfWriteError once everything is closed.
  void CloseReportingErrors();

 private:
  void ReadTable();
  void ReadFieldDefs();
  void ReadFieldProperties(int start);
  void NoteSpecialField(int index);
  void DetermineCodePage();
  void OpenMemo(bool create, int block_size, uint8_t version_byte);
  void BuildDefaultRecord();
  void ChangeDeletionMark(int64_t rec_no, uint8_t* record, uint8_t mark);
  // Writes the previous image of record `rec_no` back after a failed write.
  void RestoreRecord(int64_t rec_no);
  // Header writes. LockHeader nests: only the outermost unlock releases it.
  class HeaderLock;
  void LockHeader();
  void UnlockHeader();
  // Applies `change` to the header as it is on disk and writes it.
  void UpdateHeader(const std::function<void(uint8_t*)>& change);
  // Writes the header (count from the file length, today's date) and the
  // end-of-file marker; the header lock is held.
  void CommitHeader();
  void AssignAutoInc(uint8_t* record);
  void LoadAutoIncCounters();
  int AutoIncCounterPos(int field) const;
  // The open index files' part of each record change.
  void IndexInsert(int64_t rec_no, const uint8_t* record);
  void IndexUndoInsert(int64_t rec_no, const uint8_t* record);
  void IndexUpdate(int64_t rec_no, const uint8_t* prev, const uint8_t* record);
  void IndexRecordDeleted(int64_t rec_no, const uint8_t* record);
  void IndexRecordRecalled(int64_t rec_no, const uint8_t* record);
  [[noreturn]] void RaiseIndexRefusal(MaintainedIndex& index);
  void BeginChange();
  void EndChange();
  // `refused`: the change raised EDbfKeyViolation and took itself back.
  void AbortChange(bool refused) noexcept;
  void RollBackOutermost() noexcept;
  bool AnyWriteError() const;
  void ResetWriteErrors();
  void FlushAll();
  // Re-reads every open file's header and drops what memory keeps of them.
  void ReloadAll();
  // A hot journal whose writer is gone is rolled back; false when there was
  // none or its writer still works (without `wait`).
  bool RecoverHotJournal(bool wait);
  void AttachJournal();
  // At open: a production index whose stamp disagrees with the table (or
  // `must_rebuild`) is rebuilt, or on a read-only open closed and reported.
  void CheckProductionIndex(bool must_rebuild);
  // At open: the bytes of a last record cut short go to a file beside the
  // table, which is cut to its whole records; false when there were none.
  bool SaveCutRecord(int64_t count);
  void Report(const std::string& message) {
    if (on_repair_) on_repair_(message);
  }
  int MainHeaderSize() const { return version_ == xBaseVII ? 68 : 32; }
  int DescriptorSize() const { return version_ == xBaseVII ? 48 : 32; }

  XBaseVersion version_ = xBaseIV;
  DbfFieldDefs fields_;
  std::unique_ptr<MemoFile> memo_;
  std::shared_ptr<MemoryStream> memo_stream_;
  bool switching_ = false;  // reopening for an exclusive switch
  uint8_t language_id_ = 0;
  int file_code_page_ = 0;
  int use_code_page_ = 0;
  std::string back_link_;
  DateTimeHandling date_time_mode_ = dtBDETimeStamp;
  bool datetime_as_string_ = false;
  std::vector<uint8_t> prev_buffer_;
  std::vector<uint8_t> default_record_;
  bool has_autoinc_ = false;
  int lock_field_ = -1;
  int lock_user_len_ = 0;
  int64_t back_link_pos_ = 0;
  std::function<bool()> on_index_missing_;
  std::function<void(const std::string&)> on_repair_;
  LanguageWarningHandler on_language_warning_;
  DbfTranslationMode translation_ = tmNoneNeeded;
  int header_lock_depth_ = 0;
  std::unique_ptr<Journal> journal_;  // tables on disk opened for writing
  int change_depth_ = 0;
  bool transaction_ = false;
  bool durable_ = false;
  bool broken_ = false;
  // The open index files, production index first (empty until the index
  // engine opens them, after the code page and the field names are settled).
  std::vector<std::unique_ptr<MaintainedIndex>> indexes_;
  IndexFile* production_ = nullptr;
};

}  // namespace dbf
