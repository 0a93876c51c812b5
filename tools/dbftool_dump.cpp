// dbftool dump: the records as RFC 4180 CSV (or one JSON object per record),
// written as UTF-8 through one buffered output.
//
// Text fields and memo texts are decoded from the table's code page, except a
// value that already is valid UTF-8 (this program's own tables hold UTF-8),
// which goes out unchanged; --encoding forces a code page and --raw writes the
// bytes as stored. JSON strings must be UTF-8: there, bytes that are not
// (every byte from 0x80 up under --raw, whose text may be anything, and a
// value that is not UTF-8 when no code page decodes it) are written as the
// escapes \u0080 to \u00ff, so that reading the string as Latin-1 gives the
// stored bytes back. Memo texts are streamed from the memo file, so a memo of
// any size is written with bounded memory.
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/db_numtext.h"
#include "db/db_value.h"
#include "dbf/dbf.h"
#include "dbf/io/dbf_common.h"
#include "dbf/table/dbf_lang.h"
#include "tools/dbftool.h"

namespace dbftool {

namespace {

constexpr size_t kOutputBuffer = 64 * 1024;
// Memo texts up to this size are judged (UTF-8 or not) from memory; larger
// ones are read twice, once to judge and once to write.
constexpr int64_t kMemoInMemory = 1024 * 1024;
const char kReplacement[] = "\xEF\xBF\xBD";

// Standard output through one buffer; a failed write raises.
class Output {
 public:
  ~Output() { std::fflush(stdout); }
  void Write(std::string_view s) {
    if (buf_.size() + s.size() > kOutputBuffer) Flush();
    if (s.size() >= kOutputBuffer)
      Put(s);
    else
      buf_.append(s);
  }
  void Flush() {
    Put(buf_);
    buf_.clear();
  }

 private:
  static void Put(std::string_view s) {
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), stdout) != s.size())
      throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(errno));
  }
  std::string buf_;
};

// Whether bytes form valid UTF-8, fed in pieces.
class Utf8Check {
 public:
  void Feed(std::string_view s) {
    for (unsigned char c : s) {
      if (!valid_) return;
      if (need_ == 0) {
        if (c < 0x80) continue;
        if (c >= 0xC2 && c <= 0xDF) {
          need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
          need_ = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
          need_ = 3;
        } else {
          valid_ = false;
          continue;
        }
        lo_ = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        hi_ = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      } else {
        if (c < lo_ || c > hi_) valid_ = false;
        lo_ = 0x80;
        hi_ = 0xBF;
        --need_;
      }
    }
  }
  bool Valid() const { return valid_ && need_ == 0; }

