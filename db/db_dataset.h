// The dataset: a cursor over records with one current record, its fields and
// the observers bound to it through data sources.
//
// States: dsInactive (closed), dsBrowse (positioned on a record, or empty),
// dsEdit (the current record is being changed), dsInsert (a new record is
// being composed; Append and Insert both enter it). Moving, opening and
// closing post nothing implicitly: moving while editing first posts the record
// (CheckBrowseMode), as does Locate.
//
// Bof/Eof: after First, Bof is true; a Next that finds no further record sets
// Eof and keeps the last record current; an empty dataset has both set.
//
// A subclass supplies the storage: record buffers of RecordBufferSize() bytes
// that it fills and reads, a cursor that fetches relative to its position,
// field value access on the current buffer, posting, deleting, bookmarks,
// locate and blob text. The dataset keeps one active buffer (the current
// record) and swaps in a freshly fetched buffer only when a fetch succeeds.
//
// Views: events go to every enabled DataSource and from there to its
// DataLinks. DisableControls holds them (nested counter); the matching last
// EnableControls sends one state update (when the state changed meanwhile) and
// one DataSetChanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_field.h"
#include "db/db_fielddefs.h"
#include "db/db_options.h"
#include "db/db_util.h"
#include "db/db_value.h"

namespace db {

class DataSource;

enum DataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum DataEvent {
  deFieldChange,    // a field of the current record was set
  deRecordChange,   // the current record's values changed (edit start, cancel)
  deDataSetChange,  // anything may have changed: refresh
  deDataSetScroll,  // the cursor moved to another record
  deUpdateRecord,   // views should write pending edits into the fields
  deUpdateState,    // active or editing state changed
};

using Bookmark = std::vector<uint8_t>;  // empty: none

class DataSet {
 public:
  DataSet();
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // Opening and closing.
  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  DataSetState State() const { return state_; }

  // Moving.
  void First();
  void Last();
  void Next();
  void Prior();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return bof_ && eof_; }
  // Re-reads the current record (or its nearest neighbour) from the storage.
  void Refresh();
  virtual int RecNo() = 0;
  virtual void SetRecNo(int rec_no) = 0;
  virtual int RecordCount() = 0;

  // Fields. Field objects exist while the dataset is open, unless they were
  // added before opening (persistent fields), which are bound by name at open.
  int FieldCount() const { return int(fields_.size()); }
  Field& Fields(int i) { return *fields_[size_t(i)]; }
  Field* FindField(const std::string& name);
  Field& FieldByName(const std::string& name);  // raises "Field 'X' not found"
  Field& AddField(const std::string& name, FieldType type, int size = 0);
  db::FieldDefs& FieldDefs() { return field_defs_; }
  db::IndexDefs& IndexDefs() { return index_defs_; }
  const db::IndexDefs& IndexDefs() const { return index_defs_; }

  // Changing records.
  void Append();
  void Insert();
  void Edit();  // on an empty dataset: Append
  void Post();
  void Cancel();
  void Delete();  // raises on an empty dataset
  // Posts a pending edit or insert; raises when closed.
  void CheckBrowseMode() {
    if (state_ != dsBrowse) LeaveEditing();
  }
  void UpdateRecord();  // asks the views to write pending edits
  virtual bool CanModify() const { return true; }

  // Searching. key_fields are names separated by ";", one value per name.
  // Returns whether a record was found; it then is the current record,
  // otherwise the current record stays.
  bool Locate(const std::string& key_fields, const std::vector<Value>& key_values,
              LocateOptions options) {
    return LocateRecord(key_fields, key_values, options);
  }
  bool Locate(const std::string& key_field, const Value& key_value, LocateOptions options) {
    return LocateRecord(key_field, std::span<const Value>(&key_value, 1), options);
  }

  // Bookmarks.
  Bookmark GetBookmark() const;                 // empty on an empty dataset
  void GotoBookmark(const Bookmark& bookmark);  // raises "Record not found" when invalid
  virtual bool BookmarkValid(const Bookmark& bookmark) = 0;

