/*
 * Keeps the definitions of dBase and FoxPro table fields consistent and converts between typed
 * values and the bytes of a record. A field's letter, size and precision are corrected together
 * for the table's version, and the value type is then derived from them, so the type asked for and
 * the type reported can differ. Reading and writing first deal with the null bit, then branch on
 * whether the letter is stored in binary or as text. Both sides share the null-flags field of the
 * record, whose bits also mark variable-length values that are shorter than their field. Offsets,
 * bit positions and the index of the null-flags field must be in place before a record is touched.
 */
#include "dbf/table/dbf_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

#include "db/db_numtext.h"
#include "db/db_util.h"
#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_str.h"

namespace dbf {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// Julian day number of 0001-01-01 minus one: Julian day = day number + this.
constexpr int64_t kJulianDelta = 1721425;

bool IsIntegerType(db::FieldType t) {
  return t == db::ftSmallint || t == db::ftInteger || t == db::ftWord || t == db::ftAutoInc ||
         t == db::ftLargeint;
}
bool IsDateType(db::FieldType t) {
  return t == db::ftDate || t == db::ftTime || t == db::ftDateTime;
}
bool IsBytesType(db::FieldType t) {
  return t == db::ftBytes || t == db::ftVarBytes;
}

bool AllZero(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// A signed decimal integer filling all of [b, e), an optional sign first.
bool ParseInt64(const char* b, const char* e, int64_t* out) {
  return db::ParseIntText(std::string_view(b, size_t(e - b)), out);
}

// A part of a stored date as a number: a signed decimal integer within 32
// bits, leading blanks allowed; any other text gives `fallback`.
int ParseIntDefault(const std::string& s, int fallback) {
  size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return fallback;
  int64_t v;
  if (!ParseInt64(s.data() + i, s.data() + s.size(), &v) || v < INT32_MIN || v > INT32_MAX)
    return fallback;
  return int(v);
}

bool ParseDouble(const char* b, const char* e, double* out) {
  return db::ParseFloatText(std::string_view(b, size_t(e - b)), out);
}

// The shortest of 15, 16 or 17 significant digits that reads back as `v`.
std::string FormatDouble(double v) {
  std::string text;
  for (int precision = 15; precision <= 17; ++precision) {
    // Fewer digits are tried first, so 0.1 comes out as 0.1 and not as a 17-digit expansion; 17
    // digits are enough to restore any finite double.
    text = db::GeneralText(v, precision);
    double back;
    if (db::ParseFloatText(text, &back) && back == v) break;
  }
  return text;
}

// A value scaled by 10,000 as an exact decimal, without trailing zeros.
std::string ScaledText(int64_t n) {
  const bool neg = n < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64_t, which
  // has no positive counterpart.
  const uint64_t mag = neg ? 0 - uint64_t(n) : uint64_t(n);
  std::string text = db::UIntText(mag / 10000);
  // The remainder needs its leading zeros: 10025 gives 1 and "0025", hence 1.0025, while 12500
  // gives 1 and "2500", shortened to 1.25.
  std::string frac = db::ZeroPadded(int64_t(mag % 10000), 4);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) text += "." + frac;
  return neg ? "-" + text : text;
}

// Conversion does not report failure: text that is blank or not an integer gives 0, and so do
// non-finite or too large doubles. Fractions are cut toward zero, so the double -2.7 gives -2, but
// the text "2.7" is no integer.
int64_t ToInt64(const FieldValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) {
    // The bound lies just below 2^63 (about 9.223e18), because casting a double outside the
    // int64_t range is undefined.
    if (!std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return 0;
    return int64_t(std::trunc(*d));
  }
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  const std::string& s = std::get<std::string>(v);
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  int64_t out = 0;
  if (b == std::string::npos || !ParseInt64(s.data() + b, s.data() + e + 1, &out)) return 0;
  return out;
}

double ToDouble(const FieldValue& v) {
  if (auto* i = std::get_if<int64_t>(&v)) return double(*i);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  const std::string& s = std::get<std::string>(v);
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  double out = 0;
  if (b == std::string::npos || !ParseDouble(s.data() + b, s.data() + e + 1, &out)) return 0;
  return out;
}

// ftBCD: an int64_t is already scaled; a number or text is the value itself.
int64_t ToScaled(const FieldValue& v) {
  // The alternative held decides the scale: the int64_t 12500 stands for 1.25 and passes
  // unchanged, while the double 1.25 is multiplied to 12500.
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  const double x = ToDouble(v) * 10000.0;
  return std::isfinite(x) && std::fabs(x) < 9.2e18 ? std::llround(x) : 0;
}

// A date-time value; text is read as YYYY-MM-DD[ HH:MM:SS] or
// YYYYMMDD[HHMMSS], anything else as a number of days.
double ToDateTime(const FieldValue& v) {
  const std::string* s = std::get_if<std::string>(&v);
  if (!s) return ToDouble(v);
  std::string digits;
  for (char c : *s)
    if (std::isdigit(uint8_t(c))) digits += c;
  // The length test comes first so that positions 4 and 7 exist before they are read.
  const bool iso = s->size() >= 10 && (*s)[4] == '-' && (*s)[7] == '-';
  const bool compact = digits.size() == s->size() && (s->size() == 8 || s->size() == 14);
  // Both spellings reduce to the same digit string, so 2024-01-15 10:20:30 and 20240115102030 are
  // cut at the same positions. Text with another digit count, such as a date with hours and
  // minutes only, goes on to the plain number reading.
  if ((iso && (digits.size() == 8 || digits.size() == 14)) || compact) {
    double date = 0, time = 0;
    auto num = [&digits](size_t pos, size_t n) {
      return int(db::LeadingInt(digits.substr(pos, n)));
    };
    // Text shaped like a date but naming an impossible day gives 0 and is not retried as a number
    // of days.
    if (!TryEncodeDate(num(0, 4), num(4, 2), num(6, 2), &date)) return 0;
    // An invalid time is dropped and the date alone is kept.
    if (digits.size() == 14 && TryEncodeTime(num(8, 2), num(10, 2), num(12, 2), 0, &time))
      date = db::CombineDateTime(date, time);
    return date;
  }
  return ToDouble(v);
}

// Text counts as true only when its first non-blank character is T or t, so the text "1" is false
// while the number 1 is true. Doubles are truncated first, which makes 0.5 false.
bool ToBool(const FieldValue& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* s = std::get_if<std::string>(&v)) {
    size_t i = s->find_first_not_of(' ');
    return i != std::string::npos && ((*s)[i] == 'T' || (*s)[i] == 't');
  }
  return ToInt64(v) != 0;
}