 private:
  bool valid_ = true;
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

bool IsValidUtf8(std::string_view s) {
  Utf8Check check;
  check.Feed(s);
  return check.Valid();
}

using Emit = std::function<void(std::string_view)>;

// Decodes text of one code page to UTF-8 in pieces; bytes that the code page
// does not define become U+FFFD.
class Decoder {
 public:
  explicit Decoder(const std::string& iconv_name) {
    cd_ = iconv_open("UTF-8", iconv_name.c_str());
    if (cd_ == iconv_t(-1))
      throw std::runtime_error("no conversion from the code page \"" + iconv_name + "\"");
  }
  ~Decoder() { iconv_close(cd_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void Feed(std::string_view in, const Emit& emit) {
    pending_.append(in);
    char* src = pending_.data();
    size_t left = pending_.size();
    char out[4096];
    while (left > 0) {
      char* dst = out;
      size_t room = sizeof out;
      const size_t rc = iconv(cd_, &src, &left, &dst, &room);
      emit(std::string_view(out, sizeof out - room));
      if (rc != size_t(-1)) break;
      if (errno == E2BIG) continue;
      if (errno == EINVAL) break;  // a sequence cut by the piece: keep it
      emit(kReplacement);          // EILSEQ
      ++src;
      --left;
    }
    pending_.erase(0, pending_.size() - left);
  }
  // The end of a value: a cut sequence left over is not a character.
  void Finish(const Emit& emit) {
    if (!pending_.empty()) emit(kReplacement);
    pending_.clear();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  iconv_t cd_;
  std::string pending_;
};

std::string IconvName(const std::string& encoding) {
  if (!encoding.empty() && encoding.find_first_not_of("0123456789") == std::string::npos) {
    const std::string name = dbf::IconvCodePageName(int(db::LeadingInt(encoding)));
    if (name.empty()) throw std::runtime_error("unknown code page " + encoding);
    return name;
  }
  return encoding;
}

// Writes values in CSV or JSON, each value whole or in pieces.
class RecordWriter {
 public:
  RecordWriter(Output& out, bool json) : out_(out), json_(json) {}

  // JSON: whether the text values that follow have their bytes from 0x80 up
  // escaped one by one (see the top of the file).
  void EscapeHighBytes(bool on) { escape_high_ = on; }

  void BeginRecord() { first_ = true; }
  void EndRecord() { out_.Write(json_ ? "}\n" : "\r\n"); }
  // JSON: the member's name and colon; CSV: the separator.
  void Next(const std::string& name) {
    if (json_) {
      out_.Write(first_ ? "{" : ",");
      Quoted(name);
      out_.Write(":");
    } else if (!first_) {
      out_.Write(",");
    }
    first_ = false;
  }
  // A value with no value: an empty CSV field, JSON null.
  void Null() {
    if (json_) out_.Write("null");
  }
  // A number or boolean: bare in both forms.
  void Bare(std::string_view s) { out_.Write(s); }
  // A whole text value (UTF-8 unless --raw).
  void Text(std::string_view s) {
    if (json_ || s.find_first_of(std::string_view(",\"\r\n\0", 5)) != std::string_view::npos) {
      BeginQuoted();
      QuotedPiece(s);
      EndQuoted();
    } else {
      out_.Write(s);
    }
  }
  // A text value written in pieces: always quoted.
  void BeginQuoted() { out_.Write("\""); }
  void QuotedPiece(std::string_view s) {
    if (json_) {
      JsonEscape(s);
      return;
    }
    // Doubles each quote; the stretches between quotes go out whole.
    size_t from = 0;
    for (size_t q = s.find('"'); q != std::string_view::npos; q = s.find('"', from)) {
      out_.Write(s.substr(from, q + 1 - from));
      out_.Write("\"");
      from = q + 1;
    }
    out_.Write(s.substr(from));
  }
  void EndQuoted() { out_.Write("\""); }

 private:
  void Quoted(std::string_view s) {
    BeginQuoted();
    QuotedPiece(s);
    EndQuoted();
  }
  void JsonEscape(std::string_view s) {
    size_t from = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\' && (c < 0x80 || !escape_high_)) continue;
      out_.Write(s.substr(from, i - from));
      switch (c) {
        case '"':
          out_.Write("\\\"");
          break;
        case '\\':
          out_.Write("\\\\");
          break;
        case '\n':
          out_.Write("\\n");
          break;
        case '\r':
          out_.Write("\\r");
          break;
        case '\t':
          out_.Write("\\t");
          break;
        default:
          out_.Write("\\u" + db::HexText(uint8_t(c), 4, false));
      }
      from = i + 1;
    }
    out_.Write(s.substr(from));
  }

  Output& out_;
  bool json_;
  bool escape_high_ = false;
  bool first_ = true;
};

bool IsBinaryMemo(db::FieldType type) {
  return type == db::ftBlob || type == db::ftGraphic || type == db::ftTypedBinary ||
         type == db::ftParadoxOle || type == db::ftDBaseOle;
}

std::string Shortest(double d) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string DateText(double value, db::FieldType type) {
  int y, m, d, hh, mm, ss, ms;
  if (!db::DecodeDate(value, &y, &m, &d)) return {};
  db::DecodeTime(value, &hh, &mm, &ss, &ms);
  if (type == db::ftDate) return dbf::Format("%04d-%02d-%02d", y, m, d);
  std::string text = dbf::Format("%04d-%02d-%02d %02d:%02d:%02d", y, m, d, hh, mm, ss);
  if (ms != 0) text += dbf::Format(".%03d", ms);
  return text;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class Dumper {
 public:
  Dumper(dbf::DbfFile& file, const DumpOptions& options, Output& out)
      : file_(file), options_(options), writer_(out, options.json) {
    if (!options.raw) {
      const std::string name = options.encoding.empty() ? dbf::IconvCodePageName(file.UseCodePage())
                                                        : IconvName(options.encoding);
      if (!name.empty()) decoder_ = std::make_unique<Decoder>(name);
    }
    writer_.EscapeHighBytes(options.raw);
    for (int i = 0; i < file.FieldDefs().Count(); ++i)
      if (!file.FieldDefs()[i].IsSystemField()) fields_.push_back(i);
  }

  void Header() {
    if (options_.json) return;
    writer_.BeginRecord();
    writer_.Next("");
    writer_.Text("DELETED");
    for (int i : fields_) {
      writer_.Next("");
      writer_.Text(file_.FieldDefs()[i].FieldName());
    }
    writer_.EndRecord();
  }

  void Record(const uint8_t* record) {
    writer_.BeginRecord();
    writer_.Next("DELETED");
    const bool deleted = record[0] == '*';
    if (options_.json)
      writer_.Bare(deleted ? "true" : "false");
    else if (deleted)
      writer_.Bare("*");
    for (int i : fields_) {
      const dbf::DbfFieldDef& f = file_.FieldDefs()[i];
      writer_.Next(f.FieldName());
      Field(f, record);
    }
    writer_.EndRecord();
  }

 private:
  void Field(const dbf::DbfFieldDef& f, const uint8_t* record) {
    const db::FieldType type = f.FieldType();
    if (f.IsBlob()) return Memo(f, record, IsBinaryMemo(type));
    dbf::FieldValue v;
    if (!file_.GetFieldData(f, type, record, &v)) return writer_.Null();
    switch (type) {
      case db::ftString:
        return TextValue(std::get<std::string>(v));
      case db::ftBytes:
      case db::ftVarBytes:
        return options_.raw ? writer_.Text(std::get<std::string>(v))
                            : writer_.Text(Hex(std::get<std::string>(v)));
      case db::ftBoolean:
        if (options_.json) return writer_.Bare(std::get<bool>(v) ? "true" : "false");
        return writer_.Bare(std::get<bool>(v) ? "True" : "False");
      case db::ftBCD:
        return writer_.Bare(dbf::FieldValueToText(v, db::ftBCD));
      case db::ftDate:
      case db::ftTime:
      case db::ftDateTime:
        return writer_.Text(DateText(std::get<double>(v), type));
      default:
        break;
    }
    if (const auto* i = std::get_if<int64_t>(&v)) return writer_.Bare(db::IntText(*i));
    const double d = std::get<double>(v);
    // JSON has no infinities or NaN: they travel as text.
    if (options_.json && !std::isfinite(d)) return writer_.Text(Shortest(d));
    writer_.Bare(Shortest(d));
  }

  bool Converts(std::string_view text) const {
    return decoder_ && (!options_.encoding.empty() || !IsValidUtf8(text));
  }

  void TextValue(std::string_view text) {
    if (!Converts(text)) return Unconverted(text);
    std::string utf8;
    const Emit emit = [&utf8](std::string_view s) { utf8.append(s); };
    decoder_->Feed(text, emit);
    decoder_->Finish(emit);
    writer_.Text(utf8);
  }

  // Text written as it is stored: in JSON, escaped byte by byte unless it is
  // UTF-8.
  void Unconverted(std::string_view text) {
    if (options_.raw || !options_.json || IsValidUtf8(text)) return writer_.Text(text);
    writer_.EscapeHighBytes(true);
    writer_.Text(text);
    writer_.EscapeHighBytes(false);
  }

  void Memo(const dbf::DbfFieldDef& f, const uint8_t* record, bool binary) {
    dbf::FieldValue v;
    dbf::MemoFile* memo = file_.Memo();
    if (!memo || !file_.GetFieldData(f, db::ftInteger, record, &v) || std::get<int64_t>(v) <= 0)
      return writer_.Null();
    const int64_t block = std::get<int64_t>(v);
    if (binary) {
      const MemoExtent extent = WalkMemo(*memo, block);
      if (extent.length == 0) return writer_.Null();
      return writer_.Text(
          dbf::Format("<binary memo: %lld bytes>", static_cast<long long>(extent.length)));
    }
    // Small memos are judged and written from memory.
    std::string text;
    bool whole = true;
    MemoExtent extent = WalkMemo(*memo, block, [&](std::string_view piece) {
      if (int64_t(text.size() + piece.size()) > kMemoInMemory) return whole = false;
      text.append(piece);
      return true;
    });
    if (!whole) extent = WalkMemo(*memo, block);  // finds where a large memo ends, if it does
    if (extent.problem.find("is larger than") != std::string::npos ||
        extent.problem.find("terminator within") != std::string::npos)
      throw std::runtime_error(dbf::Format("Memo at block %lld ", static_cast<long long>(block)) +
                               extent.problem + ".");
    if (whole) return text.empty() ? writer_.Null() : TextValue(text);
    // A large memo: judged in one pass, written in a second.
    bool convert = decoder_ != nullptr && !options_.encoding.empty();
    bool escape = false;  // JSON of bytes that are not UTF-8 and stay unconverted
    if (!options_.raw && !convert && (decoder_ || options_.json)) {
      Utf8Check check;
      WalkMemo(*memo, block, [&check](std::string_view piece) {
        check.Feed(piece);
        return true;
      });
      convert = decoder_ && !check.Valid();
      escape = !decoder_ && options_.json && !check.Valid();
    }
    if (escape) writer_.EscapeHighBytes(true);
    writer_.BeginQuoted();
    const Emit emit = [this](std::string_view s) { writer_.QuotedPiece(s); };
    WalkMemo(*memo, block, [&](std::string_view piece) {
      if (convert)
        decoder_->Feed(piece, emit);
      else
        emit(piece);
      return true;
    });
    if (convert) decoder_->Finish(emit);
    writer_.EndQuoted();
    if (escape) writer_.EscapeHighBytes(false);
  }

  dbf::DbfFile& file_;
  const DumpOptions& options_;
  RecordWriter writer_;
  std::unique_ptr<Decoder> decoder_;
  std::vector<int> fields_;
};

}  // namespace

// Reads through the table component, so deleted records, the filter and the
// index order are seen exactly as the application sees them; the values come
// from the record bytes and the memo file.
int Dump(const std::string& path, const DumpOptions& options) {
  dbf::DbfTable table;
  table.SetTableName(path);
  table.SetReadOnly(true);
  table.SetShowDeleted(true);
  // An index file named by its path (not a tag of the production index) is
  // opened with the table; IndexName then names it by its full path.
  std::string order = options.order;
  const size_t dot = order.find_last_of("./");
  if (dot != std::string::npos && order[dot] == '.') {
    if (::access(order.c_str(), F_OK) != 0)
      throw std::runtime_error("no index file \"" + order + "\"");
    order = std::filesystem::absolute(order).lexically_normal().string();
    table.IndexDefs().Add(order, "", {});
  }
  table.Open();
  if (!order.empty()) {
    table.SetIndexName(order);
    if (table.IndexName().empty())
      throw std::runtime_error("no index tag \"" + options.order + "\" in the table's indexes");
  }
  if (!options.filter.empty()) {
    if (options.case_insensitive) table.SetFilterOptions({db::foCaseInsensitive});
    try {
      table.SetFilter(options.filter);
      table.SetFiltered(true);
    } catch (const std::exception& e) {
      throw std::runtime_error("bad filter \"" + options.filter + "\": " + e.what());
    }
  }
  dbf::DbfFile& file = *table.GetDbfFile();
  Output out;
  Dumper dumper(file, options, out);
  dumper.Header();
  std::vector<uint8_t> record(size_t(file.RecordLength()));
  for (table.First(); !table.Eof(); table.Next()) {
    if (file.ReadRecord(table.PhysicalRecNo(), record.data()) != file.RecordLength())
      throw std::runtime_error(dbf::Format("record %d cannot be read", table.PhysicalRecNo()));
    dumper.Record(record.data());
  }
  out.Flush();
  return 0;
}

}  // namespace dbftool
