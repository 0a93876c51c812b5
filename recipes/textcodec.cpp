/*
 * Checks UTF-8 by hand and leaves the two code pages to iconv. Guess ties the parts together: it
 * tries the strict UTF-8 check first, then decodes the bytes both ways and compares the French
 * letters in the results. Functions share no state, and encodings travel between them as canonical
 * names.
 */
#include "recipes/textcodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace textcodec {
namespace {

// The lower- and upper-case letters of French words beyond ASCII.
constexpr std::string_view kFrenchLetters[] = {
    "à", "â", "ä", "ç", "é", "è", "ê", "ë", "î", "ï", "ô", "ö", "ù", "û", "ü", "ÿ", "œ", "æ",
    "À", "Â", "Ä", "Ç", "É", "È", "Ê", "Ë", "Î", "Ï", "Ô", "Ö", "Ù", "Û", "Ü", "Ÿ", "Œ", "Æ"};

// Changes ASCII letters only, whatever the locale.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// "windows-1252" becomes "WINDOWS1252", so CanonicalName needs one spelling for each alias.
std::string Squeezed(std::string_view name) {
  std::string s;
  for (char c : name)
    if (c != '-' && c != '_' && c != ' ') s += Upper(c);
  return s;
}

// The offset of the first byte that breaks the UTF-8 form; npos when none does.
size_t FirstInvalidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // ASCII eight bytes at a time.
    uint64_t word;
    // memcpy allows a read at an unaligned offset; one high bit in the word sends the loop to the
    // byte path.
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080u) == 0)) {
      i += 8;
      continue;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    // Tested before the continuation bytes are read; a sequence cut off by the end is reported at
    // its lead byte.
    if (i + len > n) return i;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  return FirstInvalidUtf8(bytes) == std::string_view::npos;
}

std::string CanonicalName(std::string_view name) {
  const std::string s = Squeezed(name);
  if (s == "UTF8") return "UTF-8";
  if (s == "CP850" || s == "850" || s == "IBM850" || s == "DOS850") return "CP850";
  if (s == "CP1252" || s == "1252" || s == "WINDOWS1252" || s == "WIN1252") return "CP1252";
  return "";
}

// The input must not be a view of *out, which is cleared first.
bool ToUtf8(std::string_view bytes, const std::string& encoding, std::string* out,
            size_t* bad_offset) {
  out->clear();
  if (encoding == "UTF-8") {
    *bad_offset = FirstInvalidUtf8(bytes);
    if (*bad_offset != std::string_view::npos) return false;
    out->assign(bytes);
    return true;
  }
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == iconv_t(-1)) {
    *bad_offset = 0;
    return false;
  }
  // A cp850 or cp1252 byte takes at most three bytes in UTF-8, as € does, so one iconv call has
  // room for everything.
  out->resize(bytes.size() * 3 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = out->data();
  size_t out_left = out->size();
  const size_t rc = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  // iconv stops at the byte it cannot convert, so the input consumed so far is that byte's offset.
  if (rc == size_t(-1)) {
    *bad_offset = bytes.size() - in_left;
    out->clear();
    return false;
  }
  out->resize(out->size() - out_left);
  return true;
}

size_t FrenchLetters(std::string_view utf8) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // The listed letters start with C3 or C5. Continuation bytes lie below C3, so a letter's
    // second byte is never counted again.
    if (static_cast<unsigned char>(utf8[i]) < 0xC3) continue;
    for (std::string_view letter : kFrenchLetters) {
      if (utf8.compare(i, letter.size(), letter) == 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::string Guess(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return "UTF-8";
  std::string as850;
  std::string as1252;
  size_t bad = 0;
  const bool ok850 = ToUtf8(bytes, "CP850", &as850, &bad);
  const bool ok1252 = ToUtf8(bytes, "CP1252", &as1252, &bad);
  // Byte 90 is É in cp850 but undefined in cp1252, so its presence settles the choice.
  if (ok850 != ok1252) return ok850 ? "CP850" : "CP1252";
  // For "caf" and byte E9, cp1252 reads é and cp850 reads Ú: 1 against 0 gives CP1252.
  return FrenchLetters(as1252) > FrenchLetters(as850) ? "CP1252" : "CP850";
}

}  // namespace textcodec