std::string ToText(const FieldValue& v, db::FieldType type) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return FieldValueToText(v, type);
}

// Turns a decoded value of the field's own representation into the one of
// `type`.
FieldValue Coerce(const FieldValue& v, db::FieldType own, db::FieldType type) {
  // The text is formed with the field's own type, not the requested one, since only the own type
  // tells whether a double is a date or a plain number.
  if (IsTextType(type) || IsBytesType(type)) return ToText(v, own);
  if (IsIntegerType(type)) return ToInt64(v);
  if (type == db::ftBoolean) return ToBool(v);
  // The value is taken as unscaled here, so an integer 5 becomes 50000. Values that are already
  // scaled must not come this way; GetFieldData returns those of 'Y' fields before it calls this.
  if (type == db::ftBCD) return int64_t(std::llround(ToDouble(v) * 10000.0));
  return ToDouble(v);
}

// Writes `digits` (an unsigned decimal text) right-aligned into `dst` of
// length `len`, padded with `pad`, with a leading '-' for negatives.
void PutIntegerText(uint8_t* dst, int len, int64_t value, char pad) {
  if (len <= 0) return;
  const uint64_t mag = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  const std::string text = db::UIntText(mag);
  int n = int(text.size());
  const char* digits = text.data();
  if (n > len) {
    digits += n - len;
    n = len;
  }
  std::memset(dst, pad, size_t(len));
  std::memcpy(dst + (len - n), digits, size_t(n));
  if (value < 0) {
    // With zero padding the sign goes to the front of the field, with blanks it goes next to the
    // digits: -42 in six bytes is "-00042" or "   -42".
    if (pad == '0' || n == len)
      dst[0] = '-';
    else
      dst[len - n - 1] = '-';
  }
}

void PutFloatText(uint8_t* dst, int len, int decimals, double value) {
  if (len <= 0) return;
  // Infinity and NaN have no decimal form that could be read back as a number, so they are stored
  // as zero.
  if (!std::isfinite(value)) value = 0;
  std::string text = db::FixedText(value, decimals);
  if (int(text.size()) > len) {
    // Too many integer digits for the field: exponent notation, as many
    // mantissa digits as fit.
    for (int p = std::min(len, 17); p >= 0; --p) {
      text = db::ScientificText(value, p, true);
      if (int(text.size()) <= len) break;
    }
  }
  const int n = std::min(int(text.size()), len);
  std::memset(dst, ' ', size_t(len));
  std::memcpy(dst + (len - n), text.data(), size_t(n));
}

// The field is blanked first, so a value that is no date leaves blanks, which GetFieldData reports
// as no value. The time is added only when it is asked for and the field has the 14 bytes that
// YYYYMMDDHHMMSS takes.
void PutDateText(uint8_t* dst, int len, double value, bool with_time) {
  int y, m, d;
  std::memset(dst, ' ', size_t(len));
  if (!DecodeDate(value, &y, &m, &d)) return;
  std::string text = db::ZeroPadded(y, 4) + db::ZeroPadded(m, 2) + db::ZeroPadded(d, 2);
  if (with_time && len >= 14) {
    int hh, mm, ss, ms;
    DecodeTime(value, &hh, &mm, &ss, &ms);
    text += db::ZeroPadded(hh, 2) + db::ZeroPadded(mm, 2) + db::ZeroPadded(ss, 2);
  }
  std::memcpy(dst, text.data(), std::min(text.size(), size_t(len)));
}

int CurrentCentury() {
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  // Integer division drops the last two digits: tm_year 124 gives 2024, then 20, then 2000.
  return (tm_now.tm_year + 1900) / 100 * 100;
}

