// Every field letter of levels 3, 4, 25 and 30, written by the engine and read
// by independent readers (python3-dbfread, python3-dbf), and tables of the
// letters python3-dbf can write read by the engine. Values are compared in one
// text form; where a reader is known to be wrong the column is listed with the
// reason and checked to still differ.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/io/dbf_common.h"
#include "dbf/table/dbf_memo.h"

namespace dbf {
namespace {

// One column of a test table. WriteOurs passes length and decimals straight to SetSize and
// SetPrecision, and DbfFieldList prints them for the three letters that carry a size in
// python3-dbf's layout text.
struct Letter {
  char letter;
  int length;
  int decimals;
};

// The order of the returned vector is the column order of the tables written from it, and
// CompareColumns pairs letters[j] with the j-th cell of a line. New letters may go anywhere as
// long as all sides use this one list.
std::vector<Letter> LettersOf(int level) {
  std::vector<Letter> out = {{'C', 20, 0}, {'N', 10, 0}, {'F', 10, 2}, {'L', 1, 0}, {'D', 8, 0},
                             {'M', 10, 0}, {'G', 10, 0}, {'I', 4, 0},  {'O', 8, 0}, {'@', 8, 0},
                             {'T', 8, 0},  {'Y', 8, 4},  {'0', 4, 0}};
  // B changes meaning with the level: here it is a memo reference of 10 digits, while at levels 25
  // and 30 it is an 8-byte double. SampleOf makes the same split, so the two must agree.
  if (level == 3 || level == 4) out.push_back({'B', 10, 0});
  if (level == 25 || level == 30) {
    out.push_back({'P', 10, 0});
    out.push_back({'B', 8, 0});
  }
  if (level == 30) {
    // Visual FoxPro memo fields in their 4-byte binary form, as python3-dbf
    // expects them.
    for (Letter& l : out)
      if (l.letter == 'M' || l.letter == 'G' || l.letter == 'P') l.length = 4;
    // W comes after the loop above and so carries its 4-byte length from the start.
    out.push_back({'W', 4, 0});
    out.push_back({'V', 10, 0});
    out.push_back({'Q', 10, 0});
  }
  return out;
}

// Both WriteOurs and DbfFieldList build names here, so a table made by the engine and one made by
// python3-dbf have the same field names. '@' and '0' are spelled out; other letters are appended
// as they are, for example "F_N".
std::string FieldName(char letter) {
  switch (letter) {
    case '@':
      return "F_AT";
    case '0':
      return "F_ZERO";
    default:
      return std::string("F_") + letter;
  }
}

// Repeats the alphabet until n characters are filled: Pattern(7, "long ") gives "long lo". The
// alphabet must not be empty, because its length is the divisor in i % k. With n == 0 the result
// is empty, which the tests treat as no value.
std::string Pattern(size_t n, const char* alphabet) {
  std::string out(n, ' ');
  const size_t k = std::char_traits<char>::length(alphabet);
  for (size_t i = 0; i < n; ++i) out[i] = alphabet[i % k];
  return out;
}

// Six records; the fourth is deleted. "" is no value.
constexpr int kRows = 6;
// Counted from zero. kWriteWithDbf has the same row written into its text as n == 3, so the two
// must change together.
constexpr int kDeletedRow = 3;
// Gives the value as the text passed to SetAsString. Text values must not contain a bar, a tab or
// a newline: these separate cells and rows in the exchanged files. The row must lie in 0..kRows-1,
// and a letter with neither a list nor a case in the switch makes values.at throw.
std::string Sample(char letter, int row) {
  static const std::map<char, std::vector<std::string>> values = {
      {'C', {"Tarte", "Crème brûlée", "a,b\"c", "", "x", "  en retrait"}},
      {'N', {"42", "-7", "0", "123456789", "", "-1"}},
      {'F', {"3.5", "-0.25", "0", "12345.67", "", "0.1"}},
      {'L', {"True", "False", "True", "False", "", "True"}},
      {'D', {"0001-01-01", "1850-01-01", "1899-12-30", "2024-02-29", "9999-12-31", ""}},
      {'T',
       {"0001-01-01", "1850-01-01 06:00:00", "1899-12-30", "2024-02-29 18:30:15",
        "9999-12-31 23:59:59", ""}},
      // python3-dbf refuses to write the two extreme values, 2147483647 and
      // -2147483648.
      {'I', {"42", "-7", "0", "2147483646", "-2147483647", ""}},
      {'O', {"1.5", "-0.25", "0", "1.7976931348623157e+308", "", "5e-324"}},
      {'Y', {"12.3456", "-0.5", "0", "1", "100", "0.0001"}},
      {'0', {std::string("\0\1\2\3", 4), "\xFF\xFF\xFF\xFF", "abcd", "", "zzzz", "0000"}},
      {'V', {"court", "dix lettres", "", "a", "", "b c"}},
      {'Q', {std::string("\0\1", 2), "", "0123456789", "", "q", ""}},
  };
  // No 1A byte: a dBASE III memo ends at 1A 1A or 1A 00, so binary data
  // holding them cannot be stored at level 3 by any program.
  const std::string bin = std::string("\x89PNG\0\r\n\x1B", 8);
  // '@' borrows the values of T, memo letters get generated contents and return at once, and B
  // leaves the switch to be answered as G below. The remaining letters are looked up in the table.
  switch (letter) {
    case '@':
      letter = 'T';
      break;
    case 'B':
      break;
    case 'M': {
      // The sizes lie around the 512-byte block of a dBASE III memo. With 511 bytes the first 1A
      // of the terminator is the last byte of one block and the second opens the next; 512 fills a
      // block exactly, 513 runs one byte over, and 70000 spans many blocks and does not fit in 16
      // bits.
      const size_t sizes[kRows] = {0, 1, 511, 512, 513, 70000};
      return Pattern(sizes[row], "Recette et notes. ");
    }
    case 'G':
    case 'P':
    case 'W': {
      // Contents are made from an 11-byte unit that includes zero bytes, CR and LF, so a reader
      // that stops at a NUL or translates line ends gives a different column. For 512 bytes the
      // loop stops at 47 units, 517 bytes, and the surplus is cut off.
      const size_t sizes[kRows] = {0, 5, 512, 600, 1, 0};
      const std::string unit = bin + std::string("\0\1\2", 3);
      std::string out;
      while (out.size() < sizes[row]) out += unit;
      return out.substr(0, sizes[row]);
    }
    default:
      break;
  }
  if (letter == 'B') return Sample('G', row);  // dBASE B is a binary memo
  return values.at(letter)[size_t(row)];
}

// FoxPro B is a double: the values of O.
std::string SampleOf(int level, char letter, int row) {
  // The choice needs the level, which Sample does not get. At levels 3 and 4 B falls through to
  // Sample and stays a binary memo.
  if (letter == 'B' && level >= 25) return Sample('O', row);
  return Sample(letter, row);
}

// The leading x keeps bytes apart from text and matches 'x' + v.hex() in kFormat: the bytes 00 FF
// become "x00ff". An empty string would give a bare "x", so callers deal with empty values first.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "x";
  // The loop variable is unsigned so that bytes from 80 up give an index of 8 to 15 in c >> 4; as
  // a signed char they would be negative.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The text form shared with the Python side (kFormat below).
std::string PythonFloat(double d) {
  char buf[64];
  // to_chars writes the shortest digits that read back as the same double, which is also what
  // Python's repr does, and it ignores the locale. It adds no terminating NUL, so the string is
  // built up to r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Python shows whole floats with ".0", so 42 becomes "42.0". The letters e, n and i catch
  // exponents, nan and inf, which repr leaves without it: "5e-324" stays as it is.
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

// Python() puts this in front of the scripts it runs. The order of the tests in f matters: bool is
// a subclass of int, and datetime is a subclass of date, so the narrower type comes first.
// Decimals are normalized and then printed with 'f', because 100 would otherwise appear as 1E+2.
// guard turns an exception into a cell such as "!ValueError", so one unreadable value does not
// lose the rest of the table.
const char kFormat[] =
    "import sys, datetime, decimal\n"
    "def f(v):\n"
    "    if v is None: return '-'\n"
    "    if isinstance(v, bool): return 'T' if v else 'F'\n"
    "    if isinstance(v, float): return repr(v)\n"
    "    if isinstance(v, decimal.Decimal): return format(v.normalize(), 'f')\n"
    "    if isinstance(v, datetime.datetime):\n"
    "        return '%04d-%02d-%02d %02d:%02d:%02d' % (v.year, v.month, v.day, v.hour, v.minute,"
    " v.second)\n"
    "    if isinstance(v, datetime.date): return '%04d-%02d-%02d' % (v.year, v.month, v.day)\n"
    "    if isinstance(v, (bytes, bytearray)): return ('x' + v.hex()) if v else '-'\n"
    "    if isinstance(v, str): v = v.rstrip(' '); return v if v else '-'\n"
    "    return str(v)\n"
    "def guard(g):\n"
    "    try: return f(g())\n"
    "    except Exception as e: return '!' + type(e).__name__\n";

// Live records first, then the deleted ones marked "*".
const char kReadWithDbfread[] =
    "import dbfread\n"
    "from dbfread import FieldParser\n"
    "class Parser(FieldParser):\n"
    "    def parseQ(self, field, data): return data\n"
    "    parseW = FieldParser.parseG\n"
    "t = dbfread.DBF(sys.argv[1], encoding='utf-8', parserclass=Parser, raw=True)\n"
    "p = Parser(t, None)\n"
    "p.__init__(t, t._get_memofilename() and dbfread.dbf.open_memofile(t._get_memofilename(),"
    " t.header.dbversion))\n"
    "def rows(records, mark):\n"
    "    for r in records:\n"
    "        print(mark + '|'.join(guard(lambda: p.parse(fld, r[fld.name])) for fld in t.fields))\n"
    "rows(t, '')\n"
    "rows(t.deleted, '*')\n";

// Both lists keep the file order, so the lines match ReadOurs one for one. Each cell is fetched
// inside guard, because python3-dbf decodes a field when it is accessed and may raise there.
const char kReadWithDbf[] =
    "import dbf\n"
    "t = dbf.Table(sys.argv[1], codepage='utf8')\n"
    "t.open()\n"
    "live = [r for r in t if not dbf.is_deleted(r)]\n"
    "gone = [r for r in t if dbf.is_deleted(r)]\n"
    "for mark, rs in (('', live), ('*', gone)):\n"
    "    for r in rs:\n"
    "        print(mark + '|'.join(guard(lambda: r[i]) for i in range(len(t.field_names))))\n"
    "t.close()\n";

// python3-dbf writes the letters it knows, with the samples' values.
const char kWriteWithDbf[] =
    "import dbf, datetime, decimal\n"
    "path, kind, layout = sys.argv[1], sys.argv[2], sys.argv[3]\n"
    "rows = [l.split('\\t') for l in open(sys.argv[4], encoding='utf-8', newline='\\n').read()"
    ".split('\\n')[:-1]]\n"
    "t = dbf.Table(path, layout, dbf_type=kind, codepage='utf8')\n"
    "t.open(dbf.READ_WRITE)\n"
    "types = sys.argv[5]\n"
    "def val(ty, s):\n"

    "    if s == '': return None\n"
    "    if ty in 'CM': return s\n"
    "    if ty in 'GP': return bytes.fromhex(s[1:])\n"
    "    if ty == 'L': return s == 'True'\n"
    "    if ty == 'D': return dbf.Date(*map(int, s.split('-')))\n"
    "    if ty == 'T':\n"
    "        d = datetime.datetime.strptime(s if ' ' in s else s + ' 00:00:00', '%Y-%m-%d "
    "%H:%M:%S')\n"
    "        return dbf.DateTime(d.year, d.month, d.day, d.hour, d.minute, d.second)\n"
    "    if ty == 'Y': return decimal.Decimal(s)\n"
    "    if ty in 'NI': return int(s)\n"
    "    return float(s)\n"
    "for n, r in enumerate(rows):\n"
    "    t.append(tuple(val(ty, s) for ty, s in zip(types, r)))\n"
    "    if n == 3: dbf.delete(t[-1])\n"
    "t.close()\n";

// Perl XBase in the same text form: live records, then the deleted ones.
const char kReadWithXBase[] =
    "use XBase;\n"
    "my $t = new XBase $ARGV[0] or die XBase->errstr;\n"
    "my @types = $t->field_types;\n"
    "my (@live, @gone);\n"
    "for my $i (0 .. $t->last_record) {\n"
    "  my ($del, @r) = $t->get_record($i);\n"
    "  my @out;\n"
    "  for my $j (0 .. $#r) {\n"
    "    my ($v, $ty) = ($r[$j], $types[$j]);\n"
    "    if (!defined $v) { push @out, '-'; next; }\n"
    "    if ($ty eq 'L') { $v = $v ? 'T' : 'F'; }\n"
    "    elsif ($ty eq 'D') {\n"
    "      $v = sprintf('%08d', $v) if $v =~ /^\\d+$/;\n"
    "      $v = \"$1-$2-$3\" if $v =~ /^(\\d{4})(\\d\\d)(\\d\\d)$/;\n"
    "    }\n"
    "    elsif ($ty eq 'F') { $v .= '.0' unless $v =~ /[.e]/; }\n"
    "    elsif ($ty =~ /[GB0]/) { $v = length($v) ? 'x' . unpack('H*', $v) : ''; }\n"
    "    $v =~ s/ +$//;\n"
    "    $v =~ s/\\r/\\\\r/g; $v =~ s/\\n/\\\\n/g;\n"
    "    push @out, length($v) ? $v : '-';\n"
    "  }\n"
    "  push @{$del ? \\@gone : \\@live}, ($del ? '*' : '') . join('|', @out) . \"\\n\";\n"
    "}\n"
    "print @live, @gone;\n";

// Each test gets its own directory, which holds the tables, memo files and scripts. Table names
// contain the level, so one test can go through several levels; script.py is overwritten by each
// run.
class LettersInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dbf_letters_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  // The exit status of a bare import is the answer. The interpreter is the same /usr/bin/python3
  // that Python() starts, so a module found here is also found there. The name stands inside shell
  // quotes and must not contain one.
  static bool HasModule(const char* module) {
    const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null";
    return system(cmd.c_str()) == 0;
  }

  // Runs the script and returns what it prints. stderr is joined to stdout, so a traceback appears
  // in the failure message. args goes to the shell unchanged: the caller quotes whatever contains
  // blanks, semicolons or parentheses.
  std::string Python(const std::string& script, const std::string& args) {
    const std::string path = dir_ + "/script.py";
    // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
    // and closed before the interpreter starts.
    std::ofstream(path) << kFormat << script;
    FILE* p = popen(("/usr/bin/python3 " + path + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // A failing script is reported here, but its output is still returned, so the comparison that
    // follows shows how far it came.
    EXPECT_EQ(pclose(p), 0) << out.substr(0, 2000);
    return out;
  }

  // Creates the table of `letters` at `level` and writes the samples through
  // the table component, as text.
  std::string WriteOurs(int level, const std::vector<Letter>& letters) {
    const std::string path = dir_ + "/ours" + std::to_string(level) + ".dbf";
    {
      DbfFieldDefs defs(VersionFromLevel(level));
      for (const Letter& l : letters) {
        DbfFieldDef& f = defs.Add();
        f.SetFieldName(FieldName(l.letter));
        f.SetNativeType(l.letter);
        f.SetSize(l.length);
        f.SetPrecision(l.decimals);
      }
      // The creating object ends with this block, before DbfTable opens the same path below. The
      // field definitions and the file take the same version from the level.
      DbfFile file;
      file.SetFileName(path);
      file.SetMode(pfExclusiveCreate);
      file.SetDbfVersion(VersionFromLevel(level));
      file.Open();
      file.FinishCreate(defs, DefaultMemoBlockSize(VersionFromLevel(level)));
    }
    DbfTable t;
    t.SetTableName(path);
    t.Open();
    for (int row = 0; row < kRows; ++row) {
      t.Append();
      for (const Letter& l : letters) {
        const std::string v = SampleOf(level, l.letter, row);
        // An empty sample is not assigned at all. The field keeps what Append put there, so the
        // column tests how the engine stores a field that was never set.
        if (!v.empty()) t.FieldByName(FieldName(l.letter)).SetAsString(v);
      }
      t.Post();
      // The record is posted first and then marked. It stays in the file with its values, which
      // the readers must still return behind a "*".
      if (row == kDeletedRow) t.Delete();
    }
    t.Close();
    return path;
  }

  // The table as the engine reads it, in the shared text form: live records,
  // then deleted ones marked "*".
  static std::string ReadOurs(const std::string& path) {
    // This reads through DbfFile and not DbfTable, so records come by physical number, deleted
    // ones included, and fields are decoded straight from the record buffer.
    DbfFile f;
    f.SetFileName(path);
    f.SetMode(pfReadOnly);
    f.Open();
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    std::string live, gone;
    // Record numbers start at 1. Byte 0 of the buffer is the deletion flag, '*' for a deleted
    // record.
    for (int64_t n = 1; n <= f.RecordCount(); ++n) {
      f.ReadRecord(n, record.data());
      std::string line = record[0] == '*' ? "*" : "";
      bool first = true;
      for (const DbfFieldDef& field : f.FieldDefs()) {
        // System fields have no entry in the letters list; printing them would shift the cells
        // after them against letters[j].
        if (field.IsSystemField()) continue;
        if (!first) line += "|";
        first = false;
        line += Text(f, field, record.data());
      }
      (record[0] == '*' ? gone : live) += line + "\n";
    }
    // With six records and the fourth deleted the lines are records 1, 2, 3, 5, 6 and then "*"
    // with record 4, the order in which the reader scripts print them.
    return live + gone;
  }

  // Produces one cell by the rules of f in kFormat: "-" for no value, hex for bytes, text without
  // trailing blanks. A change to either function needs the same change in the other.
  static std::string Text(DbfFile& f, const DbfFieldDef& field, const uint8_t* record) {
    FieldValue v;
    const db::FieldType type = field.FieldType();
    if (field.IsBlob()) {
      // A memo takes two steps: the record holds a block number, read as an integer, and ReadMemo
      // then fetches the contents. Without a block number data stays empty and the cell becomes
      // "-", just like an empty memo.
      std::string data;
      if (f.GetFieldData(field, db::ftInteger, record, &v))
        f.Memo()->ReadMemo(std::get<int64_t>(v), &data);
      // Blobs other than text memos go out in hex before the trimming below, because a trailing 20
      // byte belongs to their data.
      if (type != db::ftMemo) return data.empty() ? "-" : Hex(data);
      const size_t end = data.find_last_not_of(' ');
      return end == std::string::npos ? "-" : data.substr(0, end + 1);
    }
    if (!f.GetFieldData(field, type, record, &v)) return "-";
    if (const auto* s = std::get_if<std::string>(&v)) {
      // Byte fields are not trimmed either: the sample "0000" must come out as "x30303030", all
      // four bytes.
      if (type == db::ftBytes || type == db::ftVarBytes) return s->empty() ? "-" : Hex(*s);
      const size_t end = s->find_last_not_of(' ');
      return end == std::string::npos ? "-" : s->substr(0, end + 1);
    }
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "T" : "F";
    if (std::holds_alternative<int64_t>(v)) return FieldValueToText(v, type);
    // Strings, bools and integers have returned by now, so the value must be a double; std::get
    // throws if it is anything else. Dates and timestamps arrive as doubles too and need their
    // type to be printed as a calendar date.
    const double d = std::get<double>(v);
    if (type == db::ftDate) return FieldValueToText(v, db::ftDate);
    if (type == db::ftDateTime) return FieldValueToText(v, db::ftDateTime);
    return PythonFloat(d);
  }

  std::string dir_;
};

// Splits lines at newlines and cells at bars. "a|b\n*c|d\n" gives {"a","b"} and {"*c","d"}: the
// final newline adds no row, and the deletion mark stays in the first cell, so it is compared
// along with the first column. An empty line gives a row with one empty cell.
std::vector<std::vector<std::string>> Split(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  while (start < text.size()) {
    // On a last line without a newline end is npos, and the count passed to substr then takes the
    // rest of the text; the loop stops after storing that row.
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    std::vector<std::string> cells;
    size_t from = 0;
    for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', from)) {
      cells.push_back(line.substr(from, bar - from));
      from = bar + 1;
    }
    cells.push_back(line.substr(from));
    rows.push_back(cells);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

// Columns where a reader is wrong, with the reason; the test checks that they
// still differ so that a stale note shows.
struct Disagreement {
  // The name given to CompareColumns. "dbf-written" stands for the opposite direction: a table
  // written by python3-dbf and read by the engine.
  const char* reader;
  int level;  // 0: every level
  char letter;
  // For the maintainer; Known does not look at it.
  const char* why;
};
// An entry turns the check of a whole column around, from must be equal to must differ. It covers
// all six records of that column, so errors in its other rows go unnoticed while the entry stands;
// keep entries as narrow in level and letter as possible.
const Disagreement kDisagreements[] = {
    {"dbfread", 3, 'I',
     "reads I as little-endian; dBASE variants store it big-endian with the sign bit flipped"},
    {"dbfread", 4, 'I', "as at level 3"},
    {"dbfread", 0, 'O',
     "reads O as a plain little-endian double; the field holds it big-endian with the sign "
     "bit set for positive values and every bit inverted for negative ones"},
    {"dbfread", 0, '@',
     "reads @ as two 32-bit day and millisecond numbers; the field holds a big-endian double "
     "counting milliseconds from 0001-01-01"},
    {"dbfread", 3, 'T', "reads T in its 8-byte FoxPro form; dBASE T is 14 digits YYYYMMDDhhmmss"},
    {"dbfread", 4, 'T', "as at level 3"},
    {"dbfread", 4, 'G',
     "counts the 8-byte block header of a dBASE IV memo as data: binary memos come back 8 "
     "bytes too long (text memos only hide it behind trailing blanks)"},
    {"dbfread", 4, 'B', "as G"},
    {"dbf", 25, 'G', "decodes G and P memos as text of the table's code page"},
    {"dbf", 25, 'P', "as G"},
    {"dbf", 30, 'G', "as at level 25"},
    {"dbf", 30, 'P', "as at level 25"},
    {"dbfread", 30, 'V',
     "reads V as fixed-length text: the length byte a shorter value ends with stays in it"},
    {"dbfread", 30, 'Q', "as V"},
    {"XBase", 3, 'I', "as dbfread"},
    {"XBase", 4, 'I', "as dbfread"},
    {"XBase", 3, 'O', "does not read O fields"},
    {"XBase", 4, 'O', "does not read O fields"},
    {"XBase", 3, '@', "does not read @ fields"},
    {"XBase", 4, '@', "does not read @ fields"},
    {"XBase", 3, 'T', "reads T in its 8-byte form, as dbfread"},
    {"XBase", 4, 'T', "reads T in its 8-byte form, as dbfread"},
    {"XBase", 3, '0', "gives nothing for 0 fields"},
    {"XBase", 4, '0', "gives nothing for 0 fields"},
    {"XBase", 3, 'M',
     "misses a dBASE III terminator whose two 1A bytes straddle a block boundary (a memo of "
     "511 bytes) and reads on into the next memo"},
    {"dbf-written", 0, 'C', "python3-dbf drops the leading blanks of C values it writes"},
    {"dbf-written", 0, 'L',
     "python3-dbf writes \"?\" for no value; any letter but T/t reads as false"},
};

bool Known(const std::string& reader, int level, char letter) {
  for (const Disagreement& d : kDisagreements)
    if (reader == d.reader && (d.level == 0 || d.level == level) && d.letter == letter) return true;
  return false;
}

// Both texts must have their columns in the order of letters and their records in the same order.
// Comparing by column and not by line gives one result per letter, so a single wrong letter does
// not hide the others.
void CompareColumns(const std::string& reader, int level, const std::vector<Letter>& letters,
                    const std::string& ours, const std::string& theirs) {
  const auto a = Split(ours), b = Split(theirs);
  // Without equal row counts the cells cannot be paired. The assertion leaves this function but
  // not the test, so the caller goes on to its next level.
  ASSERT_EQ(a.size(), b.size()) << reader << "\n" << theirs.substr(0, 3000);
  for (size_t j = 0; j < letters.size(); ++j) {
    std::string col_a, col_b;
    for (size_t r = 0; r < a.size(); ++r) {
      // A line with too few cells gives "?" for the missing ones, which turns a truncated line
      // into a difference in that column and keeps the index in range.
      col_a += (j < a[r].size() ? a[r][j] : "?") + "\n";
      col_b += (j < b[r].size() ? b[r][j] : "?") + "\n";
    }
    const char letter = letters[j].letter;
    // A listed column passes if one of its rows differs. The other branch compares inside
    // EXPECT_TRUE and prints at most 600 bytes a side, since a memo column holds a value of 70000
    // bytes.
    if (Known(reader, level, letter))
      EXPECT_NE(col_a, col_b) << reader << " level " << level << " letter " << letter
                              << ": the noted disagreement is gone";
    else
      EXPECT_TRUE(col_a == col_b) << reader << " level " << level << " letter " << letter
                                  << "\nours:\n"
                                  << col_a.substr(0, 600) << "theirs:\n"
                                  << col_b.substr(0, 600);
  }
}

TEST_F(LettersInteropTest, EveryLetterWeWriteReadsTheSameInDbfread) {
  if (!HasModule("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  for (int level : {3, 4, 25, 30}) {
    SCOPED_TRACE(level);
    const std::vector<Letter> letters = LettersOf(level);
    const std::string path = WriteOurs(level, letters);
    CompareColumns("dbfread", level, letters, ReadOurs(path), Python(kReadWithDbfread, path));
  }
}

TEST_F(LettersInteropTest, EveryDbaseLetterWeWriteReadsTheSameInXBase) {
  if (system("perl -MXBase -e 1 2>/dev/null") != 0) GTEST_SKIP() << "Perl XBase is not installed";
  // Level 25 and 30 tables are left to the Python readers. The entries for "XBase" in
  // kDisagreements therefore name levels 3 and 4.
  for (int level : {3, 4}) {
    SCOPED_TRACE(level);
    const std::vector<Letter> letters = LettersOf(level);
    const std::string path = WriteOurs(level, letters);
    // Python() cannot run this one: it would put kFormat, which is Python, in front of the Perl
    // text. The cell format is rebuilt inside kReadWithXBase and must follow kFormat.
    const std::string script = dir_ + "/read.pl";
    std::ofstream(script) << kReadWithXBase;
    FILE* p = popen(("perl " + script + " " + path + " 2>&1").c_str(), "r");
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out.substr(0, 2000);
    CompareColumns("XBase", level, letters, ReadOurs(path), out);
  }
}

// The letters python3-dbf knows at each level it writes (it refuses level-4
// tables with memos).
std::vector<Letter> DbfLetters(int level) {
  // The string is a filter and does not set the order, which stays that of LettersOf: at level 30
  // the columns are C N F L D M G I T Y P B. Levels other than 3 and 25 get the last list.
  const std::string known = level == 3 ? "CNFLDM" : level == 25 ? "CNFLDMGP" : "CNFLDMGPBIYT";
  std::vector<Letter> out;
  for (const Letter& l : LettersOf(level))
    if (known.find(l.letter) != std::string::npos) out.push_back(l);
  return out;
}

// Builds python3-dbf's layout text, for example "F_C C(20); F_N N(10,0); F_F F(10,2); F_L L". The
// remaining letters are written without a size.
std::string DbfFieldList(const std::vector<Letter>& letters) {
  std::string fields;
  for (const Letter& l : letters) {
    if (!fields.empty()) fields += "; ";
    fields += FieldName(l.letter) + " " + l.letter;
    if (l.letter == 'C') fields += "(" + std::to_string(l.length) + ")";
    if (l.letter == 'N' || l.letter == 'F')
      fields += "(" + std::to_string(l.length) + "," + std::to_string(l.decimals) + ")";
  }
  return fields;
}

TEST_F(LettersInteropTest, PythonDbfReadsAndWritesTheLettersItKnows) {
  if (!HasModule("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  const std::pair<int, const char*> levels[] = {{3, "db3"}, {25, "fp"}, {30, "vfp"}};
  // The second member is python3-dbf's dbf_type for the level. The engine's reading of its own
  // table is the reference in both directions: python3-dbf must read that table the same, and the
  // engine must read python3-dbf's table the same.
  for (auto [level, kind] : levels) {
    SCOPED_TRACE(level);
    const std::vector<Letter> letters = DbfLetters(level);
    const std::string ours = WriteOurs(level, letters);
    const std::string read_ours = ReadOurs(ours);
    CompareColumns("dbf", level, letters, read_ours, Python(kReadWithDbf, ours));

    // The same values written by python3-dbf read the same by the engine.
    const std::string rows = dir_ + "/rows.txt";
    {
      // Opened in binary mode, so lines end in a plain newline, which is what the script splits
      // on.
      std::ofstream out(rows, std::ios::binary);
      for (int row = 0; row < kRows; ++row) {
        std::string line;
        for (const Letter& l : letters) {
          std::string v = SampleOf(level, l.letter, row);
          // The binary samples contain CR and LF, which would break the line format, so they
          // travel as hex. The script drops the leading x with s[1:]; empty values stay empty and
          // become None.
          if ((l.letter == 'G' || l.letter == 'P') && !v.empty()) v = Hex(v);
          // The first column is recognized by its address, which works because l is a reference
          // into letters; with a copy it would never match.
          line += (&l == &letters.front() ? "" : "\t") + v;
        }
        out << line << "\n";
      }
    }
    const std::string theirs = dir_ + "/theirs" + std::to_string(level) + ".dbf";
    std::string types;
    // One letter per column. The script zips this with the cells of a row to choose each
    // conversion, so it must follow the order of the layout text.
    for (const Letter& l : letters) types += l.letter;
    Python(kWriteWithDbf,
           theirs + " " + kind + " '" + DbfFieldList(letters) + "' " + rows + " " + types);
    CompareColumns("dbf-written", level, letters, read_ours, ReadOurs(theirs));
  }
}

// python3-dbf writes dBASE III tables with a language byte (version byte 0x83,
// byte 29 set), which makes them level 4: their memo file stays in the dBASE
// III form when we edit them, and both readers still read them.
TEST_F(LettersInteropTest, ADbase3TableWithALanguageByteKeepsItsMemoFormWhenEdited) {
  if (!HasModule("dbf") || !HasModule("dbfread")) GTEST_SKIP() << "an oracle is missing";
  const std::string path = dir_ + "/p3.dbf";
  const std::string rows = dir_ + "/rows.txt";
  // Three rows, fewer than the four needed for the script's n == 3 test, so no record is deleted
  // here.
  std::ofstream(rows, std::ios::binary) << "a\tpremier\nb\tsecond\nc\ttroisieme\n";
  std::string script = kWriteWithDbf;
  // The count 15 is the length of "codepage='utf8'". If that text changes in kWriteWithDbf, this
  // line must change too; when find does not meet it, replace throws.
  script.replace(script.find("codepage='utf8'"), 15, "codepage='cp1252'");
  Python(script, path + " db3 'NOM C(10); NOTE M' " + rows + " CM");
  {
    std::ifstream in(path, std::ios::binary);
    char head[30];
    in.read(head, 30);
    // These two assertions establish the precondition. Without this version byte and a language
    // byte the table would not be the mixed case tested below.
    ASSERT_EQ(uint8_t(head[0]), 0x83);
    ASSERT_NE(head[29], 0);
  }
  DbfTable t;
  t.SetTableName(path);
  t.Open();
  EXPECT_EQ(t.TableLevel(), 4);
  t.First();
  t.Edit();
  // 700 characters need more than one 512-byte block and replace a memo of 7. The text ends in a
  // blank, which matters for the expected value at the end.
  t.FieldByName("NOTE").SetAsString(Pattern(700, "long "));
  t.Post();
  t.Next();
  t.Edit();
  // Emptying an existing memo is a case of its own: the reference in the record has to be cleared,
  // which is checked in the raw bytes below.
  t.FieldByName("NOTE").SetAsString("");
  t.Post();
  t.Append();
  t.FieldByName("NOM").SetAsString("d");
  // After a rewritten and an emptied memo, this adds a new one at the end of the same file.
  t.FieldByName("NOTE").SetAsString("quatre");
  t.Post();
  t.Close();

  std::ifstream in(dir_ + "/p3.dbt", std::ios::binary);
  const std::string memo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A dBASE IV memo block starts with these four bytes. The memo texts here are plain ASCII and
  // cannot contain them by chance.
  EXPECT_EQ(memo.find("\xFF\xFF\x08\x00"), std::string::npos) << "a dBASE IV block header";
  std::ifstream table(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(table)),
                          std::istreambuf_iterator<char>());
  // The header is 32 bytes, two field descriptors of 32 and a terminator: 97. A record is the
  // deletion flag, NOM and the memo reference: 21. NOTE in the second record therefore starts at
  // 97 + 21 + 11 = 129.
  const size_t header = 32 + 2 * 32 + 1, record = 1 + 10 + 10;
  EXPECT_EQ(bytes.substr(header + record + 11, 10), std::string(10, ' ')) << "an empty memo";

  // 699 characters and not 700, because f in kFormat strips the trailing blank. The emptied memo
  // reads as "-", and the third record, never edited, must keep its text.
  const std::string want =
      "a|" + Pattern(700, "long ").substr(0, 699) + "\nb|-\nc|troisieme\nd|quatre\n";
  EXPECT_EQ(Python(kReadWithDbfread, path), want);
  EXPECT_EQ(Python(kReadWithDbf, path), want);
}

}  // namespace
}  // namespace dbf
