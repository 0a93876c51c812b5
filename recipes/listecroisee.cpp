/*
 * Turns the cross-reference file into names and number lists, and builds it from a recipe table.
 * Incoming bytes gather raw at the tail of one string; at each line end the tail is split and
 * rewritten in place, its list as differences when it has the builder's form, and decoded again on
 * request. Both ways of building walk the table from its first record and give the same bytes.
 * Writing checks the names, builds the whole content in memory, and only then replaces the file.
 */
#include "recipes/listecroisee.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "db/db_dataset.h"
#include "recipes/replacefile.h"
#include "recipes/textfold.h"

namespace xref {

// Only an end met before any byte gives false, so an empty line and the end of the stream stay
// apart. A last line without a line end gives true, and the next call false.
bool ReadLine(std::istream& in, std::string* line) {
  line->clear();
  std::streambuf* buf = in.rdbuf();
  using Traits = std::char_traits<char>;
  int c = buf->sbumpc();
  if (c == Traits::eof()) {
    in.setstate(std::ios::eofbit);
    return false;
  }
  while (c != Traits::eof() && c != '\n' && c != '\r') {
    line->push_back(char(c));
    c = buf->sbumpc();
  }
  // sgetc looks without taking, so a byte other than LF after a lone CR stays for the next line:
  // CR CR LF is two line ends.
  if (c == '\r' && buf->sgetc() == '\n') buf->sbumpc();
  if (c == Traits::eof()) in.setstate(std::ios::eofbit);
  return true;
}

EntryView SplitLineView(std::string_view line) {
  std::string_view rest = line.empty() ? line : line.substr(1);
  EntryView entry;
  size_t quote = rest.find('"');
  if (quote != std::string_view::npos) entry.name = rest.substr(0, quote);
  // Sought from the start of the remainder, not after the quote, so name and list can overlap:
  // "a;b";1; gives the name a;b and the list b";1;.
  size_t semicolon = rest.find(';');
  entry.numbers = semicolon == std::string_view::npos ? rest : rest.substr(semicolon + 1);
  return entry;
}

Entry SplitLine(std::string_view line) {
  const EntryView view = SplitLineView(line);
  return {std::string(view.name), std::string(view.numbers)};
}

namespace {

// The value of a number written as the builder writes it, or nothing: digits
// with no leading zero (but "0"), an optional '-' not before "0", at most 18
// digits, so that std::to_chars gives the same text back.
std::optional<int64_t> CanonicalNumber(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // Refuses "", "-", "-0" and "007". Eighteen digits fit int64_t, and so does the difference of
  // two such numbers, at most 1999999999999999998, which EncodeDifferences relies on.
  if (digits.empty() || digits.size() > 18 || (digits[0] == '0' && (digits.size() > 1 || negative)))
    return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first byte that is no digit, so the end is checked too: "1x" parses as
  // 1 but is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Seven bits a byte, lowest first, the high bit set on all but the last byte: 300 becomes 0xAC
// 0x02. Zero still takes one byte.
void PutVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(char(uint8_t(v) | 0x80));
    v >>= 7;
  }
  out->push_back(char(v));
}

// The list as differences (zigzag, variable length) after *out, or false
// when it is not a list of canonical numbers each followed by ';'.
bool EncodeDifferences(std::string_view list, std::string* out) {
  // 10;3;10; has the differences 10, -7 and 7, put as 20, 13 and 14: three bytes for eight
  // characters.
  int64_t previous = 0;
  while (!list.empty()) {
    const size_t semicolon = list.find(';');
    if (semicolon == std::string_view::npos) return false;
    const std::optional<int64_t> value = CanonicalNumber(list.substr(0, semicolon));
    // The numbers before this one are already in *out; the caller has to cut them off.
    if (!value) return false;
    const int64_t d = *value - previous;
    // Zigzag moves the sign to the lowest bit, so that a small negative difference stays short; d
    // >> 63 is all ones when d is negative.
    PutVarint((uint64_t(d) << 1) ^ uint64_t(d >> 63), out);
    previous = *value;
    list.remove_prefix(semicolon + 1);
  }
  return true;
}

std::string DecodeDifferences(std::string_view held) {
  std::string text;
  text.reserve(held.size() * 5);
  int64_t value = 0;
  char digits[24];
  for (size_t i = 0; i < held.size();) {
    uint64_t z = 0;
    for (int shift = 0; i < held.size(); shift += 7) {
      const uint8_t b = uint8_t(held[i++]);
      z |= uint64_t(b & 0x7f) << shift;
      if (b < 0x80) break;
    }
    // Undoes the zigzag: 13 is 6 with the low bit set, and 6 ^ -1 is -7.
    value += int64_t(z >> 1) ^ -int64_t(z & 1);
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, end);
    text.push_back(';');
  }
  return text;
}

}  // namespace

