/*
 * Case mapping and elision work directly on UTF-8 bytes, without decoding or a locale. MapLetter
 * converts one letter and returns how many bytes it consumed; Map repeats it over a whole text,
 * while Capitalize and StartsWithVowel apply it to the first letter only. Elide scans word by word
 * and relies on StartsWithVowel to decide whether an article loses its vowel. No state is kept
 * between calls.
 */
#include "tools/frtext.h"

#include <cstdint>

namespace frtext {

namespace {

// Two-byte UTF-8 sequences of the letters mapped besides ASCII.
constexpr uint8_t kLatin1Lead = 0xC3;  // U+00C0 to U+00FF
constexpr uint8_t kLatinALead = 0xC5;  // U+0140 to U+017F: Œ 92, œ 93, Ÿ B8

// Maps the letter starting at text[i] (ASCII or two bytes) and returns its byte
// count.
size_t MapLetter(std::string_view text, size_t i, bool upper, std::string* out) {
  const uint8_t c = uint8_t(text[i]);
  if (c < 0x80) {
    char m = char(c);
    if (upper && c >= 'a' && c <= 'z') m = char(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') m = char(c - 'A' + 'a');
    out->push_back(m);
    return 1;
  }
  // A cut sequence or another lead byte is copied alone. The bytes after it come back here one by
  // one, so € takes three calls.
  if (i + 1 >= text.size() || (c != kLatin1Lead && c != kLatinALead)) {
    out->push_back(char(c));
    return 1;
  }
  uint8_t lead = c;
  uint8_t next = uint8_t(text[i + 1]);
  if (upper) {
    // Lower case lies 0x20 above upper case: é C3 A9 becomes É C3 89. B7 is the sign ÷, and ÿ (BF)
    // has its capital under the other lead byte.
    if (lead == kLatin1Lead && next >= 0xA0 && next <= 0xBE && next != 0xB7) {
      next = uint8_t(next - 0x20);
    } else if (lead == kLatin1Lead && next == 0xBF) {
      lead = kLatinALead;
      next = 0xB8;
    } else if (lead == kLatinALead && next == 0x93) {
      next = 0x92;
    }
  } else {
    // 97 is the sign ×, and 9F is ß, which is already lower case.
    if (lead == kLatin1Lead && next >= 0x80 && next <= 0x9E && next != 0x97) {
      next = uint8_t(next + 0x20);
    } else if (lead == kLatinALead && next == 0xB8) {
      lead = kLatin1Lead;
      next = 0xBF;
    } else if (lead == kLatinALead && next == 0x92) {
      next = 0x93;
    }
  }
  out->push_back(char(lead));
  out->push_back(char(next));
  return 2;
}

std::string Map(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) i += MapLetter(text, i, upper, &out);
  return out;
}

}  // namespace

std::string Upper(std::string_view text) {
  return Map(text, true);
}
std::string Lower(std::string_view text) {
  return Map(text, false);
}

std::string Capitalize(std::string_view text) {
  if (text.empty()) return std::string();
  std::string out;
  size_t n = MapLetter(text, 0, true, &out);
  out.append(text.substr(n));
  return out;
}

bool StartsWithVowel(std::string_view text) {
  if (text.empty()) return false;
  std::string first;
  MapLetter(text, 0, false, &first);
  static constexpr std::string_view kVowels[] = {"a", "e", "i", "o", "u", "à", "â", "ä", "é", "è",
                                                 "ê", "ë", "î", "ï", "ô", "ö", "ù", "û", "ü", "œ"};
  for (std::string_view v : kVowels) {
    if (first == v) return true;
  }
  return false;
}

std::string Elide(std::string_view text) {
  static constexpr std::string_view kWords[] = {"le", "la", "de", "que"};
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool elided = false;
    if (i == 0 || text[i - 1] == ' ') {
      for (std::string_view w : kWords) {
        const size_t end = i + w.size();
        // A space and at least one byte must follow the word, so a final "le" stays whole.
        if (end + 1 >= text.size() || text[end] != ' ') continue;
        // Only the first letter may differ in case: "La" matches, "LA" does not.
        if (Lower(text.substr(i, 1)) != w.substr(0, 1) ||
            text.substr(i + 1, w.size() - 1) != w.substr(1)) {
          continue;
        }
        if (!StartsWithVowel(text.substr(end + 1))) continue;
        // Copying from the text rather than from the word list keeps the capital: "La orange"
        // gives "L'orange".
        out.append(text.substr(i, w.size() - 1));
        out.push_back('\'');
        i = end + 1;
        elided = true;
        break;
      }
    }
    if (!elided) out.push_back(text[i++]);
  }
  return out;
}

}  // namespace frtext
