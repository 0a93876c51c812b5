// Index keys: how a record or a search value becomes the fixed-length key
// bytes of a tag, and how two keys compare.
//
// Key types: 'C' character keys hold the expression's text in the table's code
// page, padded with spaces to the key length (at most 100 bytes); numeric keys
// hold a 12-byte decimal digit form in MDX files and a little-endian IEEE
// double in NDX files.
//
// MDX numeric form: byte 0 is 0x34 + the decimal exponent (the number of
// digits before the point; negative when zeros follow the point); byte 1 is
// ((digit count + 1) div 2) * 8 + 1, with 0x80 set for a negative value; bytes
// 2-11 hold the digits as BCD, high nibble first. Integers count their digits
// without trailing zeros; floats are rounded to 15 significant digits and count
// one more than their digits. Zero is 34 01 00...
//
// One KeyComparator per tag orders keys for every search, range and locate:
// character keys by the index's collation, NDX numbers as doubles (a NaN
// compares equal to anything), MDX numbers by sign, exponent and digits, zero
// above every negative and below every positive key; descending tags reverse
// the outcome.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbf/expr/dbf_parser.h"
#include "dbf/index/dbf_collate.h"

namespace dbf {

inline constexpr int kMaxKeyLength = 100;
inline constexpr int kMdxNumericKeyLength = 12;
inline constexpr int kNdxNumericKeyLength = 8;

// Uniqueness of a tag's keys.
enum IndexUniqueType {
  iuNormal,    // equal keys allowed, in insertion order
  iuUnique,    // only the first record of a key value is indexed
  iuDistinct,  // a second record with a present key is refused
};

// MDX numeric forms (12 bytes written).
void MdxKeyFromInteger(int64_t value, uint8_t* key);
void MdxKeyFromFloat(double value, uint8_t* key);
// Value of an MDX numeric key (for display).
double MdxKeyValue(const uint8_t* key);

int CompareMdxNumeric(const uint8_t* a, const uint8_t* b);
int CompareNdxDouble(const uint8_t* a, const uint8_t* b);

class KeyComparator {
 public:
  enum Kind { kCharacter, kMdxNumeric, kNdxNumeric };

  KeyComparator() = default;
  KeyComparator(Kind kind, int length, bool descending, const Collation* collation)
      : kind_(kind), length_(length), descending_(descending), collation_(collation) {}
  // The comparator of a tag with key type `key_type` ('C' or numeric).
  static KeyComparator For(char key_type, bool mdx, int length, bool descending,
                           const Collation& collation) {
    const Kind kind = key_type == 'C' ? kCharacter : mdx ? kMdxNumeric : kNdxNumeric;
    return KeyComparator(kind, length, descending, &collation);
  }

  int operator()(const uint8_t* a, const uint8_t* b) const {
    int c;
    switch (kind_) {
      case kCharacter:
        c = collation_->Compare(a, b, length_);
        break;
      case kMdxNumeric:
        c = CompareMdxNumeric(a, b);
        break;
      default:
        c = CompareNdxDouble(a, b);
        break;
    }
    return descending_ ? -c : c;
  }

  Kind kind() const { return kind_; }
  int length() const { return length_; }
  bool descending() const { return descending_; }
  const Collation& collation() const { return *collation_; }

 private:
  Kind kind_ = kCharacter;
  int length_ = 0;
  bool descending_ = false;
  const Collation* collation_ = &ByteOrderCollation();
};

// The table's expression parser with the checks of index keys: the result
// must be text or a number, text at most 100 bytes long. Expressions that use
// case mapping or text comparison read their text fields converted to code
// page 1252 (translated mode).
class DbfIndexParser : public DbfParser {
 public:
  using DbfParser::DbfParser;
  void ValidateExpression(const std::string& text) override;
  // Length of a text result (the field length for a single field, else the
  // length over a blank record); the numeric key length is up to the file.
  int KeyTextLength() const { return text_length_; }
  bool Translated() const { return translated_; }
  // Lenient: results of any type are accepted (stored tags of other programs).
  void SetLenient(bool on) { lenient_ = on; }

 private:
  bool lenient_ = false;
  int text_length_ = 0;
  bool translated_ = false;
};

// The key of one tag: its compiled expression, type, length and comparator.
class TagKey {
 public:
  TagKey(const DbfFile& table, bool mdx) : parser_(table), table_(&table), mdx_(mdx) {}

  // Compiles a new tag's expression; raises EDbfError when it cannot be a key.
  // The key type and length follow from the result.
  void Compile(const std::string& expression);
  // Compiles a stored tag's expression and takes the stored key type and length.
  void Load(const std::string& expression, char key_type, int key_length);

  // Bytes a text result of the expression takes (see KeyTextLength); 0 for
  // other results.
  int ExpressionTextLength() const {
    return parser_.ResultType() == etString ? parser_.KeyTextLength() : 0;
  }

  bool Numeric() const { return key_type_ != 'C'; }
  char KeyType() const { return key_type_; }
  int KeyLength() const { return key_length_; }

  // Key of a record image (deletion flag first), key-length bytes.
  void FromRecord(const uint8_t* record, uint8_t* key);
  // Search keys: a number for numeric tags, a 1252 text for character tags.
  void FromNumber(double value, uint8_t* key) const;
  void FromText(std::string_view text, uint8_t* key) const;

  DbfIndexParser& Parser() { return parser_; }

 private:
  void NumberKey(ExpressionType type, const char* value, uint8_t* key) const;
  void TextKey(std::string_view text, uint8_t* key) const;

  DbfIndexParser parser_;
  const DbfFile* table_;
  bool mdx_;
  char key_type_ = 'C';
  int key_length_ = 0;
  std::string scratch_;
  mutable CodePageConverter converter_;  // 1252 text to the table's code page
};

}  // namespace dbf