// The date (and, when asked, time) held as text at the start of `s`.
double ParseDateText(const std::string& s, bool with_time) {
  // Positions past the end give an empty part, which then takes its default: "202405" is read as 1
  // May 2024.
  auto part = [&s](size_t pos, size_t n) { return pos < s.size() ? s.substr(pos, n) : ""; };
  int year = ParseIntDefault(part(0, 4), 1);
  const int month = ParseIntDefault(part(4, 2), 1);
  const int day = ParseIntDefault(part(6, 2), 1);
  // Only a year whose first two places are blank gets the current century. In the 2000s "  24"
  // becomes 2024, while "0024" stays the year 24.
  if (year < 100 && part(0, 2) == "  ") year += CurrentCentury();
  double date = 0;
  if (!TryEncodeDate(year, month, day, &date)) return 0;
  double time = 0;
  if (with_time && TryEncodeTime(ParseIntDefault(part(8, 2), 0), ParseIntDefault(part(10, 2), 0),
                                 ParseIntDefault(part(12, 2), 0), 0, &time))
    date = db::CombineDateTime(date, time);
  return date;
}

}  // namespace

// Level 4 and all levels not listed give xBaseIV. LevelFromVersion returns the same numbers for
// the five versions named here, and its 0 for other versions would come back as xBaseIV.
XBaseVersion VersionFromLevel(int level) {
  switch (level) {
    case 3:
      return xBaseIII;
    case 7:
      return xBaseVII;
    case 25:
      return xFoxPro;
    case 30:
      return xVisualFoxPro;
    default:
      return xBaseIV;
  }
}

int LevelFromVersion(XBaseVersion version) {
  switch (version) {
    case xBaseIII:
      return 3;
    case xBaseIV:
      return 4;
    case xBaseVII:
      return 7;
    case xFoxPro:
      return 25;
    case xVisualFoxPro:
      return 30;
    default:
      return 0;
  }
}

std::string FieldValueToText(const FieldValue& value, db::FieldType type) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (auto* i = std::get_if<int64_t>(&value)) {
    // Integers of this type are in units of 1/10000, so 12500 is written as 1.25.
    if (type == db::ftBCD) return ScaledText(*i);
    return db::IntText(*i);
  }
  const double d = std::get<double>(value);
  if (IsDateType(type)) {
    int y, m, day, hh, mm, ss, ms;
    // A number that cannot be decoded as a date gives empty text.
    if (!DecodeDate(d, &y, &m, &day)) return {};
    DecodeTime(d, &hh, &mm, &ss, &ms);
    if (type == db::ftDate) return Format("%04d-%02d-%02d", y, m, day);
    if (type == db::ftTime) return Format("%02d:%02d:%02d", hh, mm, ss);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", y, m, day, hh, mm, ss);
  }
  return FormatDouble(d);
}

