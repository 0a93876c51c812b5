// Ordered navigation: the production index opened with its table, index
// selection, walking tags, key ranges, key searches and locates through an
// index, at the level of the table component.
#include "dbf/index/dbf_idxcur.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db/db_datasource.h"
#include "db/db_error.h"
#include "dbf/dbf.h"
#include "dbf/index/dbf_idxfile.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;
using Recs = std::vector<int>;

struct Row {
  std::string name;
  int num;
};

class IndexCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/idxcurXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // t.dbf: NAME C10, NUM N6, TITRE C20; left closed.
  void Create(DbfTable& t, const std::string& name = "t.dbf") {
    t.SetFilePath(dir_);
    t.SetTableName(name);
    t.FieldDefs().Clear();
    t.FieldDefs().Add("NAME", db::ftString, 10);
    t.FieldDefs().Add("NUM", db::ftInteger, 6);
    t.FieldDefs().Add("TITRE", db::ftString, 20);
    t.CreateTable();
  }

  // TITRE is NAME#NUM.
  static void Add(DbfTable& t, const std::string& name, int num) {
    t.Append();
    t.FieldByName("NAME").SetAsString(name);
    t.FieldByName("NUM").SetAsInteger(num);
    t.FieldByName("TITRE").SetAsString(name + "#" + std::to_string(num));
    t.Post();
  }

  // A table with rows, the tags NUM (numeric), NAME (descending) and TITRE
  // (distinct), opened exclusively.
  void Fill(DbfTable& t, const std::vector<Row>& rows) {
    Create(t);
    t.SetExclusive(true);
    t.Open();
    for (const Row& r : rows) Add(t, r.name, r.num);
    t.AddIndex("NUM", "NUM", {});
    t.AddIndex("NAME", "NAME", {db::ixDescending});
    t.AddIndex("TITRE", "TITRE", {db::ixPrimary, db::ixUnique});
  }

  static Recs Forward(DbfTable& t) {
    Recs out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.PhysicalRecNo());
    return out;
  }
  static Recs Backward(DbfTable& t) {
    Recs out;
    for (t.Last(); !t.Bof(); t.Prior()) out.push_back(t.PhysicalRecNo());
    return out;
  }
  static Recs Reversed(Recs r) {
    std::reverse(r.begin(), r.end());
    return r;
  }

  std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  uint8_t Byte28(const std::string& name = "t.dbf") { return uint8_t(Bytes(dir_ + name)[28]); }

  std::string dir_;
};

// Walking each kind of tag both ways; equal keys keep their insertion order,
// also in the descending tag.
TEST_F(IndexCursorTest, WalksTagsInKeyOrderBothWays) {
  DbfTable t;
  Fill(t, {{"B", 2}, {"A", 1}, {"C", 2}, {"A", 3}, {"B", 1}});
  struct Case {
    std::string index;
    Recs order;
  } cases[] = {
      {"NUM", {2, 5, 1, 3, 4}},
      {"NAME", {3, 1, 5, 2, 4}},
      {"", {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    t.SetIndexName(c.index);
    EXPECT_EQ(Forward(t), c.order);
    EXPECT_EQ(Backward(t), Reversed(c.order));
  }
}

// Many keys over a tree of several levels: the walk equals a stable sort of
// the records by key, both ways, and sequential numbers grow with it.
TEST_F(IndexCursorTest, WalksADeepTreeAndNumbersItsPositions) {
  std::mt19937 random(7);
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i) rows.push_back({"N" + std::to_string(i), int(random() % 500)});
  DbfTable t;
  Create(t);
  t.SetExclusive(true);
  t.Open();
  t.AddIndex("NUM", "NUM", {});
  for (const Row& r : rows) Add(t, r.name, r.num);
  Recs expected(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) expected[i] = int(i) + 1;
  std::stable_sort(expected.begin(), expected.end(),
                   [&](int a, int b) { return rows[size_t(a - 1)].num < rows[size_t(b - 1)].num; });
  t.SetIndexName("num");
  EXPECT_EQ(Forward(t), expected);
  EXPECT_EQ(Backward(t), Reversed(expected));

  const int count = t.RecordCount();
  EXPECT_GT(count, 1000);
  int last = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    const int seq = t.RecNo();
    EXPECT_GE(seq, std::max(last, 1));
    EXPECT_LE(seq, count);
    last = seq;
  }
  t.SetRecNo(1);
  EXPECT_EQ(t.PhysicalRecNo(), expected.front());
  t.SetRecNo(count);
  EXPECT_GT(t.RecNo(), count * 9 / 10);
  t.SetRecNo(count / 2);
  EXPECT_NEAR(t.RecNo(), count / 2, count / 10);
}

