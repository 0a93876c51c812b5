#include "recipes/textfold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#include "recipes/textfold_chars.h"

namespace textfold {
namespace detail {
#include "textfold_table.inc"  // kFoldEntries, kFoldPool (made by gen_textfold)
}  // namespace detail

namespace {

using namespace detail;

// Folded bytes and kind of every character of the Basic Multilingual Plane:
// the entries and their folded bytes were made from ICU at build time.
class FoldTable {
 public:
  FoldTable() { MakeTwoByteTitleForms(); }

  // The title form (see FoldTitleInto) of the two-byte character lead, next;
  // false when the bytes are no such character or its form is not kept.
  bool TitleFormOfTwoBytes(uint8_t lead, uint8_t next, std::string_view* piece) const {
    if (lead < 0xC2 || lead > 0xDF || (next & 0xC0) != 0x80) return false;
    const Short& s = two_bytes_[size_t(((lead & 0x1F) << 6) | (next & 0x3F)) - 0x80];
    if (s.length > sizeof s.bytes) return false;
    *piece = std::string_view(s.bytes, s.length);
    return true;
  }

  // Kind and folded bytes of the character that starts at text[*i], which
  // moves past it. `raw` receives the character's own bytes.
  Kind Next(std::string_view text, size_t* i, std::string_view* folded, std::string_view* raw,
            char (&scratch)[U8_MAX_LENGTH]) const {
    const size_t start = *i;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t pos = int32_t(start);
    UChar32 c = 0;
    U8_NEXT(bytes, pos, int32_t(text.size()), c);
    *i = size_t(pos);
    *raw = text.substr(start, *i - start);
    if (c < 0) return Kind::kPunct;
    if (c < kTransliteratedEnd || (c >= kCompatStart && c < 0x10000)) {
      const Entry& e = kFoldEntries[EntryIndex(c)];
      *folded = std::string_view(kFoldPool + e.offset, e.length);
      return e.kind;
    }
    const Kind kind = KindOf(c);
    if (kind != Kind::kWord) return kind;
    if (c < 0x10000) {  // no case, no accents: itself
      *folded = *raw;
      return kind;
    }
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(scratch), n, U8_MAX_LENGTH,
              u_foldCase(c, U_FOLD_CASE_DEFAULT), error);
    *folded = std::string_view(scratch, error ? 0 : size_t(n));
    return kind;
  }

 private:
  // Entries are kept for the characters below kTransliteratedEnd and from
  // kCompatStart to the end of the plane.
  static size_t EntryIndex(UChar32 c) {
    return size_t(c < kTransliteratedEnd ? c : c - (kCompatStart - kTransliteratedEnd));
  }

  struct Short {
    char bytes[3] = {};
    uint8_t length = 0xFF;  // none kept
  };

  // The title forms of the two-byte characters (U+0080 to U+07FF), where most
  // accented letters are, looked up without decoding them.
  void MakeTwoByteTitleForms() {
    char scratch[U8_MAX_LENGTH];
    std::string_view folded, raw;
    for (UChar32 c = 0x80; c < 0x800; ++c) {
      const char bytes[2] = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
      size_t i = 0;
      const Kind kind = Next(std::string_view(bytes, 2), &i, &folded, &raw, scratch);
      const std::string_view piece = TitlePiece(kind, folded, raw);
      Short& s = two_bytes_[size_t(c - 0x80)];
      if (piece.size() > sizeof s.bytes) continue;  // looked up in full
      if (!piece.empty()) std::memcpy(s.bytes, piece.data(), piece.size());
      s.length = uint8_t(piece.size());
    }
  }

  std::vector<Short> two_bytes_ = std::vector<Short>(0x800 - 0x80);

