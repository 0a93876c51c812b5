/*
 * Implements the variant value of the dataset layer and the calendar under its date-times. Split
 * is the one place that takes a day count apart and checks its range; the decoding functions and
 * IsValidDateTime go through it, and CombineDateTime puts the parts together again. The parsers
 * accept whole texts only, after trimming, and the To* conversions build on them. Equal in turn
 * builds on the conversions, so a change to a parser also changes which values compare equal.
 */
#include "db/db_value.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "db/db_numtext.h"
#include "db/db_util.h"

namespace db {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// The constants from here on are worked out from one another in the order they stand, so kEpoch
// has to come first. They give day number 693594 for the epoch and a range of -693593 to 2958465.
const int64_t kEpoch = DaysFromCivil(1899, 12, 30);
// Day number (0001-01-01 = 1) of 1899-12-30.
const int64_t kDayNumberOfEpoch = kEpoch - DaysFromCivil(1, 1, 1) + 1;
// 0001-01-01 and 9999-12-31 in days since 1899-12-30.
const int64_t kFirstDay = DaysFromCivil(1, 1, 1) - kEpoch;
const int64_t kLastDay = DaysFromCivil(9999, 12, 31) - kEpoch;

// Whole days (toward zero) and milliseconds of the day; false when the value
// is not a date of the calendar's range.
bool Split(double value, int64_t* days, int64_t* msec) {
  // The lower bound is open one day below kFirstDay because the fraction of a negative value runs
  // away from zero: -693593.5 is still noon of 0001-01-01. The check also keeps the cast to an
  // integer below within range.
  if (!std::isfinite(value) || value <= double(kFirstDay - 1) || value >= double(kLastDay + 1))
    return false;
  int64_t d = int64_t(std::trunc(value));
  int64_t ms = std::llround(std::fabs(value - double(d)) * double(kMsPerDay));
  if (ms >= kMsPerDay) {  // rounds to the next midnight
    ms = 0;
    ++d;
  }
  // The rounding above can carry the last moments of 9999-12-31 into a day outside the calendar.
  if (d > kLastDay) return false;
  *days = d;
  *msec = ms;
  return true;
}

}  // namespace

double EncodeDate(int year, int month, int day) {
  return double(DaysFromCivil(year, month, day) - kEpoch);
}

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= max;
}

bool TryEncodeDate(int year, int month, int day, double* out) {
  if (!IsValidDate(year, month, day)) return false;
  *out = EncodeDate(year, month, day);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, double* out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  *out = double(((hour * 60 + minute) * 60 + second) * 1000 + msec) / double(kMsPerDay);
  return true;
}

double CombineDateTime(double date, double time) {
  // The time is the magnitude of the fraction, so it moves a negative date away from zero. Day -1
  // with 0.25 gives -1.25; a plain sum of -0.75 would read as day 0 at 18:00.
  return date >= 0 ? date + time : date - time;
}

bool IsValidDateTime(double days) {
  int64_t d, ms;
  return Split(days, &d, &ms);
}

bool DecodeDate(double days, int* year, int* month, int* day) {
  // Split writes its results on success alone, so these zeros are what a value that is no date
  // decodes to.
  int64_t d = 0, ms = 0;
  const bool valid = Split(days, &d, &ms);
  int64_t y = 0;
  CivilFromDays(d + kEpoch, &y, month, day);
  *year = int(y);
  return valid;
}

bool DecodeTime(double days, int* hour, int* minute, int* second, int* msec) {
  int64_t d = 0, ms = 0;
  const bool valid = Split(days, &d, &ms);
  *hour = int(ms / 3600000);
  *minute = int(ms / 60000 % 60);
  *second = int(ms / 1000 % 60);
  *msec = int(ms % 1000);
  return valid;
}

bool SplitDayNumber(double days, int64_t* day_number, int64_t* msec_of_day) {
  int64_t d = 0, ms = 0;
  if (!Split(days, &d, &ms)) return false;
  *day_number = d + kDayNumberOfEpoch;
  *msec_of_day = ms;
  return true;
}