TEST_F(IndexCursorTest, IndexNameIgnoresCaseAndReadsBackAsSet) {
  DbfTable t;
  Fill(t, {{"B", 2}, {"A", 1}});
  t.SetIndexName("num");
  EXPECT_EQ(t.IndexName(), "num");
  ASSERT_NE(t.ActiveIndexCursor(), nullptr);
  EXPECT_EQ(t.IndexFieldNames(), "");  // no definition is named "num" exactly
  t.SetIndexName("NUM");
  EXPECT_EQ(t.IndexFieldNames(), "NUM");
  t.SetIndexFieldNames("  titre ");
  EXPECT_EQ(t.IndexName(), "TITRE");
  EXPECT_EQ(Forward(t), (Recs{2, 1}));
  t.SetIndexName("NOSUCH");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.ActiveIndexCursor(), nullptr);
  EXPECT_EQ(Forward(t), (Recs{1, 2}));
  // Chosen while closed, applied at open; the current record survives a switch.
  t.Close();
  t.SetIndexName("name");
  t.Open();
  EXPECT_EQ(Forward(t), (Recs{1, 2}));
  t.Last();
  t.SetIndexName("NUM");
  EXPECT_EQ(t.PhysicalRecNo(), 2);
}

// Definitions are read from the production index at open; a key expression
// in lower case with blanks around it finds its definition.
TEST_F(IndexCursorTest, OpeningReadsTheTagsIntoIndexDefs) {
  {
    DbfTable t;
    Fill(t, {{"B", 2}, {"A", 1}});
  }
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("t.dbf");
  t.Open();
  ASSERT_EQ(t.IndexDefs().Count(), 3);
  const db::IndexDef* name = t.IndexDefs().Find("NAME");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->fields, "NAME");
  EXPECT_TRUE(name->options.Has(db::ixDescending) && name->options.Has(db::ixExpression));
  EXPECT_TRUE(t.IndexDefs().Find("TITRE")->options.Has(db::ixPrimary));
  t.SetIndexFieldNames(" num ");
  EXPECT_EQ(t.IndexName(), "NUM");
  EXPECT_EQ(Forward(t), (Recs{2, 1}));
}

TEST_F(IndexCursorTest, KeyRanges) {
  DbfTable t;
  Fill(t, {{"A", 1}, {"B", 4}, {"C", 6}, {"D", 4}, {"E", 9}});
  t.SetIndexName("NUM");
  // A range that leaves the current record out moves to the nearest one in it.
  t.First();
  t.SetRange(db::Value(4), db::Value(6));
  EXPECT_EQ(t.PhysicalRecNo(), 2);
  t.CancelRange();
  t.Last();
  t.SetRange(db::Value(4), db::Value(6));
  EXPECT_EQ(t.PhysicalRecNo(), 3);
  // [5, 5] without a key 5: nothing.
  t.SetRange(db::Value(5), db::Value(5));
  t.First();
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(Forward(t), Recs{});
  t.SetRange(db::Value(4), db::Value(6));
  EXPECT_EQ(Forward(t), (Recs{2, 4, 3}));
  EXPECT_EQ(Backward(t), (Recs{3, 4, 2}));
  // Kept across inserts: a key inside shows, one outside does not.
  Add(t, "F", 5);
  Add(t, "G", 7);
  Add(t, "H", 0);
  EXPECT_EQ(Forward(t), (Recs{2, 4, 6, 3}));
  // Each tag keeps its own range.
  t.SetIndexName("NAME");
  EXPECT_EQ(Forward(t).size(), 8u);
  t.SetIndexName("NUM");
  EXPECT_EQ(Forward(t), (Recs{2, 4, 6, 3}));
  t.CancelRange();
  EXPECT_EQ(Forward(t).size(), 8u);
  // Without an index a range does nothing.
  t.SetIndexName("");
  t.SetRange(db::Value(4), db::Value(4));
  EXPECT_EQ(Forward(t).size(), 8u);
}

