/*
 * Provides the memory, word lookup and letter-case groundwork on which expression evaluation
 * rests. A DynamicType writes through a borrowed ExprBuffer and replaces its block when space runs
 * out, so raw pointers into the block are good only until the next growth. ExpressList keeps two
 * sorted vectors ordered by CompareNames: one owns the words, the other maps short names to bare
 * pointers into the first, so both must change together. The case mappers share one template and
 * differ only in their code point function and ASCII range.
 */
#include "dbf/expr/dbf_prssupp.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "dbf/expr/dbf_prsdef.h"

namespace dbf {

// ---- ExprBuffer / DynamicType ----

ExprBuffer::~ExprBuffer() {
  std::free(start);
}

void ExprBuffer::Allocate(size_t n) {
  // The new block is obtained before the old one is freed, so a failed allocation leaves the
  // buffer as it was.
  char* block = static_cast<char*>(std::calloc(n, 1));
  if (block == nullptr) throw std::bad_alloc();
  std::free(start);
  start = pos = block;
  size = n;
}

void DynamicType::Resize(size_t n, bool exact) {
  // Rounds strictly upward: 31 becomes 32, but 32 becomes 64.
  if (!exact) n = n / 32 * 32 + 32;
  if (n <= buf_->size) return;
  // The offset is taken before realloc, because pos may point into released memory afterwards.
  size_t used = Used();
  char* block = static_cast<char*>(std::realloc(buf_->start, n));
  if (block == nullptr) throw std::bad_alloc();
  // realloc leaves the added tail undefined; zeroing it matches what Allocate hands out.
  std::fill(block + buf_->size, block + n, 0);
  buf_->start = block;
  buf_->pos = block + used;
  buf_->size = n;
}

// ---- Names ----

int CompareNames(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[i]);
    // Letters fold to upper case, which places '_' (95) after 'Z' (90). Every sorted list and
    // search here depends on this one order.
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 32);
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 32);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With a common beginning the shorter name sorts first, so "TRIM" precedes "TRIMX".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// ---- ExpressList ----

size_t ExpressList::LowerBound(std::string_view name) const {
  auto it = std::lower_bound(words_.begin(), words_.end(), name,
                             [](const std::shared_ptr<ExprWord>& w, std::string_view n) {
                               return CompareNames(w->Name(), n) < 0;
                             });
  return size_t(it - words_.begin());
}

size_t ExpressList::IndexOf(const ExprWord* word) const {
  // Overloads compare equal, so the run of equal names is scanned for the exact object. A missing
  // word yields words_.size(), which the callers treat as absent.
  for (size_t i = LowerBound(word->Name()); i < words_.size(); ++i) {
    if (words_[i].get() == word) return i;
    if (CompareNames(words_[i]->Name(), word->Name()) != 0) break;
  }
  return words_.size();
}

void ExpressList::Add(std::shared_ptr<ExprWord> word) {
  // The bare pointer is taken first because the shared pointer is moved into the vector.
  ExprWord* raw = word.get();
  words_.insert(words_.begin() + std::ptrdiff_t(LowerBound(raw->Name())), std::move(word));
  std::string_view short_name = raw->ShortName();
  if (short_name.empty()) return;
  auto it = std::lower_bound(short_list_.begin(), short_list_.end(), short_name,
                             [](const std::pair<std::string, ExprWord*>& e, std::string_view n) {
                               return CompareNames(e.first, n) < 0;
                             });
  short_list_.insert(it, {std::string(short_name), raw});
}

void ExpressList::AddList(const WordVector& words) {
  // Each word goes ahead of its equals, so overloads end up in the reverse of their order in the
  // given list.
  for (const auto& w : words) Add(w);
}

void ExpressList::Remove(const ExprWord* word) {
  // Short-name entries do not own their word, so they must go before the owning entry, whose
  // removal may destroy it.
  std::erase_if(short_list_, [word](const auto& e) { return e.second == word; });
  size_t i = IndexOf(word);
  if (i < words_.size()) words_.erase(words_.begin() + std::ptrdiff_t(i));
}

void ExpressList::Clear() {
  short_list_.clear();
  words_.clear();
}

ExprWord* ExpressList::Search(std::string_view name) const {
  size_t i = LowerBound(name);
  // A full name wins over an equal short name of another word.
  if (i < words_.size() && CompareNames(words_[i]->Name(), name) == 0) return words_[i].get();
  auto it = std::lower_bound(short_list_.begin(), short_list_.end(), name,
                             [](const std::pair<std::string, ExprWord*>& e, std::string_view n) {
                               return CompareNames(e.first, n) < 0;
                             });
  if (it != short_list_.end() && CompareNames(it->first, name) == 0) return it->second;
  return nullptr;
}

ExprWord* ExpressList::NextOverload(const ExprWord* word) const {
  size_t i = IndexOf(word);
  // Covers both the last word and a word not in the list, for which i equals the size.
  if (i + 1 >= words_.size()) return nullptr;
  ExprWord* next = words_[i + 1].get();
  return CompareNames(next->Name(), word->Name()) == 0 ? next : nullptr;
}

ExprWord* ExpressList::SearchVariable(std::string_view name) const {
  for (size_t i = LowerBound(name); i < words_.size(); ++i) {
    ExprWord* w = words_[i].get();
    if (CompareNames(w->Name(), name) != 0) break;
    if (!w->IsFunction()) return w;
  }
  return nullptr;
}

// ---- Case mapping ----
//
// Two-byte UTF-8 sequences decode to U+0080..U+07FF; the mapped letters stay
// in that range, so every mapping keeps the byte length.

namespace {

// Upper-case partner of a code point in U+00C0..U+017F, or the code point.
unsigned UpperCodePoint(unsigned cp) {
  // U+00F7 is the division sign and has no case; U+00E4 becomes U+00C4.
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  // Subtracting 0x20 here would give U+00DF, a different letter.
  if (cp == 0xFF) return 0x178;
  // In these ranges the even number is the capital (U+0101 becomes U+0100); in the next ones the
  // odd number is (U+013A becomes U+0139).
  if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp & ~1u;
  if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return (cp & 1u) ? cp : cp - 1;
  return cp;
}

unsigned LowerCodePoint(unsigned cp) {
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  if (cp == 0x178) return 0xFF;
  if ((cp >= 0x100 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) return cp | 1u;
  if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return (cp & 1u) ? cp + 1 : cp;
  return cp;
}

template <unsigned (*Map)(unsigned), char kFrom, char kTo>
void MapCase(char* text, size_t n) {
  auto* s = reinterpret_cast<unsigned char*>(text);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c >= kFrom && c <= kTo) {
      s[i] = static_cast<unsigned char>(c ^ 0x20);
    } else if (c >= 0xC3 && c <= 0xC5 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      // Lead bytes C3 to C5 span U+00C0 to U+017F. C3 A4 decodes to U+00E4, maps to U+00C4 and is
      // written as C3 84. Both bytes are rewritten since the lead can change too: C3 BF becomes C5
      // B8.
      unsigned cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      unsigned m = Map(cp);
      s[i] = static_cast<unsigned char>(0xC0 | (m >> 6));
      s[i + 1] = static_cast<unsigned char>(0x80 | (m & 0x3F));
      ++i;
    }
  }
}

}  // namespace

void UpperCaseText(char* text, size_t n) {
  MapCase<UpperCodePoint, 'a', 'z'>(text, n);
}
void LowerCaseText(char* text, size_t n) {
  MapCase<LowerCodePoint, 'A', 'Z'>(text, n);
}

}  // namespace dbf