// The open line's raw bytes, at the end of bytes_, are replaced by its name and
// its list as held.
void CrossReference::EndLine() {
  // A copy, because the views in entry would otherwise point at the bytes overwritten below.
  const std::string raw = bytes_.substr(open_line_);
  const EntryView entry = SplitLineView(raw);
  bytes_.resize(open_line_);
  Line line{open_line_, uint32_t(entry.name.size()), 0, false};
  bytes_.append(entry.name);
  const size_t list_start = bytes_.size();
  // An empty list counts as differences of no bytes. Differences longer than the text are given up
  // for the text.
  line.differences = EncodeDifferences(entry.numbers, &bytes_) &&
                     bytes_.size() - list_start <= entry.numbers.size();
  if (!line.differences) {
    bytes_.resize(list_start);
    bytes_.append(entry.numbers);
  }
  line.list_size = uint32_t(bytes_.size() - list_start);
  lines_.push_back(line);
  open_line_ = bytes_.size();
}

void CrossReference::Feed(std::string_view bytes) {
  size_t i = 0;
  // An empty piece must leave the flag set, since the LF may still come; without the flag that LF
  // would count as one more, empty line.
  if (after_cr_ && !bytes.empty()) {
    after_cr_ = false;
    if (bytes[0] == '\n') i = 1;
  }
  while (i < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      bytes_.append(bytes.substr(i));
      return;
    }
    bytes_.append(bytes.substr(i, end - i));
    EndLine();
    i = end + 1;
    if (bytes[end] == '\r') {
      if (i == bytes.size()) {
        after_cr_ = true;
      } else if (bytes[i] == '\n') {
        ++i;
      }
    }
  }
}

void CrossReference::Finish() {
  if (finished_) return;
  // A file that ends with a line end leaves nothing open here, so no empty line is added.
  if (bytes_.size() > open_line_) EndLine();
  after_cr_ = false;
  finished_ = true;
  // bytes_ keeps the room reserved for the raw file: the pages beyond what is
  // held were never touched, and copying it smaller would hold it twice.
  lines_.shrink_to_fit();
}

bool CrossReference::ReadPiece(std::istream& in, size_t max_bytes) {
  if (finished_) return false;
  if (!reserved_) {
    // Room for the whole file at once, so that bytes_ is not copied as it
    // grows; the pages beyond what is held are never touched.
    reserved_ = true;
    const std::streampos here = in.tellg();
    if (here != std::streampos(-1) && in.seekg(0, std::ios::end)) {
      const std::streamoff left = in.tellg() - here;
      in.seekg(here);
      if (left > 0) bytes_.reserve(bytes_.size() + size_t(left));
    }
    // A stream that cannot seek leaves failbit set, and read would then take nothing.
    in.clear(in.rdstate() & ~std::ios::failbit);
  }
  std::string piece(max_bytes, '\0');
  in.read(piece.data(), std::streamsize(max_bytes));
  piece.resize(size_t(in.gcount()));
  Feed(piece);
  // The peek notices an end that falls exactly on a piece's edge: ten bytes in pieces of five
  // finish on the second call, not a third. max_bytes must be above zero, or the stream never
  // advances.
  if (in.gcount() < std::streamsize(max_bytes) || in.peek() == std::istream::traits_type::eof())
    Finish();
  return !finished_;
}

