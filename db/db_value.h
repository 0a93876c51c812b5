// Field values as the dataset layer exchanges them: null, text (UTF-8 bytes),
// a 64-bit integer, a double, a boolean, or a date-time (days since 1899-12-30,
// the fraction being the time of day).
//
// Text forms: integers in decimal, doubles with up to 15 significant digits and
// "." as the point, booleans "True"/"False", date-times "YYYY-MM-DD" or
// "YYYY-MM-DD HH:MM:SS" when there is a time of day.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace db {

class Value {
 public:
  enum Kind { kNull, kString, kInteger, kFloat, kBoolean, kDateTime };

  Value() = default;
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(int64_t i) : v_(i) {}
  Value(int i) : v_(int64_t(i)) {}
  Value(double d) : v_(d) {}
  Value(bool b) : v_(b) {}
  static Value DateTime(double days);

  Kind kind() const;
  bool IsNull() const { return kind() == kNull; }

  // Conversions. The To* forms return false when the value has no such meaning
  // (null, or text that does not parse); AsText of null is empty.
  std::string AsText() const;
  bool ToInteger(int64_t* out) const;
  bool ToFloat(double* out) const;
  bool ToBoolean(bool* out) const;
  bool ToDateTime(double* out) const;

  // Equality of variant values: text against text byte by byte; text against a
  // number, boolean or date-time by converting the text to the other kind (text
  // that does not convert is unequal); numbers by value; null equals only null.
  static bool Equal(const Value& a, const Value& b);

 private:
  struct Stamp {
    double days;
  };
  std::variant<std::monostate, std::string, int64_t, double, bool, Stamp> v_;
};

// Calendar helpers for date-time values.
double EncodeDate(int year, int month, int day);  // no range check
bool IsValidDate(int year, int month, int day);
void DecodeDate(double days, int* year, int* month, int* day);
void DecodeTime(double days, int* hour, int* minute, int* second, int* msec);
// Parses "YYYY-MM-DD", optionally followed by " HH:MM" or " HH:MM:SS".
bool ParseDateTime(const std::string& text, double* days);
// Parses a whole decimal integer or number (surrounding blanks allowed).
bool ParseInteger(const std::string& text, int64_t* out);
bool ParseFloat(const std::string& text, double* out);

}  // namespace db
