// Tables written by the engine are read back by independent readers
// (python3-dbfread, python3-dbf) with the same values, and tables written by
// python3-dbf are read by the engine with the values it wrote.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dbf/io/dbf_common.h"
#include "dbf/table/dbf_dbffile.h"
#include "dbf/table/dbf_memo.h"

namespace dbf {
namespace {

// The expected values of one record, members in column order. An empty optional stands for a field
// with no value, while blank text is the empty string. kWriteWithDbf spells out the same rows in
// Python, so a change to either has to be made in both.
struct Row {
  std::string name;
  std::optional<int64_t> count;
  std::optional<double> price;
  std::optional<bool> ok;
  std::optional<std::array<int, 3>> day;
  std::string memo;
};

// The second row leaves every field blank, and the third has negative numbers and a 600-character
// memo. Both prices, 3.5 and -0.25, are exact in binary, so no rounding can make two readers print
// them differently.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"Tarte aux pommes", 42, 3.5, true, std::array<int, 3>{2024, 2, 29}, "Éplucher les pommes."},
      {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"Crème brûlée", -7, -0.25, false, std::array<int, 3>{1999, 12, 31}, std::string(600, 'x')},
  };
  return rows;
}

// One line per record, fields joined by "|"; "-" for no value or empty text.
std::string Expected(bool with_memo, bool unknown_logical_is_false = false) {
  std::string out;
  for (const Row& r : Rows()) {
    auto text = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    out += text(r.name) + "|";
    out += (r.count ? std::to_string(*r.count) : "-") + "|";
    // The engine's own number text is used here, so it has to agree with Python's repr, which
    // kFormatter applies to floats.
    out += (r.price ? FieldValueToText(*r.price, db::ftFloat) : "-") + "|";
    // A missing logical becomes "F" only on request. Otherwise it is "-", like the other blank
    // fields.
    out += r.ok ? (*r.ok ? "T" : "F") : unknown_logical_is_false ? "F" : "-";
    out += "|";
    // Same shape as Python's isoformat(), for example 2024-02-29.
    out += r.day ? Format("%04d-%02d-%02d", (*r.day)[0], (*r.day)[1], (*r.day)[2]) : "-";
    if (with_memo) out += "|" + text(r.memo);
    out += "\n";
  }
  return out;
}

// Python() puts this in front of each script, which is why the scripts use sys and f() without
// defining them. Logicals need their own test because str(True) would give "True", and rstrip()
// drops the padding of fixed-width text.
const char kFormatter[] =
    "import sys\n"
    "def f(v):\n"
    "    if v is None: return '-'\n"
    "    if isinstance(v, bool): return 'T' if v else 'F'\n"
    "    if isinstance(v, float): return repr(v)\n"
    "    if hasattr(v, 'isoformat'): return v.isoformat()\n"
    "    s = str(v).rstrip()\n"
    "    return s if s else '-'\n";

// The encoding is passed explicitly, so decoding the names does not depend on the language byte in
// the table header.
const char kReadWithDbfread[] =
    "import dbfread\n"
    "for r in dbfread.DBF(sys.argv[1], encoding='utf-8'):\n"
    "    print('|'.join(f(v) for v in r.values()))\n";

const char kReadWithDbf[] =
    "import dbf\n"
    "t = dbf.Table(sys.argv[1], codepage='utf8')\n"
    "t.open()\n"
    "for r in t:\n"
    "    print('|'.join(f(r[i]) for i in range(len(t.field_names))))\n"
    "t.close()\n";

// argv[2] is the dbf type, argv[3] "memo" to add the memo field.
const char kWriteWithDbf[] =
    "import dbf\n"
    "layout = 'name C(20); count N(10,0); price N(10,2); ok L; day D'\n"
    "memo = sys.argv[3] == 'memo'\n"
    "if memo: layout += '; notes M'\n"
    "t = dbf.Table(sys.argv[1], layout, dbf_type=sys.argv[2], codepage='utf8')\n"
    "t.open(dbf.READ_WRITE)\n"
    "rows = [('Tarte aux pommes', 42, 3.5, True, dbf.Date(2024, 2, 29), 'Éplucher les pommes.'),\n"
    "        ('', None, None, None, None, ''),\n"
    "        ('Crème brûlée', -7, -0.25, False, dbf.Date(1999, 12, 31), 'x' * 600)]\n"
    "for r in rows: t.append(r if memo else r[:5])\n"
    "t.close()\n";