std::string UpperFieldName(const std::string& name) {
  std::string out = name;
  // Only ASCII letters change, whatever the locale, so bytes of a code page or of UTF-8 keep their
  // values.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Names are compared without regard to ASCII case, but the caller's spelling is returned. Adding
// Name, NAME and name in turn gives Name, NAME2 and name3; had NAME2 been added earlier as a name
// of its own, the search would step over it.
std::string UniqueFieldNames::Add(const std::string& name) {
  const std::string key = UpperFieldName(name);
  if (taken_.insert(key).second) return name;
  // Numbers only grow, so the names tried for one base are tried once in all.
  uint64_t& n = next_.try_emplace(key, 2).first->second;
  while (taken_.count(key + db::UIntText(n)) != 0) ++n;
  const std::string suffix = db::UIntText(n++);
  // The numbered name is recorded too, so a later field that really bears that name gets a suffix
  // of its own.
  taken_.insert(key + suffix);
  return name + suffix;
}

// DbfFieldDef

void DbfFieldDef::SetVersion(XBaseVersion version) {
  version_ = version;
  // A letter can change its meaning with the version: 'B' is a 10-byte blob reference in dBase and
  // an 8-byte double in FoxPro. Size and type are therefore worked out again, and a letter unknown
  // to the new version is cleared for good.
  if (letter_) Normalise();
}

// Picks the letter and starting size that the version offers for a type, then lets Normalise
// settle the rest. The resulting type follows from the letter and size: ftWord becomes 'N' with 5
// digits, which DeriveType reports as ftInteger.
void DbfFieldDef::SetFieldType(db::FieldType type) {
  const XBaseVersion v = version_;
  const bool fox = IsFoxPro(v);
  char letter = 0;
  int size = 0, precision = 0;
  switch (type) {
    case db::ftString:
    case db::ftFixedChar:
    case db::ftWideString:
      letter = 'C';
      size = 30;
      break;
    case db::ftSmallint:
      letter = 'N';
      size = 4;
      break;
    case db::ftWord:
      letter = 'N';
      size = 5;
      break;
    case db::ftInteger:
      letter = v == xBaseVII || v == xVisualFoxPro ? 'I' : 'N';
      size = v == xBaseVII || v == xVisualFoxPro ? 4 : 9;
      break;
    case db::ftLargeint:
      letter = 'N';
      size = 18;
      break;
    case db::ftFloat:
      letter = 'N';
      size = 18;
      precision = 8;
      break;
    case db::ftCurrency:
    case db::ftBCD:
      // Outside FoxPro the letter stays 0, and the request ends in the exception below.
      if (fox) letter = 'Y';
      size = 8;
      precision = 4;
      break;
    case db::ftBoolean:
      letter = 'L';
      break;
    case db::ftDate:
      letter = 'D';
      break;
    case db::ftDateTime:
      // Versions before level 7 fall back to 'D', which holds the date without its time.
      letter = v == xBaseVII ? '@' : fox ? 'T' : 'D';
      break;
    case db::ftAutoInc:
      // Only level 7 ('+') and Visual FoxPro ('I' with a step) can read an
      // auto-increment field back.
      if (v == xBaseVII) letter = '+';
      if (v == xVisualFoxPro) letter = 'I';
      size = 4;
      break;
    case db::ftBlob:
      letter = v <= xBaseIV ? 'M' : v == xFoxPro ? 'P' : v == xVisualFoxPro ? 'W' : 'B';
      break;
    case db::ftMemo:
      letter = 'M';
      break;
    case db::ftGraphic:
      letter = 'B';
      break;
    case db::ftDBaseOle:
      letter = 'G';
      break;
    case db::ftVarBytes:
      if (v == xVisualFoxPro) letter = 'Q';
      break;
    default:
      break;
  }
  // Thrown before any member is assigned, so a refused type leaves the definition as it was.
  if (!letter) throw EDbfError(Format(str::kFieldTypeNotSupported, name_.c_str(), unsigned(type)));
  letter_ = letter;
  size_ = size;
  precision_ = precision;
  // The step has to be set before Normalise, because DeriveType tells an auto-increment 'I' from a
  // plain integer by it. A step that is already set is kept.
  if (type == db::ftAutoInc && v == xVisualFoxPro && autoinc_step_ == 0) autoinc_step_ = 1;
  Normalise();
}

void DbfFieldDef::SetNativeType(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  // The letter is accepted provisionally: if DeriveType finds no type for it in this version, it
  // is reset to 0.
  letter_ = letter;
  Normalise();
}

void DbfFieldDef::SetSize(int size) {
  size_ = size;
  Normalise();
}

void DbfFieldDef::SetStoredTextSize(int size) {
  // Has to be set before SetSize, which clamps at once: 300 bytes stay 300 with the flag, but
  // outside FoxPro would be cut to 255 without it.
  long_text_ = size > 255;
  SetSize(size);
}

void DbfFieldDef::SetPrecision(int precision) {
  precision_ = precision;
  Normalise();
}

void DbfFieldDef::SetAutoIncStep(int step) {
  autoinc_step_ = step;
  // The step affects only the type, not the layout: an 'I' field turns into ftAutoInc with a
  // positive step and back into ftInteger with 0.
  DeriveType();
}

void DbfFieldDef::SetDefault(const std::string& bytes) {
  // The bytes are cut to the size of the moment, so the size must be final by now. InitRecord
  // copies all the stored bytes into the field and relies on them fitting.
  default_ = bytes.substr(0, size_t(std::max(size_, 0)));
  has_default_ = true;
}
void DbfFieldDef::SetMin(const std::string& bytes) {
  min_ = bytes.substr(0, size_t(std::max(size_, 0)));
  has_min_ = true;
}
void DbfFieldDef::SetMax(const std::string& bytes) {
  max_ = bytes.substr(0, size_t(std::max(size_, 0)));
  has_max_ = true;
}

bool DbfFieldDef::IsBlob() const {
  if (letter_ == 'M' || letter_ == 'G') return true;
  // The same letter differs by family: 'B' is a blob in dBase but a double in FoxPro, where 'W'
  // and 'P' are the extra blob letters.
  return IsFoxPro(version_) ? letter_ == 'W' || letter_ == 'P' : letter_ == 'B';
}

// Tells whether the bytes need decoding as numbers or raw data, or are plain characters.
// GetFieldData and SetFieldData must agree on this, so both ask here.
bool DbfFieldDef::IsBinary() const {
  const bool fox = IsFoxPro(version_);
  switch (letter_) {
    case '+':
    case 'I':
    case 'O':
    case '@':
    case 'Y':
    case '0':
    case 'Q':
    case 'V':
      return true;
    case 'T':
    case 'B':
      return fox;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      // Blob references come in two layouts that only the size tells apart: a 4-byte little-endian
      // number, or 10 characters of decimal text.
      return size_ == 4;
    default:
      return false;
  }
}

bool DbfFieldDef::HasTextForm() const {
  // 'Q' and 'V' count as binary because of their length byte, yet their content can be handed out
  // as it stands.
  return !IsBinary() || letter_ == 'Q' || letter_ == 'V';
}

void DbfFieldDef::Normalise() {
  const bool fox = IsFoxPro(version_);
  auto memo_size = [this] {
    // A Visual FoxPro reference is 4 bytes unless a size of 10 has been set explicitly; the other
    // versions know only 10.
    if (version_ == xVisualFoxPro) return size_ == 10 ? 10 : 4;
    return 10;
  };
  switch (letter_) {
    case 'C':
    case 'Q':
    case 'V':
      // The upper limit depends on the version, except when SetStoredTextSize has allowed a long
      // text.
      size_ = std::clamp(size_, 0, fox || long_text_ ? 65535 : 255);
      precision_ = 0;
      break;
    case 'N':
    case 'F':
      size_ = std::clamp(size_, 1, 20);
      // Two places are kept for a digit and the decimal point, so a size of 5 allows 3 decimals,
      // as in 0.125. For size 1 the difference is negative, and the outer max turns it into 0.
      precision_ = std::max(0, std::min(precision_, size_ - 2));
      break;
    case 'L':
      size_ = 1;
      precision_ = 0;
      break;
    case 'D':
      size_ = 8;
      precision_ = 0;
      break;
    case 'M':
    case 'G':
    case 'P':
    case 'W':
      size_ = memo_size();
      precision_ = 0;
      break;
    case 'B':
      size_ = fox ? 8 : 10;
      precision_ = 0;
      break;
    case '+':
    case 'I':
      size_ = 4;
      precision_ = 0;
      break;
    case 'O':
    case '@':
      size_ = 8;
      precision_ = 0;
      break;
    case 'T':
      size_ = fox ? 8 : 14;
      precision_ = 0;
      break;
    case 'Y':
      size_ = 8;
      precision_ = 4;
      break;
    default:
      break;
  }
  // Has to come last, since the type of a numeric field depends on the corrected size and
  // precision.
  DeriveType();
}

void DbfFieldDef::DeriveType() {
  const bool fox = IsFoxPro(version_);
  db::FieldType t = db::ftUnknown;
  switch (letter_) {
    case 'C':
      t = db::ftString;
      break;
    case 'N':
    case 'F':
      // The limits ensure that the digits fit the type: 9999 fits 16 bits and 999,999,999 fits 32
      // bits, whereas ten digits may not and need ftLargeint. Any decimals make the field a float.
      t = precision_ > 0 ? db::ftFloat
          : size_ <= 4   ? db::ftSmallint
          : size_ <= 9   ? db::ftInteger
                         : db::ftLargeint;
      break;
    case 'L':
      t = db::ftBoolean;
      break;
    case 'D':
      t = db::ftDate;
      break;
    case 'M':
      t = db::ftMemo;
      break;
    case 'G':
      t = db::ftDBaseOle;
      break;
    case 'P':
      if (fox) t = db::ftBlob;
      break;
    case 'W':
      if (version_ == xVisualFoxPro) t = db::ftBlob;
      break;
    case 'B':
      t = fox ? db::ftFloat : db::ftBlob;
      break;
    case '+':
      if (version_ == xBaseVII) t = db::ftAutoInc;
      break;
    case 'I':
      t = autoinc_step_ > 0 ? db::ftAutoInc : db::ftInteger;
      break;
    case 'O':
      t = db::ftFloat;
      break;
    case '@':
    case 'T':
      t = db::ftDateTime;
      break;
    case 'Y':
      t = db::ftBCD;  // scaled integers
      break;
    case '0':
      t = db::ftBytes;
      break;
    case 'Q':
      if (version_ == xVisualFoxPro) t = db::ftVarBytes;
      break;
    case 'V':
      if (version_ == xVisualFoxPro) t = db::ftString;
      break;
    default:
      break;
  }
  type_ = t;
  // A cleared letter marks the definition as unusable; SetVersion then leaves it alone.
  if (t == db::ftUnknown) letter_ = 0;
}

// DbfFieldDefs

void DbfFieldDefs::SetVersion(XBaseVersion version) {
  version_ = version;
  for (DbfFieldDef& f : items_) f.SetVersion(version);
}

DbfFieldDef& DbfFieldDefs::Add() {
  return items_.emplace_back(version_);
}

DbfFieldDef& DbfFieldDefs::Add(const DbfFieldDef& def) {
  DbfFieldDef& f = items_.emplace_back(def);
  // The copy may come from a table of another version, so it is fitted to this one.
  f.SetVersion(version_);
  return f;
}

DbfFieldDef& DbfFieldDefs::Add(const std::string& name, db::FieldType type, int length,
                               int decimals) {
  // Built apart from the list, so that an exception from SetFieldType leaves no half-made field
  // behind.
  DbfFieldDef f(version_);
  f.SetFieldName(name);
  f.SetFieldType(type);
  if (length > 0) {
    // Size goes before precision because precision is limited by the current size. For ftSmallint
    // with length 10 and 3 decimals, the starting size of 4 would cut the decimals to 2. A length
    // of 0 keeps the default size and ignores the decimals.
    f.SetSize(length);
    f.SetPrecision(decimals);
  }
  return items_.emplace_back(f);
}

void DbfFieldDefs::Clear() {
  items_.clear();
  // This is an index into the list just emptied, and -1 says that there is no null-flags field.
  null_flags_ = -1;
}

int DbfFieldDefs::IndexOf(const std::string& name) const {
  // Only the argument is converted, so the stored names must already be in upper case to be found.
  // The first match wins.
  const std::string upper = UpperFieldName(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].FieldName() == upper) return int(i);
  return -1;
}