double FromDayNumber(int64_t day_number, int64_t msec_of_day) {
  // Undoes SplitDayNumber: day number 693594 with 21600000 ms becomes 0.25, which is 06:00 on the
  // epoch day.
  return CombineDateTime(double(day_number - kDayNumberOfEpoch),
                         double(msec_of_day) / double(kMsPerDay));
}

namespace {

// 1 to `max` decimal digits at `*p` as a number, `*p` moved past them.
bool TakeDigits(std::string_view t, size_t* p, int max, int* out) {
  size_t e = *p;
  while (e < t.size() && e - *p < size_t(max) && t[e] >= '0' && t[e] <= '9') ++e;
  if (e == *p) return false;
  // The result needs no check: the range holds at least one digit and nothing else, and callers
  // ask for at most four, which fit an int.
  std::from_chars(t.data() + *p, t.data() + e, *out);
  *p = e;
  return true;
}

bool Take(std::string_view t, size_t* p, char c) {
  if (*p >= t.size() || t[*p] != c) return false;
  ++*p;
  return true;
}

}  // namespace

bool ParseDateTime(const std::string& text, double* days) {
  const std::string_view t = Trim(text);
  int y, mo, d, h = 0, mi = 0, s = 0;
  size_t p = 0;
  if (!TakeDigits(t, &p, 4, &y) || !Take(t, &p, '-') || !TakeDigits(t, &p, 2, &mo) ||
      !Take(t, &p, '-') || !TakeDigits(t, &p, 2, &d) || !IsValidDate(y, mo, d))
    return false;
  // Once anything follows the date it has to be a time of hours and minutes; seconds may be left
  // out and stay 0. Only upper limits are tested further down, since digits cannot give a negative
  // number.
  if (p < t.size()) {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    if (!TakeDigits(t, &p, 2, &h) || !Take(t, &p, ':') || !TakeDigits(t, &p, 2, &mi)) return false;
    if (Take(t, &p, ':') && !TakeDigits(t, &p, 2, &s)) return false;
    if (p != t.size() || h > 23 || mi > 59 || s > 59) return false;
  }
  *days = CombineDateTime(EncodeDate(y, mo, d), (h * 3600 + mi * 60 + s) / 86400.0);
  return true;
}

bool ParseInteger(const std::string& text, int64_t* out) {
  return ParseIntText(Trim(text), out);
}

