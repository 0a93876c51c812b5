// Small text and calendar helpers of the dataset layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace db {

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ASCII upper case: only the bytes a to z change.
std::string UpperCase(std::string_view s);

// Equality of two names without regard to ASCII letter case.
bool SameText(std::string_view a, std::string_view b);

// The text without leading and trailing blanks (spaces, tabs, line ends).
std::string_view Trim(std::string_view s);

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);

}  // namespace db