bool DbfFieldDefs::IsNullBitSet(const uint8_t* record, int bit) const {
  if (null_flags_ < 0 || bit < 0) return false;
  const DbfFieldDef& nf = items_[size_t(null_flags_)];
  // Bits outside the field read as clear, which means not null and full length.
  if (bit / 8 >= nf.Size()) return false;
  // Bits count from the lowest of each byte: bit 10 is bit 2 of byte 1.
  return (record[nf.Offset() + bit / 8] >> (bit % 8)) & 1;
}

// SetNullBit silently ignores a bit it cannot reach, so a writer has to ask here before it puts a
// length into the last byte.
bool DbfFieldDefs::HasVarLengthBit(const DbfFieldDef& field) const {
  const int bit = field.VarLengthPosition();
  return null_flags_ >= 0 && bit >= 0 && bit / 8 < items_[size_t(null_flags_)].Size();
}

void DbfFieldDefs::SetNullBit(uint8_t* record, int bit, bool on) const {
  if (null_flags_ < 0 || bit < 0) return;
  const DbfFieldDef& nf = items_[size_t(null_flags_)];
  if (bit / 8 >= nf.Size()) return;
  uint8_t& b = record[nf.Offset() + bit / 8];
  b = on ? uint8_t(b | (1 << (bit % 8))) : uint8_t(b & ~(1 << (bit % 8)));
}

