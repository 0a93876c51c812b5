/*
 * Reads and writes one column of the dataset's current record; the only text kept here is the
 * buffer that AsString reuses. Blob types go through the dataset's blob calls, other types through
 * its field value and field text calls. The typed getters convert what AsValue returns and give 0
 * or false when that fails, with AsInteger trying the stored digits first. The setters all end in
 * SetValue, and SetAsString throws EDatabaseError for text it cannot parse before anything is
 * written.
 */
#include "db/db_field.h"

#include "db/db_dataset.h"
#include "db/db_error.h"
#include "db/db_str.h"
#include "db/db_util.h"

namespace db {

Field::Field(DataSet* dataset, std::string name, FieldType type, int size)
    : dataset_(dataset), name_(std::move(name)), type_(type), size_(size) {}

bool Field::IsBlob() const {
  switch (type_) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return true;
    default:
      return false;
  }
}

// A positive width from SetDisplayWidth wins; zero or less selects the type's default. An ftString
// of size 20 is then 20 wide, and ftFloat, which has no case of its own, gets 10.
int Field::DisplayWidth() const {
  if (display_width_ > 0) return display_width_;
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      return size_;
    case ftSmallint:
      return 6;
    case ftInteger:
    case ftAutoInc:
    case ftWord:
      return 11;
    case ftLargeint:
      return 15;
    case ftBoolean:
      return 5;
    case ftDate:
      return 10;
    case ftDateTime:
      return 19;
    default:
      return 10;
  }
}

Value Field::AsValue() const {
  if (IsBlob()) {
    std::string text = dataset_->GetBlobText(*this);
    // Blob text of length zero reads as null, so callers cannot tell an empty blob from a missing
    // one here.
    return text.empty() ? Value() : Value(std::move(text));
  }
  Value v;
  if (!dataset_->GetFieldValue(*this, &v)) return Value();
  return v;
}

void Field::SetValue(const Value& value) {
  if (IsBlob()) {
    dataset_->SetBlobText(*this, value.AsText());
    return;
  }
  dataset_->SetFieldValue(*this, value);
}

bool Field::IsNull() const {
  if (IsBlob()) return dataset_->IsBlobEmpty(*this);
  // A false result means null, as in AsValue; the nullptr says that only this answer is wanted,
  // not the value.
  return !dataset_->GetFieldValue(*this, nullptr);
}

const std::string& Field::AsString() const {
  if (IsBlob()) {
    dataset_->ReadBlobText(*this, &text_);
    return text_;
  }
  // Text is taken from the record as it stands; numbers are formatted from
  // their value, which the stored digits may not show as written.
  std::string_view view;
  if (IsTextType(type_) && dataset_->GetFieldText(*this, &view)) {
    text_.assign(view);
    return text_;
  }
  text_ = AsValue().AsText();
  return text_;
}

// Tries the cheapest source first: blob text read into `buffer`, then a view of the record's own
// text, then a conversion. The conversion goes through AsString(), so it also replaces the text
// that an earlier AsString() call returned by reference.
std::string_view Field::AsStringViewSlow(std::string* buffer) const {
  std::string_view text;
  if (IsBlob()) {
    dataset_->ReadBlobText(*this, buffer);
    return *buffer;
  }
  if (dataset_->GetFieldText(*this, &text)) return text;
  *buffer = AsString();
  return *buffer;
}

void Field::SetAsString(const std::string& text) {
  // Text and byte types are taken first and unchanged, so an empty or blank string is stored as
  // given and never reaches the null rule below.
  switch (type_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftBytes:
    case ftVarBytes:
      SetValue(Value(text));
      return;
    default:
      break;
  }
  if (IsBlob()) {
    SetValue(Value(text));
    return;
  }
  // Only types that are neither text, bytes nor blob get here. For them "" and "  " both mean null
  // and raise no conversion error.
  if (Trim(text).empty()) {
    SetValue(Value());
    return;
  }
  Value in(text);
  switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
      int64_t i;
      if (!ParseInteger(text, &i)) throw EDatabaseError(Format(str::kInvalidInteger, text.c_str()));
      SetValue(Value(i));
      return;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      double d;
      if (!in.ToFloat(&d)) throw EDatabaseError(Format(str::kInvalidFloat, text.c_str()));
      SetValue(Value(d));
      return;
    }
    case ftBoolean: {
      bool b;
      if (!in.ToBoolean(&b)) throw EDatabaseError(Format(str::kInvalidBoolean, text.c_str()));
      SetValue(Value(b));
      return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      double d;
      if (!in.ToDateTime(&d)) throw EDatabaseError(Format(str::kInvalidDate, text.c_str()));
      SetValue(Value::DateTime(d));
      return;
    }
    default:
      // Types without a parser above, such as ftCursor, hand the text on as a string value.
      SetValue(in);
      return;
  }
}

int64_t Field::AsInteger() const {
  // An integer field whose storage keeps it as text is read from its digits
  // when they are plain (an optional minus and at most 18 digits).
  switch (type_) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint: {
      // Without a text view in the record, or with transliteration on, the digits are not read
      // directly and the value route at the end is taken.
      if (view_offset_ < 0 || transliterate_) break;
      std::string unused;
      std::string_view text = AsStringView(&unused);
      const bool negative = !text.empty() && text.front() == '-';
      if (negative) text.remove_prefix(1);
      int64_t value = 0;
      // A lone "-" has no digits left, so it goes to the value route as well.
      if (negative && text.empty()) break;
      // For "-42" the sign is already cut off, the digits give 42 and the result is -42. Text that
      // is not plain digits falls back to AsValue().
      if (ParsePlainDigits(text, &value)) return negative ? -value : value;
      break;
    }
    default:
      break;
  }
  int64_t i = 0;
  // Null and unconvertible values both give 0; a caller who must tell null from a real zero asks
  // IsNull().
  return AsValue().ToInteger(&i) ? i : 0;
}

void Field::SetAsInteger(int64_t value) {
  SetValue(Value(value));
}

double Field::AsFloat() const {
  double d = 0;
  return AsValue().ToFloat(&d) ? d : 0;
}

void Field::SetAsFloat(double value) {
  SetValue(Value(value));
}

bool Field::AsBoolean() const {
  bool b = false;
  return AsValue().ToBoolean(&b) && b;
}

void Field::SetAsBoolean(bool value) {
  SetValue(Value(value));
}

}  // namespace db
