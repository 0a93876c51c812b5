/*
 * Keeps one current record over storage that a subclass supplies, and decides when that storage is
 * asked to move, read or write. A move first settles a pending edit, then fetches into a spare
 * buffer and swaps it in on success. Changes are made in the active buffer and reach the storage
 * in Post, after which Resync reads the position again. The Bof and Eof flags set together mean an
 * empty dataset, so the order in which they are set and restored matters throughout. Views are
 * told last, once state, flags and buffer agree.
 */
#include "db/db_dataset.h"

#include <algorithm>
#include <exception>

#include "db/db_datasource.h"
#include "db/db_error.h"
#include "db/db_str.h"
#include "db/db_util.h"

namespace db {

DataSet::DataSet() = default;

// Sources may outlive the dataset; clearing their pointer keeps them from using a destroyed
// object.
DataSet::~DataSet() {
  for (DataSource* s : sources_) s->dataset_ = nullptr;
}

void DataSet::RaiseClosed() {
  throw EDatabaseError(str::kDataSetClosed);
}

void DataSet::CheckInactive() const {
  if (Active()) throw EDatabaseError(str::kDataSetOpen);
}

void DataSet::CheckEditing() const {
  if (state_ != dsEdit && state_ != dsInsert) throw EDatabaseError(str::kNotEditing);
}

// --- Opening and closing -------------------------------------------------

void DataSet::Open() {
  if (Active()) return;
  // The storage may decline to open without an error; the dataset then stays closed.
  if (!InternalOpen()) return;
  try {
    // A persistent field without a matching definition throws here. The state is still dsInactive,
    // so unbinding the fields and closing the storage undoes the whole opening.
    CreateFields();
  } catch (...) {
    DestroyFields();
    InternalClose();
    throw;
  }
  // Both buffers get the same size because Fetch swaps them.
  size_t size = size_t(RecordBufferSize());
  active_.assign(size, 0);
  fetch_.assign(size, 0);
  state_ = dsBrowse;
  InternalFirst();
  bof_ = true;
  // With no record to fetch, Eof joins Bof and the dataset counts as empty.
  eof_ = !Fetch(gmNext);
  NotifyEvent(deUpdateState);
  NotifyEvent(deDataSetChange);
}

void DataSet::Close() {
  if (!Active()) return;
  // Goes straight to inactive without posting: a pending edit is dropped, not written.
  state_ = dsInactive;
  bof_ = eof_ = true;
  // A failure while closing (pending writes that could not be made) is
  // reported once the dataset is closed.
  std::exception_ptr failure;
  try {
    InternalClose();
  } catch (...) {
    failure = std::current_exception();
  }
  DestroyFields();
  NotifyEvent(deUpdateState);
  if (failure) std::rethrow_exception(failure);
}

void DataSet::CreateFields() {
  // No fields added beforehand means one is made for each definition. DestroyFields deletes those
  // again, so each opening follows the definitions of that moment.
  if (fields_.empty()) default_fields_ = true;
  if (default_fields_) {
    for (const FieldDef& def : field_defs_) {
      auto f = std::make_unique<Field>(this, def.name, def.data_type, def.size);
      f->field_no_ = def.field_no;
      f->required_ = def.required;
      fields_.push_back(std::move(f));
    }
  } else {
    for (auto& f : fields_) {
      const FieldDef* def = field_defs_.Find(f->name_);
      if (!def) throw EDatabaseError(Format(str::kFieldNotFound, f->name_.c_str()));
      f->field_no_ = def->field_no;
      // A persistent field declared with size 0 takes the size of the storage.
      if (f->size_ == 0) f->size_ = def->size;
    }
  }
  for (auto& f : fields_) {
    // An offset of -1 sends AsStringView to its slower path instead of reading the record bytes
    // directly.
    if (!FieldTextView(*f, &f->view_offset_, &f->view_size_, &f->view_keep_leading_))
      f->view_offset_ = -1;
  }
}

void DataSet::DestroyFields() {
  if (default_fields_) {
    fields_.clear();
    return;
  }
  // Persistent fields survive closing, so references to them stay valid. Number 0 marks them
  // unbound, which SetFieldValue and SetBlobText refuse.
  for (auto& f : fields_) {
    f->field_no_ = 0;
    f->view_offset_ = -1;
  }
}

// --- Fields --------------------------------------------------------------

Field* DataSet::FindField(const std::string& name) {
  for (auto& f : fields_)
    if (SameText(f->name_, name)) return f.get();
  return nullptr;
}

Field& DataSet::FieldByName(const std::string& name) {
  Field* f = FindField(name);
  if (!f) throw EDatabaseError(Format(str::kFieldNotFound, name.c_str()));
  return *f;
}

Field& DataSet::AddField(const std::string& name, FieldType type, int size) {
  CheckInactive();
  if (FindField(name)) throw EDatabaseError(Format(str::kDuplicateFieldName, name.c_str()));
  default_fields_ = false;
  fields_.push_back(std::make_unique<Field>(this, name, type, size));
  return *fields_.back();
}

void DataSet::SetFieldValue(Field& field, const Value& value) {
  CheckEditing();
  if (field.read_only_ || field.field_no_ <= 0) throw EDatabaseError(str::kDataSetReadOnly);
  InternalSetFieldValue(field, value);
  NotifyEvent(deFieldChange, &field);
}

void DataSet::SetBlobText(Field& field, const std::string& text) {
  CheckEditing();
  if (field.read_only_ || field.field_no_ <= 0) throw EDatabaseError(str::kDataSetReadOnly);
  InternalSetBlobText(field, text);
  NotifyEvent(deFieldChange, &field);
}

// --- Moving --------------------------------------------------------------

bool DataSet::Fetch(GetMode mode) {
  // The record is read into the spare buffer, so a failed fetch leaves the current record
  // untouched.
  if (GetRecord(fetch_.data(), mode) != grOK) return false;
  active_.swap(fetch_);
  return true;
}

bool DataSet::FetchFromActive(GetMode mode) {
  if (GetRecordAfter(active_.data(), fetch_.data(), mode) != grOK) return false;
  active_.swap(fetch_);
  return true;
}

void DataSet::UpdateCursorPos() {
  // When empty, the active buffer holds no record whose position could be restored.
  if (!IsEmpty()) InternalSetToRecord(active_.data());
}

void DataSet::First() {
  CheckBrowseMode();
  InternalFirst();
  bof_ = true;
  eof_ = !Fetch(gmNext);
  NotifyEvent(deDataSetChange);
}

void DataSet::Last() {
  CheckBrowseMode();
  InternalLast();
  eof_ = true;
  bof_ = !Fetch(gmPrior);
  NotifyEvent(deDataSetChange);
}

void DataSet::Next() {
  CheckBrowseMode();
  if (eof_) return;
  // Cleared before the fetch: on a single record a failing Next ends with Bof false and Eof true.
  // Leaving both set would make the dataset look empty.
  bof_ = false;
  if (FetchFromActive(gmNext)) {
    NotifyEvent(deDataSetScroll, nullptr, 1);
  } else {
    eof_ = true;
    // The failed fetch may have moved the storage cursor past the end; it goes back to the record
    // that is still current.
    UpdateCursorPos();
  }
}

void DataSet::Prior() {
  CheckBrowseMode();
  if (bof_) return;
  eof_ = false;
  if (FetchFromActive(gmPrior)) {
    NotifyEvent(deDataSetScroll, nullptr, -1);
  } else {
    bof_ = true;
    UpdateCursorPos();
  }
}

void DataSet::Resync() {
  // The order decides which neighbour takes over from a record that is gone: after deleting the
  // last of three, current and next fail and the second becomes current.
  if (Fetch(gmCurrent) || Fetch(gmNext) || Fetch(gmPrior)) {
    bof_ = eof_ = false;
  } else {
    bof_ = eof_ = true;
  }
  NotifyEvent(deDataSetChange);
}

void DataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  Resync();
}

