// Numbers as text and back, the same in every locale: everything goes through
// std::to_chars / std::from_chars, never printf or strtod, whose decimal point
// follows the process locale (the window runs under the user's French one).
// The formatting functions give the texts of the printf conversions named
// beside them in the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace db {

// Decimal digits, '-' first for negatives.
std::string IntText(int64_t v);
std::string UIntText(uint64_t v);

// At least `width` digits, zero-padded on the left ("%0*lld").
std::string ZeroPadded(int64_t v, int width);

// Hexadecimal digits, at least `width` of them ("%0*llX" / "%0*llx").
std::string HexText(uint64_t v, int width, bool upper);

// Fixed point with exactly `decimals` digits after the point ("%.*f").
std::string FixedText(double v, int decimals);

// One digit, the point, `precision` digits and a signed exponent of at least
// two digits ("%.*e", or "%.*E" when `upper`).
std::string ScientificText(double v, int precision, bool upper = false);

// `precision` significant digits, fixed or exponent form, trailing zeros
// dropped ("%.*g").
std::string GeneralText(double v, int precision);

// The whole of `text` as a signed decimal integer ('+' or '-' allowed first);
// false on anything else or overflow.
bool ParseIntText(std::string_view text, int64_t* out);

// The whole of `text` as a decimal number with '.' as its point and an
// optional exponent ('+' or '-' allowed first, a digit or the point next);
// false on anything else or overflow.
bool ParseFloatText(std::string_view text, double* out);

// The number at the start of `text` after leading blanks, as far as it goes
// (the rest ignored); 0 when none starts there.
double LeadingFloat(std::string_view text);
int64_t LeadingInt(std::string_view text);

}  // namespace db