// Returns false when the field holds no value. `out` may be null to ask only that; it is also left
// alone on false, except that a blank field read as text yields an empty string.
bool DbfFieldDefs::GetFieldData(const DbfFieldDef& field, db::FieldType type, const uint8_t* record,
                                FieldValue* out, DateTimeHandling mode) const {
  const uint8_t* s = record + field.Offset();
  const int len = field.Size();
  const bool fox = IsFoxPro(version_);
  const db::FieldType own = field.FieldType();
  // The flag outranks the content, so the bytes of a null field are not looked at.
  if (field.NullPosition() >= 0 && IsNullBitSet(record, field.NullPosition())) return false;

  if (field.IsBinary()) {
    FieldValue v;
    switch (field.NativeType()) {
      case '+':
      case 'I':
        if (fox) {
          v = int64_t(int32_t(GetLE32(s)));
        } else {
          // Zero is stored as 80 00 00 00 in this form, which leaves four zero bytes free to mean
          // no value. The lowest 32-bit integer shares that pattern and so reads as no value.
          if (AllZero(s, 4)) return false;
          v = int64_t(int32_t(GetBE32(s) ^ 0x80000000u));
        }
        break;
      case 'O': {
        if (AllZero(s, 8)) return false;
        uint64_t bits = GetBE64(s);
        // Undoes the ordering change made on writing: a set top bit marks a non-negative number
        // and is cleared, otherwise all bits were inverted and are inverted back.
        bits = (bits >> 63) ? bits & ~(uint64_t(1) << 63) : ~bits;
        double d;
        std::memcpy(&d, &bits, 8);
        v = d;
        break;
      }
      case '@': {
        // A zero high half (sign, exponent, top of the mantissa) is no value.
        // The low half alone proves nothing: whole-day instants such as
        // 0001-01-01 00:00 (86,400,000 ms) have a zero low half.
        if (GetBE32(s) == 0) return false;
        const uint64_t bits = GetBE64(s);
        double d;
        std::memcpy(&d, &bits, 8);
        if (mode == dtBDETimeStamp) {
          // Milliseconds beyond 9999-12-31 are no date; the check keeps the
          // rounding below in range.
          if (!std::isfinite(d) || d < 0 || d > 1e15) return false;
          // Rounding to whole milliseconds first lets the division split day and time exactly:
          // 129,600,000 gives day 1 and 43,200,000 ms, which is noon.
          const int64_t m = std::llround(d);
          d = db::FromDayNumber(m / kMsPerDay, m % kMsPerDay);
        }
        if (!db::IsValidDateTime(d)) return false;
        v = d;
        break;
      }
      case 'T': {
        if (AllZero(s, 8)) return false;
        // The first four bytes are the Julian day, the next four the milliseconds since midnight.
        // Julian day 1721426 minus the delta is day 1, or 0001-01-01.
        const int64_t julian = int32_t(GetLE32(s));
        const int64_t ms = std::clamp<int64_t>(int32_t(GetLE32(s + 4)), 0, kMsPerDay - 1);
        v = db::FromDayNumber(julian - kJulianDelta, ms);
        if (!db::IsValidDateTime(std::get<double>(v))) return false;
        break;
      }
      case 'Y': {
        const int64_t n = int64_t(GetLE64(s));
        // The scaled integer is returned directly, since a detour through double would lose digits
        // beyond 2^53.
        if (type == db::ftBCD) {
          if (out) *out = n;
          return true;
        }
        v = double(n) / 10000.0;
        break;
      }
      case 'B': {
        // Zero bytes are 0.0: only the null-flags field says null.
        const uint64_t bits = GetLE64(s);
        double d;
        std::memcpy(&d, &bits, 8);
        v = d;
        break;
      }
      case 'M':
      case 'G':
      case 'P':
      case 'W':
        if (AllZero(s, 4)) return false;
        v = int64_t(GetLE32(s));
        break;
      case '0':
        v = std::string(reinterpret_cast<const char*>(s), size_t(len));
        break;
      default: {  // 'Q', 'V'
        std::string_view bytes;
        // The null bit was tested above, so the result can be ignored: an empty view here is a
        // real value of length zero.
        FieldBytes(field, record, true, &bytes);
        v = std::string(bytes);
        break;
      }
    }
    if (out) *out = Coerce(v, own == db::ftBCD ? db::ftCurrency : own, type);
    return true;
  }

  // Text encodings.
  const std::string_view text = TrimFieldBlanks(s, len, IsTextType(type));
  if (text.empty()) {
    // Callers that read text get an empty string even though the field counts as having no value.
    if (out && IsTextType(type)) *out = std::string();
    return false;
  }
  if (!out) return true;
  const char* tb = text.data();
  const char* te = text.data() + text.size();
  if (IsTextType(type) || IsBytesType(type)) {
    *out = std::string(tb, te);
  } else if (IsIntegerType(type) || type == db::ftBCD) {
    int64_t n = 0;
    if (type == db::ftBCD) {
      double d = 0;
      // The text "1.25" gives 12500, in the same scale that 'Y' fields return.
      n = ParseDouble(tb, te, &d) ? int64_t(std::llround(d * 10000.0)) : 0;
    } else if (!ParseInt64(tb, te, &n) ||
               (type == db::ftSmallint && (n < INT16_MIN || n > INT16_MAX)) ||
               (type != db::ftLargeint && (n < INT32_MIN || n > INT32_MAX))) {
      // A number that does not fit the requested type becomes 0 instead of being cut: "40000" read
      // as ftSmallint gives 0, but as ftInteger 40000.
      n = 0;
    }
    *out = n;
  } else if (type == db::ftBoolean) {
    *out = *tb == 'T' || *tb == 't';
  } else if (IsDateType(type)) {
    // The untrimmed bytes are needed because the date is cut by position; trimming a year with
    // blank first places would shift month and day. The time is read only if both the request and
    // the field are date-times.
    const std::string raw(reinterpret_cast<const char*>(s), size_t(len));
    *out = ParseDateText(raw, type == db::ftDateTime && own == db::ftDateTime);
  } else {
    double d = 0;
    if (!ParseDouble(tb, te, &d)) d = 0;
    *out = d;
  }
  return true;
}

