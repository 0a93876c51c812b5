/*
 * Turns record contents and search values into fixed-length index keys and orders the numeric
 * ones. Compile or Load comes first, since they fix the key type and length used for building
 * keys. FromRecord then evaluates the parsed expression over a record image, while FromNumber and
 * FromText start from a search value. Both routes share the same number packing and space padding,
 * which lets a search key be compared with a record's key.
 */
#include "dbf/index/dbf_idxkey.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "db/db_numtext.h"
#include "dbf/io/dbf_str.h"
#include "dbf/table/dbf_lang.h"

namespace dbf {
namespace {

// Packs sign, exponent and digits (ASCII) into the 12-byte MDX form. `count`
// is the digit count written into byte 1.
void PackMdx(bool negative, int exponent, std::string_view digits, int count, uint8_t* key) {
  // Digits are ORed in below, so the bytes must start at zero; the unused tail then compares as
  // trailing zeros.
  std::memset(key, 0, kMdxNumericKeyLength);
  // Exponents beyond one byte saturate; such values sort at the ends.
  exponent = std::clamp(exponent, -0x34, 0xFF - 0x34);
  key[0] = uint8_t(0x34 + exponent);
  key[1] = uint8_t(((count + 1) / 2) * 8 + 1);
  if (negative) key[1] |= 0x80;
  const size_t n = std::min<size_t>(digits.size(), 2 * (kMdxNumericKeyLength - 2));
  for (size_t i = 0; i < n; ++i) {
    const uint8_t d = uint8_t(digits[i] - '0');
    key[2 + i / 2] |= i % 2 == 0 ? uint8_t(d << 4) : d;
  }
}

// Byte 1 is needed too: 0.5 also has 0x34 in byte 0, but its digit count makes byte 1 0x09.
bool IsMdxZero(const uint8_t* k) {
  return k[0] == 0x34 && k[1] == 0x01;
}

int CodePageOf(const DbfFile& table) {
  return table.UseCodePage() == 0 ? kDefaultCodePage : table.UseCodePage();
}

}  // namespace

void MdxKeyFromInteger(int64_t value, uint8_t* key) {
  const bool negative = value < 0;
  // Negating as unsigned stays defined for the most negative int64_t, whose magnitude does not fit
  // the signed type.
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  std::string digits = magnitude == 0 ? "" : db::UIntText(magnitude);
  // Taken before the trailing zeros are stripped: 1200 has exponent 4 and digits 12, giving 38 09
  // 12 00...
  const int exponent = int(digits.size());
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  PackMdx(negative, exponent, digits, int(digits.size()), key);
}

void MdxKeyFromFloat(double value, uint8_t* key) {
  if (value == 0 || !std::isfinite(value)) {
    PackMdx(false, 0, "", 0, key);
    return;
  }
  // d.dddddddddddddde+XX: 15 significant digits and the decimal exponent.
  const std::string text = db::ScientificText(std::fabs(value), 14);
  std::string digits(1, text[0]);
  digits.append(text, 2, 14);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // The text has one digit before the point and the key form none, hence the + 1: 1200 reads
  // 1.2e+03, gets exponent 4 and packs as 38 11 12 00...
  const int exponent = int(db::LeadingInt(std::string_view(text).substr(text.find('e') + 1))) + 1;
  PackMdx(value < 0, exponent, digits, int(digits.size()) + 1, key);
}

double MdxKeyValue(const uint8_t* key) {
  std::string text = (key[1] & 0x80) ? "-0." : "0.";
  for (int i = 0; i < 2 * (kMdxNumericKeyLength - 2); ++i) {
    const int nibble = i % 2 == 0 ? key[2 + i / 2] >> 4 : key[2 + i / 2] & 0x0F;
    text += char('0' + std::min(nibble, 9));
  }
  text += "e" + db::IntText(int(key[0]) - 0x34);
  return db::LeadingFloat(text);
}

int CompareMdxNumeric(const uint8_t* a, const uint8_t* b) {
  const bool neg_a = (a[1] & 0x80) != 0, neg_b = (b[1] & 0x80) != 0;
  if (neg_a != neg_b) return neg_a ? -1 : 1;
  int c = 0;
  if (a[0] == b[0]) {
    // Byte 1 is left out because its count depends on the source: 1200 has 09 there from an
    // integer and 11 from a float, yet both must compare equal. The first sixteen digits decide.
    c = std::memcmp(a + 2, b + 2, 8);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else if (IsMdxZero(a)) {
    // The exponent alone would misplace zero: 0.05 has 0x33 in byte 0, below zero's 0x34.
    c = -1;
  } else if (IsMdxZero(b)) {
    c = 1;
  } else {
    c = a[0] < b[0] ? -1 : 1;
  }
  return neg_a ? -c : c;
}

int CompareNdxDouble(const uint8_t* a, const uint8_t* b) {
  const double x = std::bit_cast<double>(GetLE64(a));
  const double y = std::bit_cast<double>(GetLE64(b));
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;  // equal, or a NaN
}

void DbfIndexParser::ValidateExpression(const std::string& text) {
  translated_ = IsExpression() && UsesCharsetFunctions();
  // Must precede the evaluation of the blank record below, as the mode governs how text fields are
  // read.
  SetStringFieldMode(translated_ ? sfmTranslated : sfmRaw);
  text_length_ = 0;
  switch (ResultType()) {
    case etString: {
      if (!IsExpression()) {
        text_length_ = ResultLen();
      } else {
        std::vector<uint8_t> blank(size_t(std::max(File().RecordLength(), 1)), ' ');
        text_length_ = int(std::strlen(ExtractFromBuffer(blank.data())));
      }
      if (text_length_ > kMaxKeyLength)
        throw EDbfError(Format(str::kIndexResultTooLong, text.c_str(), text_length_));
      break;
    }
    case etInteger:
    case etLargeInt:
    case etFloat:
      break;
    default:
      if (!lenient_) throw EDbfError(str::kInvalidIndexType);
      break;
  }
}

void TagKey::Compile(const std::string& expression) {
  parser_.SetLenient(false);
  parser_.ParseExpression(expression);
  const bool numeric = parser_.ResultType() != etString;
  key_type_ = numeric ? 'N' : 'C';
  key_length_ =
      numeric ? (mdx_ ? kMdxNumericKeyLength : kNdxNumericKeyLength) : parser_.KeyTextLength();
}

void TagKey::Load(const std::string& expression, char key_type, int key_length) {
  // Keys of other programs (dates, for instance) are read as numbers.
  parser_.SetLenient(true);
  parser_.ParseExpression(expression);
  // The stored type wins over the expression's result type, so the two may disagree; FromRecord
  // and NumberKey cover those cases.
  key_type_ = key_type;
  key_length_ = key_length;
}

void TagKey::NumberKey(ExpressionType type, const char* value, uint8_t* key) const {
  int64_t integer = 0;
  double real = 0;
  bool is_integer = true;
  switch (type) {
    case etInteger: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      integer = v;
      break;
    }
    case etLargeInt:
      std::memcpy(&integer, value, sizeof integer);
      break;
    case etFloat:
    case etDateTime:
      std::memcpy(&real, value, sizeof real);
      is_integer = false;
      break;
    // Other result types leave the integer at 0, so a numeric tag over them gets the key of zero.
    default:
      break;
  }
  if (mdx_) {
    // Only integer and float results have digits.
    if (is_integer) {
      MdxKeyFromInteger(integer, key);
    } else {
      MdxKeyFromFloat(type == etFloat ? real : 0, key);
    }
  } else {
    PutLE64(key, std::bit_cast<uint64_t>(is_integer ? double(integer) : real));
  }
}

void TagKey::TextKey(std::string_view text, uint8_t* key) const {
  const size_t n = std::min(text.size(), size_t(key_length_));
  if (n > 0) std::memcpy(key, text.data(), n);  // an empty view may have no data
  std::memset(key + n, ' ', size_t(key_length_) - n);
}

void TagKey::FromRecord(const uint8_t* record, uint8_t* key) {
  const char* value = parser_.ExtractFromBuffer(record);
  if (Numeric()) {
    NumberKey(parser_.ResultType(), value, key);
    return;
  }
  if (parser_.ResultType() != etString) {  // a stored character tag over a non-text expression
    std::memset(key, ' ', size_t(key_length_));
    return;
  }
  if (!parser_.IsExpression()) {  // the field's bytes as stored
    TextKey(std::string_view(value, size_t(parser_.ResultLen())), key);
    return;
  }
  std::string_view text(value, std::strlen(value));
  // Translated text is in code page 1252 and goes back to the table's own; if Convert returns
  // false, the text is used unchanged.
  if (parser_.Translated() &&
      converter_.Convert(text, kDefaultCodePage, CodePageOf(*table_), &scratch_))
    text = scratch_;
  TextKey(text, key);
}

void TagKey::FromNumber(double value, uint8_t* key) const {
  // FromText and this method call each other, but only for the tag kind the other handles itself,
  // so the recursion ends after one hop.
  if (!Numeric()) {
    FromText(db::GeneralText(value, 15), key);
  } else if (mdx_) {
    MdxKeyFromFloat(value, key);
  } else {
    PutLE64(key, std::bit_cast<uint64_t>(value));
  }
}

void TagKey::FromText(std::string_view text, uint8_t* key) const {
  if (Numeric()) {
    FromNumber(db::LeadingFloat(text), key);
    return;
  }
  // Declared at function scope because text may become a view into it, which TextKey still reads.
  std::string converted;
  if (converter_.Convert(text, kDefaultCodePage, CodePageOf(*table_), &converted)) text = converted;
  TextKey(text, key);
}

}  // namespace dbf