// --- Changing records ----------------------------------------------------

void DataSet::LeaveEditing() {
  // CheckBrowseMode also comes here when the dataset is closed, and this is where that raises.
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) {
    UpdateRecord();
    Post();
  }
}

void DataSet::UpdateRecord() {
  CheckEditing();
  NotifyEvent(deUpdateRecord);
}

void DataSet::Append() {
  Insert();
}

void DataSet::Insert() {
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(str::kDataSetReadOnly);
  // InternalInitRecord overwrites the active buffer, so the record and its flags are kept for
  // Cancel.
  saved_ = active_;
  saved_bof_ = bof_;
  saved_eof_ = eof_;
  InternalInitRecord(active_.data());
  SetState(dsInsert);
  NotifyEvent(deDataSetChange);
}

void DataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckBrowseMode();
  if (!CanModify()) throw EDatabaseError(str::kDataSetReadOnly);
  if (IsEmpty()) {
    Append();
    return;
  }
  // InternalEdit may read the record again, so the cursor must be on it first.
  UpdateCursorPos();
  InternalEdit();
  SetState(dsEdit);
  NotifyEvent(deRecordChange);
}

void DataSet::CheckRequiredFields() {
  for (auto& f : fields_) {
    // Auto-increment fields may be null here, and unbound fields are skipped.
    if (f->required_ && f->type_ != ftAutoInc && f->field_no_ > 0 && f->IsNull())
      throw EDatabaseError(Format(str::kFieldRequired, f->name_.c_str()));
  }
}

