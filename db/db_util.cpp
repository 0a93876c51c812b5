/*
 * Implements a small printf interpreter, ASCII case and trimming helpers, and conversion between
 * civil dates and day counts. Format and Print only wrap FormatV, which walks the format once,
 * takes the arguments in order and hands the digits to db_numtext. The text helpers work on bytes
 * and leave those outside ASCII alone, so UTF-8 text passes through whole. The two calendar
 * functions are inverses of each other. Nothing here keeps state between calls.
 */
#include "db/db_util.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "db/db_numtext.h"

namespace db {

// The printf conversions that messages use (d i u x X c s f e E g G and %%,
// with flags - 0 + and blank, width, precision, length modifiers), with
// numbers through db_numtext so that no locale reaches them.
std::string FormatV(const char* fmt, va_list ap) {
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    bool left = false, zero = false, plus = false, blank = false;
    for (;; ++p) {
      if (*p == '-')
        left = true;
      else if (*p == '0')
        zero = true;
      else if (*p == '+')
        plus = true;
      else if (*p == ' ')
        blank = true;
      else
        break;
    }
    int width = 0, precision = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      // A negative width passed through '*' means left alignment in the width's magnitude, as in
      // C.
      if (width < 0) left = true, width = -width;
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        // A negative precision passed here counts as none given, because the uses below test for
        // precision >= 0 or compare it with a length.
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    int longs = 0;
    bool size = false;
    for (;; ++p) {
      if (*p == 'l')
        ++longs;
      else if (*p == 'z' || *p == 'j' || *p == 't')
        size = true;
      else if (*p != 'h')
        break;
    }
    // This decides how many bytes va_arg takes, so it must agree with what the caller passed; h
    // and hh need nothing, since such arguments arrive promoted to int.
    const bool wide = longs > 0 || size;
    std::string text;
    bool numeric = true;
    switch (*p) {
      case 'd':
      case 'i': {
        const int64_t v = wide ? int64_t(va_arg(ap, long long)) : int64_t(va_arg(ap, int));
        // ZeroPadded counts the sign in its width while printf's precision counts digits alone,
        // hence the extra place: "%.3d" of -5 asks for width 4 and gives "-005".
        text = precision >= 0 ? ZeroPadded(v, precision + (v < 0)) : IntText(v);
        if (v >= 0 && (plus || blank)) text.insert(0, 1, plus ? '+' : ' ');
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const uint64_t v =
            wide ? uint64_t(va_arg(ap, unsigned long long)) : uint64_t(va_arg(ap, unsigned));
        text = *p == 'u' ? UIntText(v) : HexText(v, 0, *p == 'X');
        if (precision > int(text.size())) text.insert(0, size_t(precision) - text.size(), '0');
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        const double v = va_arg(ap, double);
        const int digits = precision < 0 ? 6 : precision;
        if (*p == 'f' || *p == 'F')
          text = FixedText(v, digits);
        else if (*p == 'e' || *p == 'E')
          text = ScientificText(v, digits, *p == 'E');
        else
          text = GeneralText(v, digits);
        if (*p == 'G')
          for (char& c : text)
            if (c == 'e') c = 'E';
        // The sign bit is tested rather than v < 0, so that -0.0 gets no plus or blank in front.
        if (!std::signbit(v) && (plus || blank)) text.insert(0, 1, plus ? '+' : ' ');
        break;
      }
      case 'c':
        text = char(va_arg(ap, int));
        numeric = false;
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        if (!s) s = "(null)";
        text = precision >= 0 ? std::string(s, strnlen(s, size_t(precision))) : std::string(s);
        numeric = false;
        break;
      }
      case '%':
        out += '%';
        continue;
      default:  // an unknown conversion stays as written
        out += '%';
        // At the end of the format p steps back, so that the loop's own increment lands on the
        // terminator again instead of running past it.
        if (*p)
          out += *p;
        else
          --p;
        continue;
    }
    if (int(text.size()) < width) {
      const size_t pad = size_t(width) - text.size();
      if (left) {
        text.append(pad, ' ');
      } else if (zero && numeric) {
        // Zeros go behind a sign: "%05d" of -42 has two places to fill and becomes "-0042".
        const size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == ' ');
        text.insert(sign, pad, '0');
      } else {
        text.insert(0, pad, ' ');
      }
    }
    out += text;
  }
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = FormatV(fmt, ap);
  va_end(ap);
  return out;
}

void Print(std::FILE* out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = FormatV(fmt, ap);
  va_end(ap);
  std::fwrite(text.data(), 1, text.size(), out);
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s, std::string_view blanks) {
  size_t b = s.find_first_not_of(blanks);
  // Text of nothing but blanks gives an empty view. Otherwise the result points into `s`, whose
  // storage must outlive it.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Civil-calendar conversions over eras of 400 years, counted from 0000-03-01
// so that the leap day ends the year.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before. For 1970-01-01 the year
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the
  // result is 0.
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to get the era below; yoe
  // then stays within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // The corrections take out the leap days before dividing. The last term matters on the final day
  // of an era alone: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = int(doy - (153 * mp + 2) / 5 + 1);
  *month = int(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2);
}

}  // namespace db
