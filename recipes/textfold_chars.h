// The character classes of the text folding (see textfold.h), shared by the
// folding itself and by gen_textfold, which makes its table at build time.
#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>

namespace textfold::detail {

enum class Kind : uint8_t {
  kWord,    // letter or digit: its folded bytes
  kSpace,   // space, line break, apostrophe
  kHyphen,  // dash
  kPunct,   // any other character, and bytes that are not UTF-8
  kVanish,  // combining mark, format character: nothing
};

struct Entry {
  uint32_t offset = 0;  // folded bytes of a kWord character, in the table's pool
  uint8_t length = 0;
  Kind kind = Kind::kPunct;
};

// Characters below this limit or from kCompatStart on are folded by ICU when
// the table is made; the ranges between (CJK, Hangul, ...) have no case and no
// accents and fold to themselves.
constexpr UChar32 kTransliteratedEnd = 0x3000;
constexpr UChar32 kCompatStart = 0xF900;

inline bool IsApostrophe(UChar32 c) {
  return c == 0x2018 || c == 0x2019 || c == 0x02BC;
}

constexpr Kind AsciiKindOf(int c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return Kind::kWord;
  if (c == ' ' || (c >= '\t' && c <= '\r') || c == '\'') return Kind::kSpace;
  return c == '-' ? Kind::kHyphen : Kind::kPunct;
}

inline Kind KindOf(UChar32 c) {
  if (c < 0x80) return AsciiKindOf(c);
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_FORMAT_CHAR:
      return Kind::kVanish;
    case U_DASH_PUNCTUATION:
      return Kind::kHyphen;
    default:
      break;
  }
  if (u_isalnum(c)) return Kind::kWord;
  if (u_isUWhiteSpace(c) || IsApostrophe(c)) return Kind::kSpace;
  return Kind::kPunct;
}

inline void AppendUtf8(std::string* out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(bytes), n, U8_MAX_LENGTH, c, error);
  if (!error) out->append(bytes, size_t(n));
}

}  // namespace textfold::detail