  // Views.
  void DisableControls() { ++disable_count_; }
  void EnableControls();
  // Releases a hold after reads that came back to the record they left and
  // changed nothing (a view reading other rows): the views are not told,
  // unless the state changed meanwhile.
  void EnableControlsUnchanged();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // Filtering. A change while open re-reads the current position.
  const std::string& Filter() const { return filter_; }
  virtual void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool on);
  db::FilterOptions FilterOptions() const { return filter_options_; }
  virtual void SetFilterOptions(db::FilterOptions options);
  // Asked for each record while Filtered; clears accept to skip the record.
  std::function<void(DataSet&, bool& accept)> OnFilterRecord;

  // Called by Field; subclasses read and write the buffer in FieldBuffer().
  virtual bool GetFieldValue(const Field& field, Value* value) = 0;
  void SetFieldValue(Field& field, const Value& value);
  // The text of a field of the current record viewed where the storage holds
  // it, valid until the current record changes: a text field exactly as
  // AsString() gives it, a number as stored (a storage that keeps numbers as
  // text may hold "0012" where AsString() gives "12"). False when the storage
  // holds no such text (then AsString() converts).
  virtual bool GetFieldText(const Field& /*field*/, std::string_view* /*text*/) { return false; }
  // Whether a field's text is always the blank-padded bytes of a fixed span
  // of the record fields read (FieldRecord), trimmed as TrimFieldBlanks does;
  // asked when the fields are bound. Such a field's AsStringView reads the
  // span directly, unless it transliterates.
  virtual bool FieldTextView(const Field& /*field*/, int* /*offset*/, int* /*size*/,
                             bool* /*keep_leading*/) const {
    return false;
  }
  virtual std::string GetBlobText(const Field& field) = 0;
  // GetBlobText into `text`, whose capacity is reused.
  virtual void ReadBlobText(const Field& field, std::string* text) { *text = GetBlobText(field); }
  // Whether GetBlobText would give no text; a storage may tell without reading it.
  virtual bool IsBlobEmpty(const Field& field) { return GetBlobText(field).empty(); }
  void SetBlobText(Field& field, const std::string& text);

 protected:
  enum GetMode { gmCurrent, gmNext, gmPrior };
  enum GetResult { grOK, grBOF, grEOF, grError };

  // Storage hooks.
  virtual bool LocateRecord(const std::string& key_fields, std::span<const Value> key_values,
                            LocateOptions options) = 0;
  virtual bool InternalOpen() = 0;  // fills FieldDefs; false: stay closed, no error
  virtual void InternalClose() = 0;
  virtual int RecordBufferSize() const = 0;
  virtual GetResult GetRecord(uint8_t* buffer, GetMode mode) = 0;
  virtual void InternalFirst() = 0;  // cursor before the first record
  virtual void InternalLast() = 0;   // cursor after the last record
  virtual void InternalSetToRecord(const uint8_t* buffer) = 0;
  // Moves the storage cursor onto the record of `current`, then gets as
  // GetRecord does: a storage may do both in one step.
  virtual GetResult GetRecordAfter(const uint8_t* current, uint8_t* buffer, GetMode mode) {
    InternalSetToRecord(current);
    return GetRecord(buffer, mode);
  }
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual void InternalEdit() = 0;  // may re-read into ActiveBuffer()
  virtual void InternalPost() = 0;  // State() tells edit from insert; cursor ends on the record
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;
  virtual Bookmark BookmarkOf(const uint8_t* buffer) const = 0;
  virtual void InternalGotoBookmark(const Bookmark& bookmark) = 0;
  virtual void InternalSetFieldValue(Field& field, const Value& value) = 0;
  virtual void InternalSetBlobText(Field& field, const std::string& text) = 0;
  // Called when Filter, Filtered or FilterOptions change while open, before
  // the position is re-read.
  virtual void FilterChanged() {}
  // Forgets a filter text that cannot be used, without notifying anyone.
  void DropFilter() { filter_.clear(); }

  uint8_t* ActiveBuffer() { return active_.data(); }
  const uint8_t* ActiveBuffer() const { return active_.data(); }
  // Record buffers hold `header` bytes before the record's bytes; with
  // `lent_offset` >= 0, a non-null pointer stored there tells where the
  // record's bytes are instead (a storage may lend them from where it read
  // them).
  void SetRecordLayout(int header, int lent_offset) {
    record_header_ = header;
    lent_offset_ = lent_offset;
  }
  const uint8_t* RecordOf(const uint8_t* buffer) const {
    if (lent_offset_ >= 0) {
      const uint8_t* lent;
      std::memcpy(&lent, buffer + lent_offset_, sizeof lent);
      if (lent != nullptr) return lent;
    }
    return buffer + record_header_;
  }
  // The buffer fields read: the one set here while a storage shows fields a
  // record other than the current one (null: the active buffer again).
  void SetFieldBuffer(const uint8_t* buffer) { field_buffer_ = buffer; }
  const uint8_t* FieldBufferSet() const { return field_buffer_; }
  const uint8_t* FieldBuffer() const { return field_buffer_ ? field_buffer_ : active_.data(); }
  const uint8_t* FieldRecord() const { return RecordOf(FieldBuffer()); }
  void CheckActive() const {
    if (!Active()) RaiseClosed();
  }
  void CheckInactive() const;
  void CheckEditing() const;
  // Re-reads the record at the cursor, else the next, else the previous one.
  void Resync();
  // Moves the storage cursor onto the active record.
  void UpdateCursorPos();
  // Tells the views, unless they are held or there are none.
  void NotifyEvent(DataEvent event, Field* field = nullptr, int info = 0) {
    if (disable_count_ > 0) {
      if (event == deUpdateState) state_changed_while_disabled_ = true;
      return;
    }
    if (sources_.empty()) return;
    SendEvent(event, field, info);
  }
  void SetState(DataSetState state);

 private:
  friend class DataSource;
  friend class Field;
  [[noreturn]] static void RaiseClosed();
  void LeaveEditing();
  void SendEvent(DataEvent event, Field* field, int info);
  void CreateFields();
  void DestroyFields();
  void CheckRequiredFields();
  bool Fetch(GetMode mode);  // on success the fetched record becomes active
  // Fetch of the record after (gmNext) or before (gmPrior) the active one.
  [[gnu::always_inline]] inline bool FetchFromActive(GetMode mode);

  DataSetState state_ = dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  std::vector<uint8_t> active_;
  std::vector<uint8_t> fetch_;
  std::vector<uint8_t> saved_;  // the record current before an insert
  const uint8_t* field_buffer_ = nullptr;
  int record_header_ = 0;
  int lent_offset_ = -1;
  bool saved_bof_ = true;
  bool saved_eof_ = true;
  std::vector<std::unique_ptr<Field>> fields_;
  bool default_fields_ = true;
  db::FieldDefs field_defs_;
  db::IndexDefs index_defs_;
  std::string filter_;
  bool filtered_ = false;
  db::FilterOptions filter_options_;
  int disable_count_ = 0;
  bool state_changed_while_disabled_ = false;
  std::vector<DataSource*> sources_;
};

inline std::string_view Field::AsStringView(std::string* buffer) const {
  if (view_offset_ >= 0 && !transliterate_)
    return TrimFieldBlanks(dataset_->FieldRecord() + view_offset_, view_size_, view_keep_leading_);
  return AsStringViewSlow(buffer);
}

}  // namespace db
