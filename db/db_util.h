// Small text and calendar helpers of the dataset layer.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace db {

// printf-style formatting into a std::string, the same in every locale (numbers
// go through db_numtext).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// Format's text written to `out` (the tools' output).
void Print(std::FILE* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// ASCII upper case: only the bytes a to z change.
std::string UpperCase(std::string_view s);

// Equality of two names without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);

// The text without leading and trailing blanks: by default spaces, tabs and
// line ends; `blanks` names others.
std::string_view Trim(std::string_view s, std::string_view blanks = " \t\r\n");

// The `len` bytes of blank-padded text at `s` without their trailing blanks,
// and without their leading blanks too unless `keep_leading`. Eight bytes at
// a time: the first word that is not all blanks tells, through its highest
// (trailing) or lowest (leading) byte that differs from a blank, where the
// text ends or starts.
inline std::string_view TrimFieldBlanks(const uint8_t* s, int len, bool keep_leading) {
  constexpr uint64_t kBlanks = 0x2020202020202020ULL;
  constexpr bool kLittle = std::endian::native == std::endian::little;
  int b = 0, e = len;
  uint64_t word;
  for (; e >= 8; e -= 8) {
    std::memcpy(&word, s + e - 8, 8);
    if (const uint64_t diff = word ^ kBlanks; diff != 0) {
      if (kLittle) e -= std::countl_zero(diff) / 8;
      break;
    }
  }
  if (!kLittle || e < 8)
    while (e > 0 && s[e - 1] == ' ') --e;
  if (!keep_leading) {
    for (; e - b >= 8; b += 8) {
      std::memcpy(&word, s + b, 8);
      if (const uint64_t diff = word ^ kBlanks; diff != 0) {
        if (kLittle) b += std::countr_zero(diff) / 8;
        break;
      }
    }
    if (!kLittle || e - b < 8)
      while (b < e && s[b] == ' ') ++b;
  }
  return std::string_view(reinterpret_cast<const char*>(s) + b, size_t(e - b));
}

// The value of `digits` when they are plain decimal digits, at most 18 of
// them (none gives 0); false for any other text.
inline bool ParsePlainDigits(std::string_view digits, int64_t* value) {
  if (digits.size() > 18) return false;
  int64_t v = 0;
  for (const char c : digits) {
    const unsigned digit = unsigned(uint8_t(c)) - '0';
    if (digit > 9) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);

}  // namespace db
