// Support pieces of the expression engine: its exception, the growable result
// buffers that evaluation steps write into, the sorted word list, and the text
// helpers (name comparison and case mapping) the words share.
//
// Result buffers: an ExprBuffer owns a block of memory with a write position.
// A DynamicType refers to an ExprBuffer owned by someone else (the parser's
// result buffer or a step's argument buffer) and grows it on demand; growing
// keeps the content and the position's offset. Buffers start at 32 bytes and
// grow in steps of 32, so steady-state evaluation allocates nothing.
//
// Word list: words sorted by name, compared case-insensitively in ASCII.
// Words of the same name (overloads) stand next to each other; a new word goes
// before those already present and a search finds the first. Short names
// ("UPPER" for "UPPERCASE") are kept in a second sorted list so a search by
// the short name finds the word too. Words are shared (std::shared_ptr): a word
// held by several lists lives until the last one lets it go.
//
// Case mapping works on UTF-8 text: ASCII letters and the two-byte Latin
// letters (U+00C0-U+017F) change case, everything else (including bytes that
// are not valid UTF-8) is left alone. A mapped text keeps its length in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbf/io/dbf_common.h"

namespace dbf {

// Syntax and type errors of expression texts, conversion errors of number
// constants and arithmetic errors during evaluation. Derived from the table
// engine's error, so a caller dropping texts that fail with EDbfError drops
// these too.
class EParserException : public EDbfError {
 public:
  explicit EParserException(const std::string& message) : EDbfError(message) {}
};

// A block of memory with a write position. Owns its memory.
struct ExprBuffer {
  static constexpr size_t kInitialSize = 32;

  ExprBuffer() = default;
  ~ExprBuffer();
  ExprBuffer(const ExprBuffer&) = delete;
  ExprBuffer& operator=(const ExprBuffer&) = delete;

  // Replaces the content with a zeroed block of n bytes; position at its start.
  void Allocate(size_t n);

  char* start = nullptr;
  char* pos = nullptr;
  size_t size = 0;
};

// Write access to an ExprBuffer owned elsewhere.
class DynamicType {
 public:
  DynamicType() = default;
  explicit DynamicType(ExprBuffer* buffer) : buf_(buffer) {}

  void Rewind() { buf_->pos = buf_->start; }
  // Makes sure n more bytes fit after the position.
  void AssureSpace(size_t n) {
    if (Used() + n > buf_->size) Resize(Used() + n, false);
  }
  // Grows the buffer to n bytes, or to the next multiple of 32 above n unless
  // exact; content and position offset are kept. Never shrinks.
  void Resize(size_t n, bool exact);
  // Appends n bytes and a zero byte after them (not counted in the position).
  void Append(const char* bytes, size_t n) {
    AssureSpace(n + 4);
    std::memcpy(buf_->pos, bytes, n);
    buf_->pos += n;
    *buf_->pos = 0;
  }
  // Writes a fixed-size value at the position (numeric results own their buffer).
  template <typename T>
  void Store(T value) {
    AssureSpace(sizeof(T));
    std::memcpy(buf_->pos, &value, sizeof(T));
  }
  // Skips over n bytes that were written in place at the position.
  void Advance(size_t n) { buf_->pos += n; }

  char* Start() const { return buf_->start; }
  char* Pos() const { return buf_->pos; }
  size_t Used() const { return size_t(buf_->pos - buf_->start); }

 private:
  ExprBuffer* buf_ = nullptr;
};

class ExprWord;

// Words sorted by name; see the file comment.
class ExpressList {
 public:
  void Add(std::shared_ptr<ExprWord> word);
  void AddList(const std::vector<std::shared_ptr<ExprWord>>& words);
  // Lets go of this very word (not of others of the same name).
  void Remove(const ExprWord* word);
  void Clear();
  int Count() const { return int(words_.size()); }

  // The first word of the name, else the word of that short name, else null.
  ExprWord* Search(std::string_view name) const;
  // The word after `word` when it has the same name, else null.
  ExprWord* NextOverload(const ExprWord* word) const;
  // The first word of the name that is not a function (a variable), or null.
  ExprWord* SearchVariable(std::string_view name) const;
  bool Contains(const ExprWord* word) const { return IndexOf(word) < words_.size(); }

 private:
  size_t LowerBound(std::string_view name) const;
  size_t IndexOf(const ExprWord* word) const;

  std::vector<std::shared_ptr<ExprWord>> words_;
  // The short-name list: (short name, word), sorted by short name.
  std::vector<std::pair<std::string, ExprWord*>> short_list_;
};

// ASCII case-insensitive three-way comparison of names.
int CompareNames(std::string_view a, std::string_view b);

// Case mapping of n bytes of UTF-8 text, in place; see the file comment.
void UpperCaseText(char* text, size_t n);
void LowerCaseText(char* text, size_t n);

}  // namespace dbf
