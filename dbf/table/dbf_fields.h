// Field definitions of a DBF table and the encoding of field values in records.
//
// A field has a one-letter type (the descriptor's type letter), a length and a
// decimal count. The letter, read in the context of the table's variant, gives
// the dataset field type; a dataset field type gives the letter used when a
// table is created. Lengths and decimal counts are normalised per letter.
//
// A record image is record-length bytes: byte 0 the deletion flag, then the
// fields back to back at their offsets. DbfFieldDefs::GetFieldData and
// SetFieldData decode and encode one field of such an image:
//  - text letters (C, N, F, L, D, dBASE T, and memo letters of length 10) hold
//    blank-padded text;
//  - binary letters (+, I, O, @, FoxPro T, Y, FoxPro B, 0, Q, V and memo letters of
//    length 4) hold integers and doubles, the dBASE ones big-endian with their
//    sign adjusted so that byte order equals value order.
// Malformed contents never raise: they decode to 0, false, 1899-12-30 or no
// value. Values too long for a field are cut silently.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "db/db_fieldtype.h"
#include "db/db_util.h"
#include "db/db_value.h"

namespace dbf {

// File variants, in this order.
enum XBaseVersion {
  xUnknown,
  xClipper,
  xBaseIII,
  xBaseIV,
  xBaseV,
  xFoxPro,
  xBaseVII,
  xVisualFoxPro,
};

// The accepted table levels are 3, 4, 7, 25 and 30; any other gives xBaseIV.
XBaseVersion VersionFromLevel(int level);
// 3, 4, 7, 25 or 30; 0 for the variants that have no level.
int LevelFromVersion(XBaseVersion version);
inline bool IsFoxPro(XBaseVersion v) {
  return v == xFoxPro || v == xVisualFoxPro;
}

// How '@' fields hold their double: milliseconds since 0001-01-01 (day 1) or
// the date-time value itself.
enum DateTimeHandling { dtDateTime, dtBDETimeStamp };

// A field value, in the representation of the dataset type it was asked for:
//   ftString, ftFixedChar, ftWideString, ftBytes, ftVarBytes: std::string (bytes)
//   ftSmallint, ftInteger, ftWord, ftAutoInc, ftLargeint: int64_t
//   ftBCD: int64_t, the value times 10000
//   ftFloat, ftCurrency: double
//   ftDate, ftTime, ftDateTime: double, days since 1899-12-30 with the time of
//     day as fraction
//   ftBoolean: bool
// A writer accepts any alternative and converts it to the requested type:
// text is parsed (dates as YYYY-MM-DD[ HH:MM:SS] or YYYYMMDD[HHMMSS]), and a
// number or text given for ftBCD is the value itself, not scaled.
using FieldValue = std::variant<std::string, int64_t, double, bool>;

// Date-time values use the dataset layer's calendar (db/db_value.h).
using db::DecodeDate;
using db::DecodeTime;
using db::TryEncodeDate;
using db::TryEncodeTime;

// A field value as display text: integers in decimal, numbers in their shortest
// exact form (ftBCD scaled integers as exact decimals), "True"/"False", dates as YYYY-MM-DD and
// date-times as YYYY-MM-DD HH:MM:SS, bytes unchanged.
std::string FieldValueToText(const FieldValue& value, db::FieldType type);

class DbfFieldDefs;

using db::TrimFieldBlanks;

class DbfFieldDef {
 public:
  explicit DbfFieldDef(XBaseVersion version = xBaseIV) : version_(version) {}

  XBaseVersion Version() const { return version_; }
  void SetVersion(XBaseVersion version);

  const std::string& FieldName() const { return name_; }
  void SetFieldName(const std::string& name) { name_ = name; }

  // The dataset field type, derived from the letter, length, decimals and step.
  db::FieldType FieldType() const { return type_; }
  // Chooses the letter for this variant and the type's default length and
  // decimals. Raises EDbfError when the type has no letter in this variant.
  void SetFieldType(db::FieldType type);

  // The type letter, upper case; 0 when it yields no field type.
  char NativeType() const { return letter_; }
  void SetNativeType(char letter);

  int Size() const { return size_; }
  void SetSize(int size);
  // A C length as a descriptor stores it (low byte, and the high byte in the
  // decimals byte): lengths above 255 are kept in every variant.
  void SetStoredTextSize(int size);
  int Precision() const { return precision_; }
  void SetPrecision(int precision);

  int Offset() const { return offset_; }
  void SetOffset(int offset) { offset_ = offset; }

  // Next auto-increment value, and the Visual FoxPro step (0: none).
  uint32_t AutoIncNext() const { return autoinc_next_; }
  void SetAutoIncNext(uint32_t next) { autoinc_next_ = next; }
  int AutoIncStep() const { return autoinc_step_; }
  void SetAutoIncStep(int step);

  bool Required() const { return required_; }
  void SetRequired(bool on) { required_ = on; }
  bool IsSystemField() const { return system_; }
  void SetIsSystemField(bool on) { system_ = on; }
  // Visual FoxPro nullable column, as given at creation.
  bool Nullable() const { return nullable_; }
  void SetNullable(bool on) { nullable_ = on; }
  // Bit numbers in the null-flags field, -1 when none.
  int NullPosition() const { return null_pos_; }
  void SetNullPosition(int bit) { null_pos_ = bit; }
  int VarLengthPosition() const { return varlen_pos_; }
  void SetVarLengthPosition(int bit) { varlen_pos_ = bit; }
  // Position of the definition this one was copied from; -1 otherwise.
  int CopyFrom() const { return copy_from_; }
  void SetCopyFrom(int index) { copy_from_ = index; }