// Gives the content without copying it, so the view is valid only as long as the record buffer is.
// An all-blank text field returns false, but an empty 'Q' or 'V' value returns true.
bool DbfFieldDefs::FieldBytes(const DbfFieldDef& field, const uint8_t* record, bool keep_leading,
                              std::string_view* out) const {
  *out = std::string_view();
  if (!field.HasTextForm()) return false;
  if (field.NullPosition() >= 0 && IsNullBitSet(record, field.NullPosition())) return false;
  const uint8_t* s = record + field.Offset();
  const int len = field.Size();
  if (!field.IsBinary()) {
    *out = TrimFieldBlanks(s, len, keep_leading);
    return !out->empty();
  }
  // 'Q', 'V': the last byte holds the true length when the field is shorter.
  int n = len;
  if (field.VarLengthPosition() >= 0 && IsNullBitSet(record, field.VarLengthPosition()) && len > 0)
    n = std::min<int>(s[len - 1], len);
  *out = std::string_view(reinterpret_cast<const char*>(s), size_t(n));
  return true;
}

// The counterpart of GetFieldData: a null `value` stores null, and other values are converted to
// the field's layout. Text that cannot be converted to a number is stored as zero.
void DbfFieldDefs::SetFieldData(const DbfFieldDef& field, db::FieldType type,
                                const FieldValue* value, uint8_t* record,
                                DateTimeHandling mode) const {
  uint8_t* d = record + field.Offset();
  const int len = field.Size();
  const bool fox = IsFoxPro(version_);
  // Set or cleared on every write, or a new value would stay hidden behind the null bit of the old
  // one.
  if (field.NullPosition() >= 0) SetNullBit(record, field.NullPosition(), value == nullptr);

  if (field.IsBinary()) {
    const char letter = field.NativeType();
    if (!value) {
      if (letter == 'Q' || letter == 'V') {
        std::memset(d, ' ', size_t(len));
        SetNullBit(record, field.VarLengthPosition(), false);
      } else {
        // Some layouts have no byte pattern for null: a FoxPro 'I' or 'B' field filled with zeros
        // reads as 0 unless its null bit says otherwise.
        std::memset(d, 0, size_t(len));
      }
      return;
    }
    switch (letter) {
      case '+':
      case 'I': {
        // Outside FoxPro the sign bit is flipped and the high byte comes first, so that comparing
        // bytes orders the numbers: -1 becomes 7F FF FF FF and 5 becomes 80 00 00 05.
        const uint32_t n = uint32_t(int32_t(ToInt64(*value)));
        if (fox)
          PutLE32(d, n);
        else
          PutBE32(d, n + 0x80000000u);
        break;
      }
      case 'O': {
        const double x = ToDouble(*value);
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        // Makes byte order follow numeric order: 1.0 (3FF0...) becomes BFF0..., while -1.0
        // (BFF0...) is inverted to 400F FF... and sorts below it. Zero becomes 80 00..., distinct
        // from the all-zero bytes of no value.
        bits = x >= 0 || std::isnan(x) ? bits | (uint64_t(1) << 63) : ~bits;
        PutBE64(d, bits);
        break;
      }
      case '@': {
        double x = ToDateTime(*value);
        int64_t day = 0, ms = 0;
        if (!db::SplitDayNumber(x, &day, &ms)) {
          std::memset(d, 0, 8);  // not a date: no value
          break;
        }
        // In this mode the field holds milliseconds instead of days, so day 1 at midnight is
        // 86,400,000. GetFieldData must be called with the same mode to read it back.
        if (mode == dtBDETimeStamp) x = double(day) * double(kMsPerDay) + double(ms);
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        PutBE64(d, bits);
        break;
      }
      case 'T': {
        int64_t day = 0, ms = 0;
        if (!db::SplitDayNumber(ToDateTime(*value), &day, &ms)) {
          std::memset(d, 0, 8);  // not a date: no value
          break;
        }
        PutLE32(d, uint32_t(day + kJulianDelta));
        PutLE32(d + 4, uint32_t(ms));
        break;
      }
      case 'Y': {
        int64_t n;
        if (type == db::ftBCD) {
          // The BCD path rounds and the other one truncates: 1.00009 is stored as 10001 here but
          // as 10000 below. An integer is taken as already scaled here, but as a whole amount
          // below.
          n = ToScaled(*value);
        } else {
          const double x = ToDouble(*value) * 10000.0;
          n = std::isfinite(x) && std::fabs(x) < 9.2e18 ? int64_t(std::trunc(x)) : 0;
        }
        PutLE64(d, uint64_t(n));
        break;
      }
      case 'B': {
        const double x = ToDouble(*value);
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        PutLE64(d, bits);
        break;
      }
      case 'M':
      case 'G':
      case 'P':
      case 'W':
        PutLE32(d, uint32_t(ToInt64(*value)));
        break;
      case '0': {
        const std::string bytes = ToText(*value, type);
        std::memset(d, 0, size_t(len));
        std::memcpy(d, bytes.data(), std::min(bytes.size(), size_t(len)));
        break;
      }
      default: {  // 'Q', 'V'
        std::string bytes = ToText(*value, type);
        // A 'V' value is text and ends at its first zero byte, while 'Q' keeps such bytes as data.
        if (letter == 'V') bytes = bytes.substr(0, bytes.find('\0'));
        const int n = int(std::min(bytes.size(), size_t(len)));
        std::memset(d, ' ', size_t(len));
        std::memcpy(d, bytes.data(), size_t(n));
        // Without a bit to mark it, a length byte would read as part of the
        // value: the value is padded as a C value is.
        const bool shorter = n < len && HasVarLengthBit(field);
        // In a 10-byte field "abc" is stored with 3 in the last byte. A value of all 10 bytes
        // needs that byte for itself and has its bit cleared instead.
        if (shorter) d[len - 1] = uint8_t(n);
        // Must also run for full-length values: a bit left over from a shorter one would make the
        // last data byte read as a length.
        SetNullBit(record, field.VarLengthPosition(), shorter);
        break;
      }
    }
    return;
  }

  // Text encodings.
  if (!value) {
    std::memset(d, ' ', size_t(len));
    return;
  }
  if (IsTextType(type) || IsBytesType(type)) {
    std::string text = ToText(*value, field.FieldType());
    // Text ends at its first zero byte; the byte types keep theirs.
    if (IsTextType(type)) text = text.substr(0, text.find('\0'));
    const size_t n = std::min(text.size(), size_t(len));
    std::memset(d, ' ', size_t(len));
    std::memcpy(d, text.data(), n);
  } else if (type == db::ftLargeint) {
    PutIntegerText(d, len, ToInt64(*value), ' ');
  } else if (IsIntegerType(type)) {
    // A blob reference kept as text is padded with zeros when written as ftInteger: 123 in 10
    // bytes is 0000000123.
    const char pad = type == db::ftInteger && field.IsBlob() ? '0' : ' ';
    PutIntegerText(d, len, ToInt64(*value), pad);
  } else if (type == db::ftBoolean) {
    std::memset(d, ' ', size_t(len));
    if (len > 0) d[0] = ToBool(*value) ? 'T' : 'F';
  } else if (IsDateType(type)) {
    PutDateText(d, len, ToDateTime(*value), type == db::ftDateTime);
  } else {
    // Scaled amounts are turned back into plain numbers, because a text field stores 1.25 and not
    // 12500.
    const double x = type == db::ftBCD ? double(ToScaled(*value)) / 10000.0 : ToDouble(*value);
    PutFloatText(d, len, field.Precision(), x);
  }
}

