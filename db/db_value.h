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
  // The text of a text value, without a copy; null for other kinds.
  const std::string* TextIf() const { return std::get_if<std::string>(&v_); }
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

// The one calendar of date-time values, shared by the dataset layer and the
// table engine. A value counts days since 1899-12-30: its integer part (toward
// zero) is the day and the magnitude of its fraction the time of day, also for
// negative values, so -1.25 is 1899-12-29 06:00. Values outside 0001-01-01 to
// 9999-12-31 and non-finite ones are not dates.
double EncodeDate(int year, int month, int day);  // no range check
bool IsValidDate(int year, int month, int day);
bool TryEncodeDate(int year, int month, int day, double* out);
bool TryEncodeTime(int hour, int minute, int second, int msec, double* out);
// A date (see above) and a time of day (0 <= time < 1) as one value.
double CombineDateTime(double date, double time);
// Whether `days` is a date-time of the calendar's range.
bool IsValidDateTime(double days);
// These return false for values that are not dates, and then give 1899-12-30
// (the parts of 0).
bool DecodeDate(double days, int* year, int* month, int* day);
bool DecodeTime(double days, int* hour, int* minute, int* second, int* msec);
// Day number counting 0001-01-01 as day 1 and milliseconds of the day (a time
// that rounds to midnight moves to the next day); false when not a date.
bool SplitDayNumber(double days, int64_t* day_number, int64_t* msec_of_day);
double FromDayNumber(int64_t day_number, int64_t msec_of_day);
// Parses "YYYY-MM-DD", optionally followed by " HH:MM" or " HH:MM:SS".
bool ParseDateTime(const std::string& text, double* days);
// Parses a whole decimal integer or number (surrounding blanks allowed).
bool ParseInteger(const std::string& text, int64_t* out);
bool ParseFloat(const std::string& text, double* out);

}  // namespace db
