// Tables written through DbfTable read back identically by independent readers
// (python3-dbfread and python3-dbf), and tables they write read identically
// here. Values travel as one line per record, fields separated by "|": text
// and memos as hex of their bytes, numbers in decimal, logicals T/F, dates
// YYYY-MM-DD, no value as NULL.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>

#include "dbf/dbf.h"
#include "dbf/io/dbf_common.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

const char* kPython = "/usr/bin/python3";

// Shared by the reading scripts: canonical text of a value.
const char* kCanon = R"PY(
import sys, datetime
def canon(v, numeric_places=None):
    if v is None: return 'NULL'
    if isinstance(v, bool): return 'T' if v else 'F'
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return '%.2f' % v
    if isinstance(v, (datetime.date,)): return v.isoformat()
    if isinstance(v, bytes): return v.hex()
    import decimal
    if isinstance(v, decimal.Decimal): return '%.2f' % v
    return v.encode('utf-8').hex()
)PY";

// dbfread takes the length word of a dBASE IV memo block as the data length,
// while it counts the 8-byte block header too: it returns 8 bytes more than
// the memo holds. With "trim8" those are dropped (they are filler here).
const char* kReadDbfread = R"PY(
import dbfread
t = dbfread.DBF(sys.argv[1], encoding='utf-8', char_decode_errors='strict')
memo = [f.name for f in t.fields if f.type == 'M']
for r in t:
    if sys.argv[2] == 'trim8':
        for m in memo:
            if r[m]: r[m] = r[m][:-8]
    print('|'.join(canon(r[f]) for f in t.field_names))
)PY";

// python3-dbf fails on a memo field holding block number 0 as ten zeros (it
// copes with blanks only); such a field has no memo and is shown as NULL.
const char* kReadDbf = R"PY(
import dbf
t = dbf.Table(sys.argv[1], codepage='cp1252')
t.open(dbf.READ_ONLY)
for r in t:
    if dbf.is_deleted(r): continue
    vals = []
    for i in range(len(t.field_names)):
        try:
            v = r[i]
        except TypeError:
            v = None
        if isinstance(v, str): v = v.rstrip(' ').encode('cp1252').decode('utf-8') or None
        vals.append(canon(v))
    print('|'.join(vals))
t.close()
)PY";

// Writes a table of `kind` ('db3', 'fp', 'vfp') with the fields and rows of
// ExpectedRows().
const char* kWriteDbf = R"PY(
import dbf, datetime
t = dbf.Table(sys.argv[1], 'name C(20); qty N(9,0); price N(10,2); flag L; day D; note M',
              dbf_type=sys.argv[2], codepage='cp1252')
t.open(dbf.READ_WRITE)
def txt(s): return s.encode('utf-8').decode('cp1252')
t.append((txt('Tarte fine'), 12, 3.5, True, datetime.date(2024, 2, 29), txt('short memo')))
t.append((txt('Crème'), -7, -0.25, False, datetime.date(1999, 12, 31), txt('x' * 700)))
t.append((txt('vide'), 0, 0.0, None, None, ''))
t.close()
)PY";

std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      int* status) {
  std::string path = fs::temp_directory_path() / ("interop_" + std::to_string(::getpid()) + ".py");
  {
    FILE* f = ::fopen(path.c_str(), "w");
    ::fputs(kCanon, f);
    ::fputs(script.c_str(), f);
    ::fclose(f);
  }
  std::string cmd = std::string(kPython) + " " + path;
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  fs::remove(path);
  return out;
}

struct Row {
  std::string name, qty, price, flag, day, note;
};

const std::vector<Row>& ExpectedRows() {
  static const std::vector<Row> rows = {
      {"Tarte fine", "12", "3.50", "T", "2024-02-29", "short memo"},
      {"Crème", "-7", "-0.25", "F", "1999-12-31", std::string(700, 'x')},
      {"vide", "0", "0.00", "", "", ""},
  };
  return rows;
}

class InteropTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbfinteropXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Our canonical line for a record of the table, as the scripts print it.
  static std::string Line(DbfTable& t) {
    auto text = [&](const char* f) {
      db::Field& field = t.FieldByName(f);
      return Hex(field.AsString());
    };
    db::Field& flag = t.FieldByName("flag");
    db::Field& day = t.FieldByName("day");
    return text("name") + "|" + t.FieldByName("qty").AsString() + "|" +
           Format("%.2f", t.FieldByName("price").AsFloat()) + "|" +
           (flag.IsNull()      ? "NULL"
            : flag.AsBoolean() ? "T"
                               : "F") +
           "|" + (day.IsNull() ? "NULL" : day.AsString()) + "|" +
           (t.FieldByName("note").IsNull() ? "NULL" : text("note"));
  }

  std::string dir_;
};

std::string ExpectedLines() {
  std::string out;
  for (const Row& r : ExpectedRows()) {
    out += Hex(r.name) + "|" + r.qty + "|" + r.price + "|" + (r.flag.empty() ? "NULL" : r.flag) +
           "|" + (r.day.empty() ? "NULL" : r.day) + "|" + (r.note.empty() ? "NULL" : Hex(r.note)) +
           "\n";
  }
  return out;
}

TEST_P(InteropTest, OursReadByTheirs) {
  const int level = GetParam();
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("ours.dbf");
  t.SetTableLevel(level);
  t.FieldDefs().Add("name", db::ftString, 20);
  t.FieldDefs().Add("qty", db::ftInteger, 9);
  t.FieldDefs().Add("price", db::ftFloat, 10).precision = 2;
  t.FieldDefs().Add("flag", db::ftBoolean);
  t.FieldDefs().Add("day", db::ftDate);
  t.FieldDefs().Add("note", db::ftMemo);
  t.CreateTable();
  t.Open();
  for (const Row& r : ExpectedRows()) {
    t.Append();
    t.FieldByName("name").SetAsString(r.name);
    t.FieldByName("qty").SetAsString(r.qty);
    t.FieldByName("price").SetAsString(r.price);
    t.FieldByName("flag").SetAsString(r.flag);
    t.FieldByName("day").SetAsString(r.day);
    t.FieldByName("note").SetAsString(r.note);
    t.Post();
  }
  // A deleted record and a rewritten memo must not disturb the readers.
  t.Append();
  t.FieldByName("name").SetAsString("gone");
  t.FieldByName("note").SetAsString("gone memo");
  t.Post();
  t.Delete();
  t.First();
  t.Edit();
  t.FieldByName("note").SetAsString("first draft, much longer than the final text");
  t.Post();
  t.Edit();
  t.FieldByName("note").SetAsString("short memo");
  t.Post();
  t.Close();

  int status = 0;
  std::string got =
      RunPython(kReadDbfread, {dir_ + "ours.dbf", level == 4 ? "trim8" : "-"}, &status);
  ASSERT_EQ(status, 0) << got;
  EXPECT_EQ(got, ExpectedLines()) << "dbfread";

  if (level != 4) {  // python3-dbf reads no dBASE IV tables with memos
    got = RunPython(kReadDbf, {dir_ + "ours.dbf"}, &status);
    ASSERT_EQ(status, 0) << got;
    EXPECT_EQ(got, ExpectedLines()) << "python3-dbf";
  }

  t.Open();
  std::string ours;
  for (t.First(); !t.Eof(); t.Next()) ours += Line(t) + "\n";
  EXPECT_EQ(ours, ExpectedLines());
}

TEST_P(InteropTest, TheirsReadByOurs) {
  const int level = GetParam();
  const char* kind = level == 3 ? "db3" : level == 25 ? "fp" : level == 30 ? "vfp" : nullptr;
  if (!kind) GTEST_SKIP() << "python3-dbf writes no level " << level << " tables";
  int status = 0;
  std::string out = RunPython(kWriteDbf, {dir_ + "theirs.dbf", kind}, &status);
  ASSERT_EQ(status, 0) << out;
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("theirs.dbf");
  t.Open();
  // Its dBASE III tables carry a language byte, which makes them level 4 here.
  EXPECT_EQ(t.TableLevel(), level == 3 ? 4 : level);
  std::string ours;
  for (t.First(); !t.Eof(); t.Next()) ours += Line(t) + "\n";
  // It stores an unknown logical as "?", which is a value (false) here.
  std::string expected = ExpectedLines();
  expected.replace(expected.find("|NULL|NULL|NULL"), 5, "|F");
  EXPECT_EQ(ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Levels, InteropTest, ::testing::Values(3, 4, 25, 30));

}  // namespace
}  // namespace dbf
