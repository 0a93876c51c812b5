/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which ignore the C
 * locale, so the decimal separator is a point everywhere. The Parse functions accept a text only
 * if all of it is the number and report failure by their result. The Leading functions skip
 * leading white space, read the number at the front and give 0 when there is none.
 */
#include "db/db_numtext.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace db {

namespace {

// Room for any double in fixed notation (309 integer digits) plus decimals.
constexpr int kFixedRoom = 330;

// The buffer is made large enough for the longest result and then cut at r.ptr. Precision 2 gives
// 332 bytes, while sign, 309 digits, point and two decimals need 313.
std::string Chars(double v, std::chars_format format, int precision) {
  std::string out(size_t(kFixedRoom + std::max(precision, 0)), '\0');
  const auto r = std::to_chars(out.data(), out.data() + out.size(), v, format, precision);
  out.resize(size_t(r.ptr - out.data()));
  return out;
}

// The text starting at `b` without a leading '+', and whether it may start a
// number: a digit, or the point. A '-' stays for from_chars.
bool StartsNumber(const char*& b, const char* e, bool* negative) {
  *negative = false;
  // Either sign is consumed and a '-' is remembered in `negative`, so the callers parse a
  // magnitude and negate it themselves.
  if (b != e && (*b == '+' || *b == '-')) {
    *negative = *b == '-';
    ++b;
  }
  // Asking for a digit or point keeps out "inf" and "nan", which from_chars would accept, and a
  // second sign as in "--5".
  return b != e && ((*b >= '0' && *b <= '9') || *b == '.');
}

}  // namespace

std::string IntText(int64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string UIntText(uint64_t v) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string ZeroPadded(int64_t v, int width) {
  // Negated as unsigned, because -v would overflow for the smallest int64_t.
  const uint64_t mag = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
  std::string digits = UIntText(mag);
  // The minus counts towards the width: -5 at width 4 leaves room for 3 digits and gives "-005".
  // Longer numbers are never cut.
  const int room = v < 0 ? width - 1 : width;
  if (int(digits.size()) < room) digits.insert(0, size_t(room) - digits.size(), '0');
  return v < 0 ? "-" + digits : digits;
}

std::string HexText(uint64_t v, int width, bool upper) {
  char buf[24];
  std::string digits(buf, std::to_chars(buf, buf + sizeof buf, v, 16).ptr);
  // to_chars writes hex letters in lower case; 255 at width 4 becomes "ff", then "FF", then
  // "00FF".
  if (upper)
    for (char& c : digits)
      if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
  if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), '0');
  return digits;
}

std::string FixedText(double v, int decimals) {
  return Chars(v, std::chars_format::fixed, decimals);
}

std::string ScientificText(double v, int precision, bool upper) {
  std::string out = Chars(v, std::chars_format::scientific, precision);
  if (upper)
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

std::string GeneralText(double v, int precision) {
  return Chars(v, std::chars_format::general, precision == 0 ? 1 : precision);
}

bool ParseIntText(std::string_view text, int64_t* out) {
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars takes a leading '-' but no '+', so the plus is skipped here.
  if (b != e && *b == '+') ++b;
  if (b == e || *b == '+') return false;
  const auto r = std::from_chars(b, e, *out);
  // "12a" fails because r.ptr stops at the 'a', though *out already holds 12, so callers must go
  // by the result.
  return r.ec == std::errc() && r.ptr == e;
}

bool ParseFloatText(std::string_view text, double* out) {
  const char* b = text.data();
  const char* e = b + text.size();
  bool negative;
  if (!StartsNumber(b, e, &negative)) return false;
  double v;
  const auto r = std::from_chars(b, e, v);
  // Tested before *out is written, so a failed parse leaves the caller's value alone.
  if (r.ec != std::errc() || r.ptr != e) return false;
  *out = negative ? -v : v;
  return true;
}

double LeadingFloat(std::string_view text) {
  const char* b = text.data();
  const char* e = b + text.size();
  while (b != e && (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r')) ++b;
  bool negative;
  double v = 0;
  if (!StartsNumber(b, e, &negative)) return 0;
  // Trailing text is ignored, so "12.5 kg" gives 12.5, but a number out of range gives 0.
  if (std::from_chars(b, e, v).ec != std::errc()) return 0;
  return negative ? -v : v;
}

int64_t LeadingInt(std::string_view text) {
  const char* b = text.data();
  const char* e = b + text.size();
  while (b != e && (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r')) ++b;
  if (b != e && *b == '+') ++b;
  int64_t v = 0;
  // "42 pcs" gives 42; no digits or an overflow gives 0.
  if (std::from_chars(b, e, v).ec != std::errc()) return 0;
  return v;
}

}  // namespace db