// Prepares an empty record in two passes: first blanks, zeros and null flags for all fields, then
// the defaults. Fields that would reach past `record_length` are skipped in both.
void DbfFieldDefs::InitRecord(uint8_t* record, int record_length) const {
  std::memset(record, ' ', size_t(record_length));
  for (size_t i = 0; i < items_.size(); ++i) {
    const DbfFieldDef& f = items_[i];
    if (f.Offset() + f.Size() > record_length) continue;
    // With all bits set, fields that have a null bit start out as null.
    if (int(i) == null_flags_)
      std::memset(record + f.Offset(), 0xFF, size_t(f.Size()));
    else if (f.IsBinary() && f.NativeType() != 'Q' && f.NativeType() != 'V')
      std::memset(record + f.Offset(), 0, size_t(f.Size()));
  }
  // A separate pass, because the null-flags field may come after a field with a default, and
  // filling it would set the null bit cleared here again.
  for (const DbfFieldDef& f : items_) {
    if (!f.HasDefault() || f.Offset() + f.Size() > record_length) continue;
    const std::string& def = f.DefaultBuf();
    std::memcpy(record + f.Offset(), def.data(), def.size());
    SetNullBit(record, f.NullPosition(), false);
    const bool var = f.NativeType() == 'V' || f.NativeType() == 'Q';
    if (var && int(def.size()) < f.Size() && HasVarLengthBit(f)) {
      // The same layout that SetFieldData writes: a 3-byte default in a 10-byte field puts 3 in
      // the last byte.
      record[f.Offset() + f.Size() - 1] = uint8_t(def.size());
      SetNullBit(record, f.VarLengthPosition(), true);
    }
  }
}

}  // namespace dbf