void DataSet::Post() {
  // Views write their edits first so that the required-field check sees them. If the check or the
  // storage throws, the dataset stays in its editing state. The state changes only after
  // InternalPost, which uses it to tell an edit from an insert.
  UpdateRecord();
  CheckRequiredFields();
  InternalPost();
  SetState(dsBrowse);
  Resync();
}

void DataSet::Cancel() {
  if (state_ == dsInsert) {
    InternalCancel();
    // A cancelled insert gets its saved record back without reading; a cancelled edit is read
    // again from the storage. The flags return before UpdateCursorPos, which does nothing on an
    // empty dataset.
    active_ = saved_;
    bof_ = saved_bof_;
    eof_ = saved_eof_;
    SetState(dsBrowse);
    UpdateCursorPos();
    NotifyEvent(deDataSetChange);
  } else if (state_ == dsEdit) {
    InternalCancel();
    SetState(dsBrowse);
    UpdateCursorPos();
    Resync();
  }
}

void DataSet::Delete() {
  CheckActive();
  // The record being composed is not stored yet, so dropping it is the whole deletion.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (IsEmpty()) throw EDatabaseError(str::kDataSetEmpty);
  if (!CanModify()) throw EDatabaseError(str::kDataSetReadOnly);
  if (state_ == dsEdit) Cancel();
  UpdateCursorPos();
  InternalDelete();
  SetState(dsBrowse);
  Resync();
}

// --- Bookmarks -----------------------------------------------------------

Bookmark DataSet::GetBookmark() const {
  if (!Active() || IsEmpty()) return {};
  return BookmarkOf(active_.data());
}

void DataSet::GotoBookmark(const Bookmark& bookmark) {
  CheckBrowseMode();
  // Checked before the cursor moves, so a refused bookmark leaves the current record in place.
  if (!BookmarkValid(bookmark)) throw EDatabaseError(str::kRecordNotFound);
  InternalGotoBookmark(bookmark);
  Resync();
}

// --- Views ---------------------------------------------------------------

void DataSet::EnableControls() {
  // A release without a matching hold is ignored, so the counter cannot go negative.
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  if (state_changed_while_disabled_) {
    // Reset before the views are told, so a hold taken by one of them starts afresh.
    state_changed_while_disabled_ = false;
    NotifyEvent(deUpdateState);
  }
  NotifyEvent(deDataSetChange);
}

void DataSet::EnableControlsUnchanged() {
  if (disable_count_ == 0) return;
  if (--disable_count_ > 0) return;
  if (!state_changed_while_disabled_) return;
  state_changed_while_disabled_ = false;
  NotifyEvent(deUpdateState);
  NotifyEvent(deDataSetChange);
}

void DataSet::SetState(DataSetState state) {
  // Views hear of real changes only.
  if (state == state_) return;
  state_ = state;
  NotifyEvent(deUpdateState);
}

void DataSet::SendEvent(DataEvent event, Field* field, int info) {
  // A view may attach or detach sources while being told; walk a copy.
  std::vector<DataSource*> sources = sources_;
  for (DataSource* s : sources)
    if (std::find(sources_.begin(), sources_.end(), s) != sources_.end())
      s->DataEvent(event, field, info);
}

// --- Filtering -----------------------------------------------------------

void DataSet::SetFilter(const std::string& text) {
  // A pending edit is posted while the old filter still applies.
  if (Active()) CheckBrowseMode();
  filter_ = text;
  if (Active()) {
    FilterChanged();
    Refresh();
  }
}

void DataSet::SetFiltered(bool on) {
  // Setting the same value again neither posts an edit nor reads the record again.
  if (on == filtered_) return;
  if (Active()) CheckBrowseMode();
  filtered_ = on;
  if (Active()) {
    FilterChanged();
    Refresh();
  }
}

void DataSet::SetFilterOptions(db::FilterOptions options) {
  if (Active()) CheckBrowseMode();
  filter_options_ = options;
  if (Active()) {
    FilterChanged();
    Refresh();
  }
}

}  // namespace db