  // Level-7 field properties: raw bytes in the field's own encoding, at most
  // the field length.
  bool HasDefault() const { return has_default_; }
  bool HasMin() const { return has_min_; }
  bool HasMax() const { return has_max_; }
  const std::string& DefaultBuf() const { return default_; }
  const std::string& MinBuf() const { return min_; }
  const std::string& MaxBuf() const { return max_; }
  void SetDefault(const std::string& bytes);
  void SetMin(const std::string& bytes);
  void SetMax(const std::string& bytes);

  // M, G, B in dBASE variants; M, G, P, W in FoxPro variants.
  bool IsBlob() const;
  // Whether the field holds a binary encoding rather than text.
  bool IsBinary() const;
  // Whether the stored bytes are the field's text: the text encodings and the
  // Visual FoxPro 'Q' and 'V' fields (see DbfFieldDefs::FieldBytes).
  bool HasTextForm() const;

 private:
  void Normalise();
  void DeriveType();

  XBaseVersion version_;
  std::string name_;
  db::FieldType type_ = db::ftUnknown;
  char letter_ = 0;
  int size_ = 0;
  int precision_ = 0;
  bool long_text_ = false;  // a C length above 255 read from a descriptor
  int offset_ = 0;
  uint32_t autoinc_next_ = 0;
  int autoinc_step_ = 0;
  bool required_ = false;
  bool system_ = false;
  bool nullable_ = false;
  int null_pos_ = -1;
  int varlen_pos_ = -1;
  int copy_from_ = -1;
  bool has_default_ = false;
  bool has_min_ = false;
  bool has_max_ = false;
  std::string default_;
  std::string min_;
  std::string max_;
};

// The field definitions of one table, in descriptor order, and the codec of its
// record images. References to items stay valid until Clear().
class DbfFieldDefs {
 public:
  explicit DbfFieldDefs(XBaseVersion version = xBaseIV) : version_(version) {}

  XBaseVersion Version() const { return version_; }
  void SetVersion(XBaseVersion version);

  int Count() const { return int(items_.size()); }
  DbfFieldDef& operator[](int i) { return items_[size_t(i)]; }
  const DbfFieldDef& operator[](int i) const { return items_[size_t(i)]; }
  std::deque<DbfFieldDef>::iterator begin() { return items_.begin(); }
  std::deque<DbfFieldDef>::iterator end() { return items_.end(); }
  std::deque<DbfFieldDef>::const_iterator begin() const { return items_.begin(); }
  std::deque<DbfFieldDef>::const_iterator end() const { return items_.end(); }

  DbfFieldDef& Add();
  DbfFieldDef& Add(const DbfFieldDef& def);  // a copy, bound to this variant
  // A field of a dataset type: its letter and, when length > 0, the given length
  // and decimals instead of the type's defaults. Raises as SetFieldType.
  DbfFieldDef& Add(const std::string& name, db::FieldType type, int length = 0, int decimals = 0);
  void Clear();

  // Index of the first field whose name equals `name` upper-cased; -1 if none.
  int IndexOf(const std::string& name) const;

  // The null-flags field (Visual FoxPro "_NULLFLAGS"), -1 when none.
  int NullFlagsIndex() const { return null_flags_; }
  void SetNullFlagsIndex(int index) { null_flags_ = index; }

  // Decodes `field` of `record` as `type`. Returns whether the field has a
  // value; `out` (may be null) receives it. A field without a value leaves
  // `out` untouched, except ftString requests, which receive "".
  bool GetFieldData(const DbfFieldDef& field, db::FieldType type, const uint8_t* record,
                    FieldValue* out, DateTimeHandling mode = dtBDETimeStamp) const;
  // The bytes of `field` in `record` as its encoding presents them, viewed in
  // place without a copy: text encodings without their trailing blanks, and
  // without their leading blanks too unless `keep_leading` (text fields keep
  // them, every other type drops them); 'Q' and 'V' at their true length.
  // Returns whether the field has a value; a null or blank field gives an
  // empty view. Only for fields with HasTextForm(); others give false.
  bool FieldBytes(const DbfFieldDef& field, const uint8_t* record, bool keep_leading,
                  std::string_view* out) const;
  // Encodes `value` (null: no value) into `field` of `record` as `type`.
  void SetFieldData(const DbfFieldDef& field, db::FieldType type, const FieldValue* value,
                    uint8_t* record, DateTimeHandling mode = dtBDETimeStamp) const;
  // The initial image of a new record (record_length bytes).
  void InitRecord(uint8_t* record, int record_length) const;
  // Whether `record` marks the V or Q `field` as holding its length in its
  // last byte (a null-flags bit set).
  bool VarLengthMarked(const DbfFieldDef& field, const uint8_t* record) const {
    return HasVarLengthBit(field) && IsNullBitSet(record, field.VarLengthPosition());
  }

 private:
  bool IsNullBitSet(const uint8_t* record, int bit) const;
  // Whether the null-flags field has the field's variable-length bit: only
  // then may a shorter V or Q value keep its length in the last byte.
  bool HasVarLengthBit(const DbfFieldDef& field) const;
  void SetNullBit(uint8_t* record, int bit, bool on) const;

  XBaseVersion version_;
  std::deque<DbfFieldDef> items_;
  int null_flags_ = -1;
};

// ANSI upper case of field names: bytes a-z only.
std::string UpperFieldName(const std::string& name);

// Makes the names of a table's fields unique as they are added in order: a name
// already given (compared without regard to ASCII case) gets the lowest number
// from 2 on that makes it new. Each name costs constant time on average, so
// thousands of equal names stay cheap.
class UniqueFieldNames {
 public:
  std::string Add(const std::string& name);

 private:
  std::unordered_set<std::string> taken_;           // upper-cased names given
  std::unordered_map<std::string, uint64_t> next_;  // upper-cased name -> next number to try
};

}  // namespace dbf