TEST_F(IndexCursorTest, KeySearches) {
  DbfTable t;
  Fill(t, {{"A", 1}, {"B", 3}, {"C", 3}, {"D", 5}});
  t.SetIndexName("NUM");
  struct Case {
    int key;
    db::SearchKeyType type;
    bool found;
    int rec;  // current record afterwards
  } cases[] = {
      {3, db::stEqual, true, 2},   {3, db::stGreater, true, 4}, {4, db::stGreaterEqual, true, 4},
      {0, db::stGreater, true, 1}, {4, db::stEqual, false, 1},  {5, db::stGreater, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    t.First();
    EXPECT_EQ(t.SearchKey(db::Value(c.key), c.type), c.found);
    EXPECT_EQ(t.PhysicalRecNo(), c.rec);
  }
  t.SetIndexName("");
  EXPECT_FALSE(t.SearchKey(db::Value(3), db::stEqual));
}

// Locates through a character tag: exact values shorter than the key, partial
// prefixes, one that must fail, deleted records skipped; the letter-case
// option has no effect on an index search (a scan would honour it).
TEST_F(IndexCursorTest, LocatesThroughACharacterTag) {
  DbfTable t;
  Fill(t, {{"POMME", 1}, {"POIRE", 2}, {"PRUNE", 3}, {"ABRICOT", 4}});
  t.SetIndexName("NAME");  // a descending tag: its own order
  struct Case {
    std::string value;
    db::LocateOptions options;
    int rec;  // 0: not found
  } cases[] = {
      {"POIRE", {}, 2},
      {"POI", {}, 0},
      {"POI", {db::loPartialKey}, 2},
      {"PR", {db::loPartialKey}, 3},
      {"poire", {db::loCaseInsensitive}, 0},
      {"ZZ", {db::loPartialKey}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    t.SetRecNo(t.RecordCount());
    const int before = t.PhysicalRecNo();
    EXPECT_EQ(t.Locate("NAME", db::Value(c.value), c.options), c.rec != 0);
    EXPECT_EQ(t.PhysicalRecNo(), c.rec != 0 ? c.rec : before);
  }
  // An ascending tag of the definitions, selected for the locate only: the
  // first title at or after "PA" begins with "PO", so a partial "PA" fails.
  t.SetIndexName("");
  EXPECT_FALSE(t.Locate("TITRE", db::Value("PA"), {db::loPartialKey}));
  EXPECT_TRUE(t.Locate("titre", db::Value("PO"), {db::loPartialKey}));
  EXPECT_EQ(t.PhysicalRecNo(), 2);  // POIRE#2 before POMME#1
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(Forward(t), (Recs{1, 2, 3, 4}));
  // A deleted record is passed over for the next one with the key.
  Add(t, "POIRE", 9);
  ASSERT_TRUE(t.Locate("NAME", db::Value("POIRE"), {}));
  EXPECT_EQ(t.PhysicalRecNo(), 2);
  t.Delete();
  ASSERT_TRUE(t.Locate("NAME", db::Value("POIRE"), {}));
  EXPECT_EQ(t.PhysicalRecNo(), 5);
  // Numbers through the numeric tag; text that is no number is refused.
  ASSERT_TRUE(t.Locate("NUM", db::Value("3"), {}));
  EXPECT_EQ(t.PhysicalRecNo(), 3);
  EXPECT_FALSE(t.Locate("NUM", db::Value(int64_t(8)), {}));
  EXPECT_THROW(t.Locate("NUM", db::Value("x"), {}), db::EDatabaseError);
}

// Changes through the component keep the index cursor on its record.
TEST_F(IndexCursorTest, ChangesInIndexOrderLandOnTheirRecord) {
  DbfTable t;
  Fill(t, {{"A", 10}, {"B", 20}, {"C", 30}});
  t.SetIndexName("NUM");
  Add(t, "D", 25);
  EXPECT_EQ(t.PhysicalRecNo(), 4);
  t.Next();
  EXPECT_EQ(t.PhysicalRecNo(), 3);
  t.First();
  t.Edit();
  t.FieldByName("NUM").SetAsInteger(27);
  t.Post();
  EXPECT_EQ(t.PhysicalRecNo(), 1);
  t.Next();
  EXPECT_EQ(t.PhysicalRecNo(), 3);
  t.Prior();
  t.Prior();
  EXPECT_EQ(t.PhysicalRecNo(), 4);
  t.Delete();
  EXPECT_EQ(t.PhysicalRecNo(), 1);
  EXPECT_EQ(Forward(t), (Recs{2, 1, 3}));
}

TEST_F(IndexCursorTest, MissingProductionIndex) {
  struct Case {
    const char* what;
    bool read_only;
    int answer;  // OnIndexMissing: -1 unset, 0 false, 1 true
    uint8_t byte28;
  } cases[] = {
      {"default", false, -1, 0},
      {"kept", false, 0, 1},
      {"dropped", false, 1, 0},
      {"read-only", true, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    {
      DbfTable t;
      Fill(t, {{"A", 1}});
    }
    ASSERT_EQ(Byte28(), 1);
    fs::remove(dir_ + "t.mdx");
    const std::string before = Bytes(dir_ + "t.dbf");
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("t.dbf");
    t.SetReadOnly(c.read_only);
    if (c.answer >= 0) t.OnIndexMissing = [&] { return c.answer == 1; };
    t.Open();
    EXPECT_EQ(t.GetDbfFile()->ProductionIndex(), nullptr);
    EXPECT_EQ(Byte28(), c.byte28);
    EXPECT_EQ(t.IndexDefs().Count(), 0);
    ASSERT_TRUE(t.Locate("NAME", db::Value("A"), {}));
    t.Close();
    EXPECT_FALSE(fs::exists(dir_ + "t.mdx"));
    if (c.read_only) {
      EXPECT_EQ(Bytes(dir_ + "t.dbf"), before);
    }
  }
}

// The production index name follows an upper-case table name.
TEST_F(IndexCursorTest, UpperCaseTableNameGivesAnUpperCaseIndexName) {
  DbfTable t;
  Create(t, "T.DBF");
  t.SetExclusive(true);
  t.Open();
  Add(t, "A", 1);
  t.AddIndex("NUM", "NUM", {});
  EXPECT_TRUE(fs::exists(dir_ + "T.MDX"));
  t.Close();
  t.Open();
  ASSERT_NE(t.GetDbfFile()->ProductionIndex(), nullptr);
  t.SetIndexName("num");
  EXPECT_NE(t.ActiveIndexCursor(), nullptr);
}

// A definition naming a tag the file lacks is created at an exclusive open,
// refused while another holder keeps the exclusive reopen from happening, and
// left out by a read-only open, which writes nothing.
TEST_F(IndexCursorTest, DefinitionsNamingAbsentTags) {
  {
    DbfTable t;
    Create(t);
    t.Open();
    Add(t, "B", 2);
    Add(t, "A", 1);
  }
  const std::string before = Bytes(dir_ + "t.dbf");
  auto declared = [&](DbfTable& t) {
    t.SetFilePath(dir_);
    t.SetTableName("t.dbf");
    t.IndexDefs().Add("BYNUM", "NUM", {});
    t.SetIndexName("bynum");
  };
  {
    DbfTable t;
    declared(t);
    t.SetReadOnly(true);
    t.Open();
    EXPECT_EQ(t.IndexName(), "");
    EXPECT_FALSE(fs::exists(dir_ + "t.mdx"));
    EXPECT_EQ(Bytes(dir_ + "t.dbf"), before);
  }
  {
    DbfTable other;
    other.SetFilePath(dir_);
    other.SetTableName("t.dbf");
    other.Open();
    DbfTable t;
    declared(t);
    try {
      t.Open();
      ADD_FAILURE() << "created while another holder has the table";
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
    }
    EXPECT_FALSE(t.Active());
    EXPECT_FALSE(fs::exists(dir_ + "t.mdx"));
  }
  for (bool exclusive : {true, false}) {
    DbfTable t;
    declared(t);
    t.SetExclusive(exclusive);
    t.Open();
    EXPECT_EQ(t.IndexName(), "bynum");
    EXPECT_EQ(Forward(t), (Recs{2, 1}));
    EXPECT_EQ(Byte28(), 1);
  }
}

// The detail shows the records whose key is the master's MasterFields value,
// following the master; without an expression, or once the master closes,
// it shows all.
TEST_F(IndexCursorTest, MasterDetailLink) {
  DbfTable detail;
  Fill(detail, {{"X", 2}, {"Y", 1}, {"Z", 2}, {"W", 3}});
  DbfTable master;
  master.SetFilePath(dir_);
  master.SetTableName("m.dbf");
  master.FieldDefs().Add("REF", db::ftInteger, 6);
  master.CreateTable();
  master.Open();
  for (int ref : {2, 3, 7}) {
    master.Append();
    master.FieldByName("REF").SetAsInteger(ref);
    master.Post();
  }
  master.First();
  db::DataSource source(&master);
  detail.SetIndexName("NUM");
  detail.SetMasterSource(&source);
  EXPECT_EQ(Forward(detail).size(), 4u);  // no expression yet
  detail.SetMasterFields("REF");
  EXPECT_EQ(Forward(detail), (Recs{1, 3}));
  master.Next();
  EXPECT_EQ(detail.PhysicalRecNo(), 4);
  EXPECT_EQ(Forward(detail), (Recs{4}));
  master.Next();
  EXPECT_TRUE(detail.IsEmpty());
  // Another tag takes the master's range too.
  master.First();
  detail.SetIndexName("TITRE");
  EXPECT_EQ(Forward(detail), Recs{});  // TITRE keys are text, never "2"
  detail.SetIndexName("NUM");
  EXPECT_EQ(Forward(detail), (Recs{1, 3}));
  master.Close();
  EXPECT_EQ(Forward(detail).size(), 4u);
}

// A read-only table opened unchanging reads, walks and locates as a plain
// read-only one does, and takes no lock: everything still works while
// another open file description holds a write lock over the whole table and
// index files.
TEST_F(IndexCursorTest, UnchangingOpenReadsAsReadOnlyWithoutLocks) {
  {
    DbfTable t;
    Fill(t, {{"POMME", 1}, {"POIRE", 2}, {"PRUNE", 3}, {"ABRICOT", 4}, {"KIWI", 2}});
  }
  auto open = [&](DbfTable& t, bool unchanging) {
    t.SetFilePath(dir_);
    t.SetTableName("t.dbf");
    t.SetReadOnly(true);
    t.SetUnchanging(unchanging);
    t.Open();
  };
  struct Op {
    const char* name;
    std::function<Recs(DbfTable&)> run;  // the records it lands on
  };
  const Op ops[] = {
      {"physical walk",
       [](DbfTable& t) {
         t.SetIndexName("");
         return Forward(t);
       }},
      {"NUM both ways",
       [](DbfTable& t) {
         t.SetIndexName("NUM");
         Recs r = Forward(t);
         const Recs back = Backward(t);
         r.insert(r.end(), back.begin(), back.end());
         return r;
       }},
      {"NAME, sequential numbers",
       [](DbfTable& t) {
         t.SetIndexName("NAME");
         Recs r = Forward(t);
         r.push_back(int(t.RecordCount()));
         t.SetRecNo(3);
         r.push_back(t.PhysicalRecNo());
         return r;
       }},
      {"locates",
       [](DbfTable& t) {
         t.SetIndexName("");
         Recs r;
         for (const char* num : {"2", "3", "4", "9"})
           r.push_back(t.Locate("NUM", db::Value(num), {}) ? t.PhysicalRecNo() : 0);
         for (const char* name : {"PR", "KIWI", "Z"})
           r.push_back(t.Locate("NAME", db::Value(name), {db::loPartialKey}) ? t.PhysicalRecNo()
                                                                             : 0);
         return r;
       }},
  };
  DbfTable plain;
  DbfTable unchanging;
  open(plain, false);
  open(unchanging, true);
  EXPECT_TRUE(unchanging.Unchanging());
  EXPECT_FALSE(unchanging.CanModify());
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    const Recs expected = op.run(plain);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(op.run(unchanging), expected);
  }
  plain.Close();

  std::vector<int> holders;
  for (const char* name : {"t.dbf", "t.mdx"}) {
    const int fd = ::open((dir_ + name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << name;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;  // from 0, length 0: the whole file and beyond
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0) << name;
    holders.push_back(fd);
  }
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    EXPECT_FALSE(op.run(unchanging).empty());
  }
  DbfTable again;
  open(again, true);
  EXPECT_TRUE(again.Locate("NUM", db::Value("3"), {}));
  EXPECT_EQ(again.PhysicalRecNo(), 3);
  for (int fd : holders) ::close(fd);
}

// A locate in shared use shows the record as it is in the file at that
// moment, also after another user changed it since the last locate.
TEST_F(IndexCursorTest, SharedLocateShowsTheRecordAsStored) {
  {
    DbfTable t;
    Fill(t, {{"POMME", 1}, {"POIRE", 2}, {"PRUNE", 3}});
  }
  auto open = [&](DbfTable& t) {
    t.SetFilePath(dir_);
    t.SetTableName("t.dbf");
    t.Open();
  };
  DbfTable reader;
  DbfTable writer;
  open(reader);
  open(writer);
  for (const char* name : {"CERISE", "FRAISE"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(writer.Locate("NUM", db::Value("3"), {}));
    writer.Edit();
    writer.FieldByName("NAME").SetAsString(name);
    writer.Post();
    ASSERT_TRUE(reader.Locate("NUM", db::Value("3"), {}));
    EXPECT_EQ(reader.FieldByName("NAME").AsString(), name);
    EXPECT_EQ(reader.PhysicalRecNo(), 3);
  }
}

// Another process appends and edits while this one walks a tag: no crash or
// hang meanwhile, and a walk after it has finished sees every record once,
// in key order.
TEST_F(IndexCursorTest, SharedWalkWhileAnotherProcessWrites) {
  {
    DbfTable t;
    Fill(t, {{"A", 500}});
  }
  constexpr int kAppends = 1000;
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 0;
    try {
      DbfTable w;
      w.SetFilePath(dir_);
      w.SetTableName("t.dbf");
      w.Open();
      for (int i = 0; i < kAppends; ++i) {
        Add(w, "W" + std::to_string(i), (i * 37) % 1000);
        if (i % 10 == 9) {
          w.SetRecNo(1 + i / 2);
          w.Edit();
          w.FieldByName("NUM").SetAsInteger(1000 + i);
          w.Post();
        }
      }
    } catch (...) {
      code = 1;
    }
    ::_exit(code);
  }
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("t.dbf");
  t.SetIndexName("NUM");
  t.Open();
  int status = 0;
  int walks = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    int seen = 0;
    for (t.First(); !t.Eof() && seen < 10 * kAppends; t.Next()) ++seen;
    for (t.Last(); !t.Bof() && seen < 20 * kAppends; t.Prior()) ++seen;
    ++walks;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(walks, 0);
  std::map<int, int> times;
  int64_t previous = -1;
  for (t.First(); !t.Eof(); t.Next()) {
    ++times[t.PhysicalRecNo()];
    const int64_t num = t.FieldByName("NUM").AsInteger();
    EXPECT_GE(num, previous);
    previous = num;
  }
  EXPECT_EQ(int(times.size()), kAppends + 1);
  for (const auto& [rec, n] : times) EXPECT_EQ(n, 1) << rec;
}

}  // namespace
}  // namespace dbf