// The view points into bytes_, so it lasts only until more bytes are fed; i must be below Size().
std::string_view CrossReference::Name(size_t i) const {
  return std::string_view(bytes_).substr(lines_[i].start, lines_[i].name_size);
}

std::string CrossReference::Numbers(size_t i) const {
  const Line& line = lines_[i];
  const std::string_view held =
      std::string_view(bytes_).substr(line.start + line.name_size, line.list_size);
  return line.differences ? DecodeDifferences(held) : std::string(held);
}

std::vector<Entry> ReadEntries(std::istream& in) {
  std::vector<Entry> entries;
  std::string line;
  while (ReadLine(in, &line)) entries.push_back(SplitLine(line));
  return entries;
}

void CheckNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (name.find_first_of("\";\r\n") != std::string::npos) {
      throw std::invalid_argument("Ingredient name \"" + name +
                                  "\" holds a '\"', a ';' or a line break, which the "
                                  "cross-reference file cannot carry.");
    }
  }
}

namespace {

void OpenLine(std::string* out, const std::string& name) {
  out->push_back('"');
  out->append(name);
  out->push_back('"');
}

void CloseLine(std::string* out) {
  // Ends the last number, or stands alone when there is none; numbers are therefore put with a ';'
  // before them, not after.
  out->append(";\r\n");
}

std::string BuildOnePass(const std::vector<std::string>& names, db::DataSet& base,
                         const Progress& progress) {
  std::vector<textfold::IngredientPattern> patterns(names.begin(), names.end());
  std::vector<std::string> lists(names.size());
  textfold::FoldedText text;

  db::Field& num = base.FieldByName("NUM");
  db::Field& recette = base.FieldByName("RECETTE");
  const int total = base.RecordCount();
  int done = 0;
  for (base.First(); !base.Eof(); base.Next()) {
    text.Assign(recette.AsString());
    // NUM is read only once an ingredient matches. The flag is separate because an empty NUM is a
    // valid value.
    std::string number;
    bool have_number = false;
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (!patterns[i].FoundIn(text)) continue;
      if (!have_number) {
        number = num.AsString();
        have_number = true;
      }
      lists[i].push_back(';');
      lists[i].append(number);
    }
    if (progress) progress(++done, total);
  }

  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    OpenLine(&out, names[i]);
    out.append(lists[i]);
    CloseLine(&out);
  }
  return out;
}

std::string BuildPerIngredient(const std::vector<std::string>& names, db::DataSet& base,
                               const Progress& progress) {
  db::Field& num = base.FieldByName("NUM");
  db::Field& recette = base.FieldByName("RECETTE");
  const int total = int(names.size());
  std::string out;
  for (int i = 0; i < total; ++i) {
    OpenLine(&out, names[size_t(i)]);
    const textfold::IngredientPattern pattern(names[size_t(i)]);
    // Rewound for each name, as the previous walk left the table at its end.
    for (base.First(); !base.Eof(); base.Next()) {
      if (pattern.FoundIn(recette.AsString())) {
        out.push_back(';');
        out.append(num.AsString());
      }
    }
    CloseLine(&out);
    if (progress) progress(i + 1, total);
  }
  return out;
}

}  // namespace

std::string BuildCrossReference(const std::vector<std::string>& names, db::DataSet& base,
                                Method method, const Progress& progress) {
  return method == Method::kOnePass ? BuildOnePass(names, base, progress)
                                    : BuildPerIngredient(names, base, progress);
}

void WriteCrossReference(const std::string& path, const std::vector<std::string>& names,
                         db::DataSet& base, Method method, const Progress& progress) {
  CheckNames(names);
  // Built in full first, so an error from the table leaves the file untouched.
  const std::string content = BuildCrossReference(names, base, method, progress);
  // A failed rebuild leaves the old list whole.
  replacefile::ReplaceFile(path, content);
}

}  // namespace xref