 public:
  // What a character of `kind` puts in a title form: its folded letters, a
  // vanishing character nothing, any other its own bytes.
  static std::string_view TitlePiece(Kind kind, std::string_view folded, std::string_view raw) {
    return kind == Kind::kWord ? folded : kind != Kind::kVanish ? raw : std::string_view();
  }
};

const FoldTable& Table() {
  static const FoldTable table;
  return table;
}

// The ASCII characters' kinds, the folded byte of each letter and digit (0 for
// the others) and each one's title form, for the byte-at-a-time loops.
struct AsciiFold {
  constexpr AsciiFold() {
    for (int c = 0; c < 0x80; ++c) {
      kind[c] = AsciiKindOf(c);
      folded[c] = kind[c] != Kind::kWord ? 0 : char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      title[c] = folded[c] != 0 ? folded[c] : char(c);
    }
  }
  Kind kind[0x80] = {};
  char folded[0x80] = {};
  char title[0x80] = {};  // the title form: letters folded, the rest as it is
};

constexpr AsciiFold kAscii;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = kOnes * 0x80;

// Eight ASCII bytes with their capitals lower-cased: each sum keeps to its
// byte, its high bit telling whether the byte is at least 'A', or above 'Z'.
uint64_t LowerAscii8(uint64_t word) {
  const uint64_t at_least_a = word + kOnes * (0x80 - 'A');
  const uint64_t above_z = word + kOnes * (0x80 - 'Z' - 1);
  return word | (((at_least_a & ~above_z) & kHighBits) >> 2);  // 0x20 on each capital
}

// Writes the title form of `text` to out[0, capacity): ASCII eight bytes at a
// time where it can, else byte by byte, other characters through the table.
// Returns its length, or npos when it does not fit. An ASCII byte folds to
// one byte, so only the other characters can make it longer than `text`.
size_t FoldTitleInto(std::string_view text, char* out, size_t capacity) {
  if (text.size() > capacity) return std::string_view::npos;
  const FoldTable* table = nullptr;  // made on the first character beyond ASCII
  char scratch[U8_MAX_LENGTH];
  std::string_view folded, raw;
  const size_t size = text.size();
  size_t n = 0;
  for (size_t i = 0; i < size;) {
    if (i + 8 <= size) {
      // Eight bytes lower-cased and stored whole; those before the first one
      // beyond ASCII are kept (the sums may carry past that one, never below).
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const uint64_t lowered = LowerAscii8(word);
      std::memcpy(out + n, &lowered, 8);
      const uint64_t high = word & kHighBits;
      if (high == 0) {
        n += 8;
        i += 8;
        continue;
      }
      const size_t ascii = size_t(__builtin_ctzll(high)) / 8;
      n += ascii;
      i += ascii;
    } else {
      while (i < size && static_cast<unsigned char>(text[i]) < 0x80)
        out[n++] = kAscii.title[static_cast<unsigned char>(text[i++])];
      if (i == size) break;
    }
    if (table == nullptr) table = &Table();
    std::string_view piece;
    if (i + 1 < size &&
        table->TitleFormOfTwoBytes(uint8_t(text[i]), uint8_t(text[i + 1]), &piece)) {
      i += 2;
    } else {
      size_t next = i;
      const Kind kind = table->Next(text, &next, &folded, &raw, scratch);
      i = next;
      piece = FoldTable::TitlePiece(kind, folded, raw);
    }
    if (n + piece.size() + (size - i) > capacity) return std::string_view::npos;
    if (!piece.empty()) std::memcpy(out + n, piece.data(), piece.size());
    n += piece.size();
  }
  return n;
}

// The bytes of `word` that are zero have their high bit set; the others are 0.
uint64_t ZeroBytes(uint64_t word) {
  const uint64_t low7 = kOnes * 0x7F;
  return ~(((word & low7) + low7) | word | low7);
}

// Whether `needle` occurs in text[0, size), where the eight bytes after the
// text may be read. Eight places at a time: those where both the needle's
// first and last bytes match are compared whole.
bool ContainsPadded(const char* text, size_t size, std::string_view needle) {
  const size_t m = needle.size();
  if (m > size) return false;
  if (m == 1) return std::memchr(text, needle[0], size) != nullptr;
  const uint64_t first = kOnes * uint8_t(needle.front());
  const uint64_t last = kOnes * uint8_t(needle.back());
  const size_t places = size - m + 1;
  for (size_t p = 0; p < places; p += 8) {
    uint64_t head, tail;
    std::memcpy(&head, text + p, 8);
    std::memcpy(&tail, text + p + m - 1, 8);
    for (uint64_t both = ZeroBytes((head ^ first) | (tail ^ last)); both != 0; both &= both - 1) {
      const size_t at = p + size_t(__builtin_ctzll(both)) / 8;
      if (at < places && std::memcmp(text + at + 1, needle.data() + 1, m - 2) == 0) return true;
    }
  }
  return false;
}

bool IsGap(char c) {
  return c == ' ' || c == '-' || c == '.';
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::string Fold(std::string_view text) {
  std::string out(text.size() + 16, '\0');
  size_t n;
  while ((n = FoldTitleInto(text, out.data(), out.size())) == std::string_view::npos)
    out.resize(out.size() * 2);
  out.resize(n);
  return out;
}

bool TitleContains(std::string_view title, std::string_view folded_fragment) {
  if (folded_fragment.empty()) return false;
  char out[512];
  const size_t n = FoldTitleInto(title, out, sizeof(out) - 8);
  if (n == std::string_view::npos) return Fold(title).find(folded_fragment) != std::string::npos;
  std::memset(out + n, 0, 8);
  return ContainsPadded(out, n, folded_fragment);
}

void FoldedText::Assign(std::string_view text) {
  folded_.clear();
  const FoldTable& table = Table();
  const AsciiFold& ascii = kAscii;
  char scratch[U8_MAX_LENGTH];
  std::string_view folded, raw;
  // The kind of the characters between the last word and the next one.
  Kind gap = Kind::kVanish;
  const auto word = [&] {
    if (gap != Kind::kVanish && !folded_.empty())
      folded_.push_back(gap == Kind::kSpace ? ' ' : gap == Kind::kHyphen ? '-' : '.');
    gap = Kind::kVanish;
  };
  // Spaces alone, or dashes alone, keep their kind; a mixture is punctuation.
  const auto between = [&](Kind kind) {
    gap = gap == Kind::kVanish || gap == kind ? kind : Kind::kPunct;
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {  // most of a French text: one table look-up a byte
      ++i;
      const char f = ascii.folded[byte];
      if (f != 0) {
        if (gap != Kind::kVanish) word();
        folded_.push_back(f);
      } else {
        between(ascii.kind[byte]);
      }
      continue;
    }
    const Kind kind = table.Next(text, &i, &folded, &raw, scratch);
    if (kind == Kind::kWord) {
      word();
      folded_.append(folded);
    } else if (kind != Kind::kVanish) {
      between(kind);
    }
  }
}

IngredientPattern::IngredientPattern(std::string_view name) {
  const FoldedText folded_name(name);
  const std::string_view folded = folded_name.View();
  size_t start = 0;
  for (size_t i = 0; i <= folded.size(); ++i) {
    if (i < folded.size() && !IsGap(folded[i])) continue;
    words_.emplace_back(folded.substr(start, i - start));
    if (i < folded.size()) gaps_.push_back(folded[i]);
    start = i + 1;
  }
  if (words_.size() == 1 && words_[0].empty()) words_.clear();
  if (words_.empty()) return;
  assert(gaps_.size() + 1 == words_.size());
  anchor_ = words_[0];
  if (EndsWith(anchor_, "al")) anchor_.pop_back();  // shared by -al and -aux
}

// Whether word `word` of the name, or one of its plural forms, stands in
// `text` at *pos, ending at a gap or at the text's end; *pos then moves past it.
bool IngredientPattern::WordAt(std::string_view text, size_t word, size_t* pos) const {
  const std::string& w = words_[word];
  auto ends_at = [&](size_t end) { return end == text.size() || IsGap(text[end]); };
  const std::string_view rest = text.substr(*pos);
  if (rest.starts_with(w)) {
    size_t end = *pos + w.size();
    if (end < text.size() && (text[end] == 's' || text[end] == 'x') && ends_at(end + 1)) ++end;
    if (ends_at(end)) {
      *pos = end;
      return true;
    }
  }
  if (EndsWith(w, "al")) {
    const std::string_view stem = std::string_view(w).substr(0, w.size() - 2);
    if (rest.starts_with(stem) && rest.substr(stem.size()).starts_with("aux") &&
        ends_at(*pos + stem.size() + 3)) {
      *pos += stem.size() + 3;
      return true;
    }
  }
  return false;
}

bool IngredientPattern::MatchAt(std::string_view text, size_t pos) const {
  for (size_t i = 0; i < words_.size(); ++i) {
    if (i > 0) {
      // Between two words of the name: a hyphen, spaces, or the name's own gap.
      if (pos >= text.size()) return false;
      const char gap = text[pos];
      if (gap != ' ' && gap != '-' && gap != gaps_[i - 1]) return false;
      ++pos;
    }
    if (!WordAt(text, i, &pos)) return false;
  }
  return pos == text.size() || text[pos] != '-';  // a hyphen would make the word longer
}

size_t IngredientPattern::FindFrom(std::string_view text, size_t from) const {
  for (size_t pos = text.find(anchor_, from); pos != std::string_view::npos;
       pos = text.find(anchor_, pos + 1)) {
    const bool word_start = pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '.';
    if (word_start && MatchAt(text, pos)) return pos;
  }
  return std::string_view::npos;
}

bool IngredientPattern::FoundIn(const FoldedText& folded) const {
  return !words_.empty() && FindFrom(folded.View(), 0) != std::string_view::npos;
}

int IngredientPattern::CountIn(const FoldedText& folded) const {
  if (words_.empty()) return 0;
  const std::string_view text = folded.View();
  int n = 0;
  for (size_t pos = FindFrom(text, 0); pos != std::string_view::npos; pos = FindFrom(text, pos + 1))
    ++n;
  return n;
}

}  // namespace textfold