// Gives each test a fresh directory that holds its tables and the generated script, and removes it
// afterwards.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dbf_interop_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  // Tries the import in a child process and looks only at its exit status. It starts the same
  // interpreter path as Python(), so the answer holds for the scripts run later.
  bool HasModule(const char* module) {
    const std::string cmd = std::string("/usr/bin/python3 -c 'import ") + module + "' 2>/dev/null";
    return system(cmd.c_str()) == 0;
  }

  // Runs a Python script with arguments; returns its output, or fails.
  std::string Python(const std::string& script, const std::string& args) {
    const std::string path = dir_ + "/script.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before the interpreter opens it.
    std::ofstream(path) << kFormatter << script;
    // Standard error is merged into the output so that a traceback shows up in the failure message
    // below.
    FILE* p = popen(("/usr/bin/python3 " + path + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << out;
    return out;
  }

  // Creates a table at the given path and appends Rows() to it. Open() comes first, then
  // FinishCreate() with the field layout; the record length and field definitions are taken from
  // the file only after that.
  void WriteSample(const std::string& path, XBaseVersion v, bool with_memo) {
    DbfFieldDefs defs(v);
    defs.Add("name", db::ftString, 20);
    defs.Add("count", db::ftLargeint, 10);
    defs.Add("price", db::ftFloat, 10, 2);
    defs.Add("ok", db::ftBoolean);
    defs.Add("day", db::ftDate);
    if (with_memo) defs.Add("notes", db::ftMemo);
    DbfFile f;
    f.SetFileName(path);
    f.SetMode(pfExclusiveCreate);
    f.SetDbfVersion(v);
    f.Open();
    f.FinishCreate(defs, DefaultMemoBlockSize(v));
    const DbfFieldDefs& fields = f.FieldDefs();
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    for (const Row& r : Rows()) {
      // One buffer serves all rows, so it is reset before each of them.
      f.InitRecord(record.data());
      // Hands SetFieldData a null pointer when there is no value.
      auto put = [&](int i, db::FieldType t, std::optional<FieldValue> value) {
        f.SetFieldData(fields[i], t, value ? &*value : nullptr, record.data());
      };
      put(0, db::ftString, r.name);
      put(1, db::ftLargeint, r.count ? std::optional<FieldValue>(*r.count) : std::nullopt);
      put(2, db::ftFloat, r.price ? std::optional<FieldValue>(*r.price) : std::nullopt);
      put(3, db::ftBoolean, r.ok ? std::optional<FieldValue>(*r.ok) : std::nullopt);
      std::optional<FieldValue> day;
      double d;
      if (r.day && TryEncodeDate((*r.day)[0], (*r.day)[1], (*r.day)[2], &d)) day = d;
      put(4, db::ftDate, day);
      if (with_memo) {
        // The memo text goes to the memo file first, because the record stores only the block
        // number that WriteMemo puts in this variable. If it is still 0 afterwards, the field is
        // written without a value.
        int64_t block = 0;
        f.Memo()->WriteMemo(&block, r.memo);
        put(5, db::ftInteger, block ? std::optional<FieldValue>(block) : std::nullopt);
      }
      f.AppendRecord(record.data());
    }
    f.Close();
  }

  // The table as the engine reads it, in the format of Expected().
  std::string ReadWithEngine(const std::string& path) {
    DbfFile f;
    f.SetFileName(path);
    f.SetMode(pfReadOnly);
    f.Open();
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    std::string out;
    for (int64_t n = 1; n <= f.RecordCount(); ++n) {
      // Record numbers start at 1, and a full read returns the record length.
      EXPECT_EQ(f.ReadRecord(n, record.data()), f.RecordLength());
      std::string line;
      for (const DbfFieldDef& field : f.FieldDefs()) {
        // System fields are not among the columns of Expected(), so they would shift the
        // comparison.
        if (field.IsSystemField()) continue;
        // Testing for an empty line is enough to place separators, since each column adds at least
        // "-".
        if (!line.empty()) line += "|";
        FieldValue v;
        std::string text;
        if (field.IsBlob()) {
          // Read as an integer, a memo field yields its block number, which ReadMemo then turns
          // into text. If there is no value, the text stays empty and prints as "-".
          if (f.GetFieldData(field, db::ftInteger, record.data(), &v))
            f.Memo()->ReadMemo(std::get<int64_t>(v), &text);
        } else if (f.GetFieldData(field, field.FieldType(), record.data(), &v)) {
          if (field.FieldType() == db::ftBoolean)
            text = std::get<bool>(v) ? "T" : "F";
          else
            text = FieldValueToText(v, field.FieldType());
        }
        line += text.empty() ? "-" : text;
      }
      out += line + "\n";
    }
    return out;
  }

  std::string dir_;
};

TEST_F(InteropTest, DbfreadReadsOurTables) {
  if (!HasModule("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  for (int level : {3, 4, 25, 30}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::string path = dir_ + "/t" + std::to_string(level) + ".dbf";
    WriteSample(path, VersionFromLevel(level), true);
    EXPECT_EQ(Python(kReadWithDbfread, path), Expected(true));
  }
}

TEST_F(InteropTest, PythonDbfReadsOurTables) {
  if (!HasModule("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  // python3-dbf refuses dBASE IV tables with memos (version byte 0x8B).
  const std::pair<int, bool> cases[] = {{3, true}, {4, false}, {25, true}, {30, true}};
  for (auto [level, memo] : cases) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::string path = dir_ + "/t" + std::to_string(level) + ".dbf";
    WriteSample(path, VersionFromLevel(level), memo);
    EXPECT_EQ(Python(kReadWithDbf, path), Expected(memo));
  }
}

TEST_F(InteropTest, WeReadPythonDbfTables) {
  if (!HasModule("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  // "db3" occurs twice, so the files are named by a running number instead of by type.
  const std::pair<const char*, bool> cases[] = {
      {"db3", true}, {"db3", false}, {"fp", true}, {"vfp", true}};
  int n = 0;
  for (auto [type, memo] : cases) {
    SCOPED_TRACE(type);
    const std::string path = dir_ + "/p" + std::to_string(n++) + ".dbf";
    Python(kWriteWithDbf, path + " " + type + (memo ? " memo" : " plain"));
    // python3-dbf writes "?" for an unknown logical; such a field holds a
    // value, false.
    EXPECT_EQ(ReadWithEngine(path), Expected(memo, true));
  }
}

}  // namespace
}  // namespace dbf