bool ParseFloat(const std::string& text, double* out) {
  double v;
  if (!ParseFloatText(Trim(text), &v) || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

Value Value::DateTime(double days) {
  Value v;
  v.v_ = Stamp{days};
  return v;
}

Value::Kind Value::kind() const {
  // The enumerators of Kind stand in the order of the variant's alternatives; adding or moving one
  // means changing both lists alike.
  return Kind(v_.index());
}

std::string Value::AsText() const {
  switch (kind()) {
    case kNull:
      return {};
    case kString:
      return std::get<std::string>(v_);
    case kInteger:
      return IntText(std::get<int64_t>(v_));
    case kFloat:
      return GeneralText(std::get<double>(v_), 15);
    case kBoolean:
      return std::get<bool>(v_) ? "True" : "False";
    case kDateTime: {
      double days = std::get<Stamp>(v_).days;
      int y, m, d, h, mi, s, ms;
      if (!DecodeDate(days, &y, &m, &d)) return {};
      DecodeTime(days, &h, &mi, &s, &ms);
      // Milliseconds do not count here, so a time below one second after midnight gives the date
      // alone.
      if (h == 0 && mi == 0 && s == 0) return Format("%04d-%02d-%02d", y, m, d);
      return Format("%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
    }
  }
  return {};
}

bool Value::ToInteger(int64_t* out) const {
  switch (kind()) {
    case kString: {
      // Text that is no integer gets a second try as a decimal number, rounded with halves away
      // from zero: "2.5" gives 3 and "-2.5" gives -3.
      if (ParseInteger(std::get<std::string>(v_), out)) return true;
      double d;
      if (!ParseFloat(std::get<std::string>(v_), &d)) return false;
      *out = int64_t(std::llround(d));
      return true;
    }
    case kInteger:
      *out = std::get<int64_t>(v_);
      return true;
    case kFloat:
      *out = int64_t(std::llround(std::get<double>(v_)));
      return true;
    case kBoolean:
      *out = std::get<bool>(v_) ? 1 : 0;
      return true;
    case kDateTime:
      // The time of day is cut off toward zero, not rounded: 1.75 gives 1, and -1.25 gives -1, the
      // day it belongs to.
      if (!IsValidDateTime(std::get<Stamp>(v_).days)) return false;
      *out = int64_t(std::trunc(std::get<Stamp>(v_).days));
      return true;
    case kNull:
      break;
  }
  return false;
}

bool Value::ToFloat(double* out) const {
  switch (kind()) {
    case kString:
      return ParseFloat(std::get<std::string>(v_), out);
    case kInteger:
      *out = double(std::get<int64_t>(v_));
      return true;
    case kFloat:
      *out = std::get<double>(v_);
      return true;
    case kBoolean:
      *out = std::get<bool>(v_) ? 1 : 0;
      return true;
    case kDateTime:
      *out = std::get<Stamp>(v_).days;
      return true;
    case kNull:
      break;
  }
  return false;
}

bool Value::ToBoolean(bool* out) const {
  switch (kind()) {
    case kString: {
      std::string t = UpperCase(Trim(std::get<std::string>(v_)));
      if (t == "TRUE" || t == "T")
        *out = true;
      else if (t == "FALSE" || t == "F")
        *out = false;
      else
        return false;
      return true;
    }
    case kBoolean:
      *out = std::get<bool>(v_);
      return true;
    case kInteger:
    case kFloat: {
      double d = 0;
      ToFloat(&d);
      *out = d != 0;
      return true;
    }
    case kDateTime:
    case kNull:
      break;
  }
  return false;
}

bool Value::ToDateTime(double* out) const {
  switch (kind()) {
    case kString:
      return ParseDateTime(std::get<std::string>(v_), out);
    case kDateTime:
      *out = std::get<Stamp>(v_).days;
      return true;
    case kInteger:
    case kFloat:
      return ToFloat(out);
    case kBoolean:
    case kNull:
      break;
  }
  return false;
}

bool Value::Equal(const Value& a, const Value& b) {
  // Null is settled first, as the conversions below fail on it and would make two nulls unequal.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.kind() == kString && b.kind() == kString)
    return std::get<std::string>(a.v_) == std::get<std::string>(b.v_);
  // Convert towards the non-text side.
  const Value& typed = a.kind() == kString ? b : a;
  // With two text values already handled, at most one side is text, and `typed` is then the other
  // one. When neither is text, `a` decides the comparison.
  const Value& other = &typed == &a ? b : a;
  switch (typed.kind()) {
    case kBoolean: {
      bool x, y;
      return typed.ToBoolean(&x) && other.ToBoolean(&y) && x == y;
    }
    case kDateTime: {
      double x, y;
      return typed.ToDateTime(&x) && other.ToDateTime(&y) && x == y;
    }
    case kInteger:
      if (other.kind() != kFloat) {
        int64_t x, y;
        // Text that is a number but no integer is compared as a double instead of being rounded:
        // "2.5" is unequal to 3, while "3.0" equals it.
        if (other.kind() == kString && !ParseInteger(std::get<std::string>(other.v_), &y)) break;
        return typed.ToInteger(&x) && other.ToInteger(&y) && x == y;
      }
      break;
    default:
      break;
  }
  double x, y;
  return typed.ToFloat(&x) && other.ToFloat(&y) && x == y;
}

}  // namespace db
