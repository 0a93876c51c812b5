// A field object: one column of a dataset's current record.
//
// Values are read from and written to the owning dataset's current record
// buffer. Writing needs the dataset in edit or insert state. Text is UTF-8
// bytes; the typed accessors convert through db::Value (see db_value.h for the
// text forms). Memo and blob fields read and write their whole content as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/db_fieldtype.h"
#include "db/db_value.h"

namespace db {

class DataSet;

class Field {
 public:
  Field(DataSet* dataset, std::string name, FieldType type, int size);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  DataSet* Dataset() const { return dataset_; }
  const std::string& FieldName() const { return name_; }
  FieldType DataType() const { return type_; }
  int Size() const { return size_; }
  int FieldNo() const { return field_no_; }  // 1-based in the field defs; 0 unbound
  bool IsBlob() const;

  int DisplayWidth() const;
  void SetDisplayWidth(int width) { display_width_ = width; }
  bool Transliterate() const { return transliterate_; }
  void SetTransliterate(bool on) { transliterate_ = on; }
  bool Required() const { return required_; }
  void SetRequired(bool on) { required_ = on; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool on) { read_only_ = on; }

  Value AsValue() const;
  void SetValue(const Value& value);
  bool IsNull() const;
  void Clear() { SetValue(Value()); }

  // The value as text, in a buffer of the field's own that the next call
  // (for any record) reuses: a scan that reads it allocates only when a value
  // is longer than any before. Copy it to keep it across calls.
  const std::string& AsString() const;
  // AsString() without a heap string per call: text fields, and numbers as
  // the storage holds them (see DataSet::GetFieldText), are viewed in the
  // current record when the storage allows, memos are read into `buffer` (its
  // capacity reused), anything else is converted into `buffer`. The view is
  // valid until the current record changes or `buffer` is written again.
  // Inline (defined in db_dataset.h) for fields the storage gives a text view.
  std::string_view AsStringView(std::string* buffer) const;
  void SetAsString(const std::string& text);  // empty text sets null, except for text fields
  int64_t AsInteger() const;                  // 0 when null or not a number
  void SetAsInteger(int64_t value);
  double AsFloat() const;  // 0 when null or not a number
  void SetAsFloat(double value);
  bool AsBoolean() const;  // false when null
  void SetAsBoolean(bool value);

 private:
  friend class DataSet;
  std::string_view AsStringViewSlow(std::string* buffer) const;
  mutable std::string text_;  // what AsString() gave last
  DataSet* dataset_;
  std::string name_;
  FieldType type_;
  int size_;
  int field_no_ = 0;
  int display_width_ = 0;  // 0: the type's default
  bool transliterate_ = false;
  bool required_ = false;
  bool read_only_ = false;
  // The field's text as blank-padded bytes at this offset of the record
  // (-1: none; see DataSet::FieldTextView).
  int view_offset_ = -1;
  int view_size_ = 0;
  bool view_keep_leading_ = false;
};

}  // namespace db
