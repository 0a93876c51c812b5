// The DBF table file: header, field descriptors and fixed-length records.
//
// Layout: a main header (32 bytes; 68 for level 7), one descriptor per field
// (32 bytes; 48 for level 7), a 0x0D terminator (Visual FoxPro adds a 263-byte
// back-link trailer; level 7 may add a field-properties area), then the
// records, each record-length bytes with the deletion flag first. A 0x1A byte
// follows the last record whenever the header is written.
//
// Contract:
//  - Open() opens the paged file; unless the open created it, the header and
//    descriptors are read and checked, the stored record count is repaired from
//    the file length, the memo file is opened (memo fields) and the production
//    index flag is honoured. Bad headers raise EDbfError with the engine's
//    messages; nothing is read beyond what the file holds.
//  - After an open that created the file, FinishCreate() writes the header and
//    descriptors of a new table of the variant set with SetDbfVersion().
//  - WriteHeader() stamps today's date, marks the header for writing (written at
//    once in shared modes) and writes the end-of-file marker.
//  - Record n (1-based) is unit n of the paged file: ReadRecord/WriteRecord.
//  - TryExclusive/EndExclusive reopen the table file (and its memo file) in
//    the other mode without re-reading it: field definitions stay valid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_fields.h"
#include "dbf/dbf_pgfile.h"

namespace dbf {

class MemoFile;

// Recognises the variant from the first 32 header bytes. Raises EDbfError
// "Invalid DBF file." for unrecognised version bytes.
XBaseVersion RecogniseVersion(const uint8_t* header32);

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

  // Asked when the header names a production index that does not exist; returns
  // whether to drop the link (the default when unset).
  void SetOnIndexMissing(std::function<bool()> event) { on_index_missing_ = std::move(event); }
  // Opens the production index file of the given name (it exists, or the table
  // lives in memory). Set by the index engine; without it a table opens without
  // its production index.
  void SetProductionIndexOpener(std::function<void(DbfFile&, const std::string&)> opener) {
    production_index_opener_ = std::move(opener);
  }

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
  // The record as it was before editing (record-length bytes).
  uint8_t* PrevBuffer() { return prev_buffer_.data(); }

  // Auto-increment: whether a field has it, and giving a new record its values
  // (locks and re-reads the header counters in shared mode, advances and writes
  // them).
  bool HasAutoInc() const { return has_autoinc_; }
  void ApplyAutoIncToBuffer(uint8_t* record);
  // Adds `delta` to the stored record count under the header lock and writes
  // the header.
  void AdjustRecordCount(int delta);

  // The "_DBASELOCK" field and its name part length; -1 / 0 when none.
  int LockFieldIndex() const { return lock_field_; }
  int LockUserLength() const { return lock_user_len_; }
  // The "_NULLFLAGS" field of Visual FoxPro tables; -1 when none.
  int NullFlagsIndex() const { return fields_.NullFlagsIndex(); }

  // The memo file, or null when the table has no memo field.
  MemoFile* Memo() const { return memo_.get(); }
  // The memory stream of a memory table's memo file; keep it to reopen the
  // table.
  std::shared_ptr<MemoryStream> MemoStream() const { return memo_stream_; }
  void SetMemoStream(std::shared_ptr<MemoryStream> stream) { memo_stream_ = std::move(stream); }
  std::string MemoFileName() const;
  std::string ProductionIndexFileName() const;

 private:
  void ReadTable();
  void ReadFieldDefs();
  void ReadFieldProperties(int start);
  void NoteSpecialField(int index);
  void DetermineCodePage();
  void OpenMemo(bool create, int block_size, uint8_t version_byte);
  void OpenProductionIndex();
  void BuildDefaultRecord();
  void WriteEofMarker();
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
  std::function<void(DbfFile&, const std::string&)> production_index_opener_;
};

}  // namespace dbf
