// The table component over real files in a scratch directory.
#include "dbf/dbf.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "db/db_error.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_idxtree_testutil.h"
#include "dbf/io/dbf_common.h"
#include "dbf/table/dbf_memo.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

class DbfTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbftableXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The notes table of the application: numero C10, notation C2, comment M.
  void CreateNotes(DbfTable& t, const std::string& name = "mesnotes.dbf", int level = 4) {
    t.SetFilePath(dir_);
    t.SetTableName(name);
    t.SetTableLevel(level);
    t.FieldDefs().Clear();
    t.FieldDefs().Add("numero", db::ftString, 10);
    t.FieldDefs().Add("notation", db::ftString, 2);
    t.FieldDefs().Add("comment", db::ftMemo);
    t.CreateTable();
  }

  void AppendNote(DbfTable& t, const std::string& numero, const std::string& comment) {
    t.Append();
    t.FieldByName("numero").SetAsString(numero);
    t.FieldByName("comment").SetAsString(comment);
    t.Post();
  }

  // The notes table opened with two notes: "  7" with a 700-byte comment, and
  // one with neither number nor comment.
  void OpenTwoNotes(DbfTable& t) {
    CreateNotes(t);
    t.Open();
    AppendNote(t, "  7", std::string(700, 'm'));
    AppendNote(t, "", "");
  }

  std::vector<std::string> Column(DbfTable& t, const std::string& field) {
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(field).AsString());
    return out;
  }

  // Opens table `name` of the scratch directory shared, then read-only, and
  // hands it to `body` each time.
  void InEachOpen(const std::string& name, const std::function<void(DbfTable&)>& body) {
    for (bool read_only : {false, true}) {
      DbfTable t;
      t.SetFilePath(dir_);
      t.SetTableName(name);
      t.SetReadOnly(read_only);
      t.Open();
      body(t);
    }
  }

  std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

TEST_F(DbfTableTest, NamingRules) {
  DbfTable t;
  EXPECT_EQ(t.FilePathFull(), fs::current_path().string() + "/");
  t.SetFilePath(dir_ + "sub");
  EXPECT_EQ(t.FilePath(), dir_ + "sub/");
  EXPECT_EQ(t.FilePathFull(), dir_ + "sub/");

  t.SetTableName("/var/data/mesnotes.dbf");
  EXPECT_EQ(t.TableName(), "mesnotes.dbf");
  EXPECT_EQ(t.FilePath(), "/var/data/");
  EXPECT_EQ(t.FullTableName(), "/var/data/mesnotes.dbf");

  t.SetFilePath("a/./b/../c");
  EXPECT_EQ(t.FilePathFull(), fs::current_path().string() + "/a/c/");
  EXPECT_EQ(t.FullTableName(), fs::current_path().string() + "/a/c/mesnotes.dbf");
  EXPECT_EQ(DbfTable::Version(), "7.00");
}

TEST_F(DbfTableTest, TableLevelAcceptsOnlyKnownLevelsAndComesFromTheFile) {
  DbfTable t;
  for (int level : {3, 4, 7, 25, 30}) {
    t.SetTableLevel(level);
    EXPECT_EQ(t.TableLevel(), level);
  }
  t.SetTableLevel(5);
  EXPECT_EQ(t.TableLevel(), 30);
  CreateNotes(t, "mesnotes.dbf", 7);
  t.SetTableLevel(3);
  t.Open();
  EXPECT_EQ(t.TableLevel(), 7);
  EXPECT_THROW(t.SetTableLevel(4), db::EDatabaseError);
  EXPECT_THROW(t.SetFilePath("/x"), db::EDatabaseError);
}

TEST_F(DbfTableTest, CreatesTheNotesTableLayout) {
  DbfTable t;
  CreateNotes(t);
  EXPECT_FALSE(t.Active());
  std::string dbf = Bytes(dir_ + "mesnotes.dbf");
  ASSERT_GE(dbf.size(), 129u);
  EXPECT_EQ(uint8_t(dbf[0]), 0x8B);
  EXPECT_EQ(GetLE16(dbf.data() + 8), 129);
  EXPECT_EQ(GetLE16(dbf.data() + 10), 23);
  EXPECT_EQ(uint8_t(dbf[29]), 0x58);
  EXPECT_EQ(Bytes(dir_ + "mesnotes.dbt").size(), 512u);

  DbfTable closed;
  closed.SetFilePath(dir_);
  closed.SetTableName("mesnotes.dbf");
  closed.UpdateFieldDefs();
  EXPECT_EQ(closed.FieldDefs().Count(), 3);
  EXPECT_FALSE(closed.Active());

  t.Open();
  ASSERT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_EQ(t.FieldDefs()[0].name, "NUMERO");
  EXPECT_EQ(t.FieldDefs()[0].size, 10);
  EXPECT_EQ(t.FieldDefs()[2].data_type, db::ftMemo);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.CanModify());
}

TEST_F(DbfTableTest, FailedCreateLeavesNoTableFile) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("bad.dbf");
  t.FieldDefs().Add("when", db::ftTime);
  try {
    t.CreateTable();
    FAIL();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Cannot create field \"when\", field type a not supported by DBF.");
  }
  EXPECT_FALSE(fs::exists(dir_ + "bad.dbf"));

  // The memo file cannot be made: the table file was written, then removed.
  fs::create_directory(dir_ + "m.dbt");
  DbfTable m;
  EXPECT_THROW(CreateNotes(m, "m.dbf"), db::EDatabaseError);
  EXPECT_FALSE(fs::exists(dir_ + "m.dbf"));
}

TEST_F(DbfTableTest, OpeningMissingTables) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("none.dbf");
  try {
    t.Open();
    FAIL();
  } catch (const EDbfError&) {
    FAIL() << "a missing file is a general error";
  } catch (const db::EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Open: file not found: \"" + dir_ + "none.dbf\".");
  }
  t.SetOpenMode(omAutoCreate);
  t.BeforeAutoCreate = [] { return false; };
  t.Open();
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(fs::exists(dir_ + "none.dbf"));
  t.BeforeAutoCreate = nullptr;
  t.FieldDefs().Add("a", db::ftString, 4);
  t.Open();
  EXPECT_TRUE(t.Active());
  EXPECT_TRUE(fs::exists(dir_ + "none.dbf"));
}

TEST_F(DbfTableTest, ShowDeletedAndRecordCount) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  for (const char* n : {"1", "2", "3"}) AppendNote(t, n, "");
  t.SetRecNo(2);
  t.Delete();
  EXPECT_EQ(t.FieldByName("numero").AsString(), "3");
  EXPECT_EQ(Column(t, "numero"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetShowDeleted(true);
  EXPECT_EQ(Column(t, "numero"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  // The deletion is in the file.
  std::string dbf = Bytes(dir_ + "mesnotes.dbf");
  EXPECT_EQ(dbf[129 + 23], '*');
}

// The notes table's primary tag: created on a shared table over its records,
// then every post keeps it and a second note with the same number is refused.
TEST_F(DbfTableTest, AddIndexFillsAndGuardsThePrimaryTag) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  AppendNote(t, "7", "first");
  AppendNote(t, "3", "second");
  DbfTable other;
  other.SetFilePath(dir_);
  other.SetTableName("mesnotes.dbf");
  other.Open();
  try {
    t.AddIndex("NUMERO", "NUMERO", {db::ixPrimary, db::ixUnique});
    ADD_FAILURE() << "created while another holder has the table";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
  }
  other.Close();
  t.AddIndex("NUMERO", "NUMERO", {db::ixPrimary, db::ixUnique});
  EXPECT_TRUE(fs::exists(dir_ + "mesnotes.mdx"));
  AppendNote(t, "5", "third");
  try {
    AppendNote(t, "3", "again");
    ADD_FAILURE() << "a second note 3 was stored";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("Index: NUMERO\r\nRecord=2 Key='3'"), std::string::npos)
        << e.what();
    t.Cancel();
  }
  t.Close();
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  IndexFile* index = t.GetDbfFile()->ProductionIndex();
  ASSERT_NE(index, nullptr);
  ASSERT_TRUE(index->SelectTag("NUMERO"));
  std::vector<std::string> faults;
  EXPECT_EQ(testutil::TagEntries(*index, &faults), (std::vector<std::string>{"3:2", "5:3", "7:1"}));
  EXPECT_TRUE(faults.empty());
}

TEST_F(DbfTableTest, DeletingTheOnlyRecord) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  AppendNote(t, "1", "text");
  auto size = fs::file_size(dir_ + "mesnotes.dbf");
  t.Delete();
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(fs::file_size(dir_ + "mesnotes.dbf"), size);
  EXPECT_THROW(t.Delete(), db::EDatabaseError);
}

TEST_F(DbfTableTest, AutoIncrementStartsAtZeroAndOverwritesGivenValues) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("mesrecettes.dbf");
  t.SetTableLevel(7);
  t.FieldDefs().Add("num", db::ftAutoInc, 0, true);
  t.FieldDefs().Add("titre", db::ftString, 100);
  t.FieldDefs().Add("recette", db::ftMemo);
  t.CreateTable();
  t.Open();
  EXPECT_EQ(t.FieldByName("NUM").DataType(), db::ftAutoInc);
  t.Append();
  t.FieldByName("titre").SetAsString("TARTE");
  t.Post();
  EXPECT_EQ(t.FieldByName("num").AsString(), "0");
  t.Append();
  t.FieldByName("num").SetAsInteger(99);
  t.Post();
  EXPECT_EQ(t.FieldByName("num").AsString(), "1");
  t.Close();
  t.Open();
  t.Append();
  t.Post();
  EXPECT_EQ(Column(t, "num"), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(DbfTableTest, LocateByScan) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("loc.dbf");
  t.FieldDefs().Add("titre", db::ftString, 20);
  t.FieldDefs().Add("num", db::ftLargeint);
  t.CreateTable();
  t.Open();
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "5"}, {"Tarte fine", "10"}, {"TARTE", "20"}, {"crème", "30"}, {"gâteau", "0123"}};
  for (const auto& [titre, num] : rows) {
    t.Append();
    t.FieldByName("titre").SetAsString(titre);
    t.FieldByName("num").SetAsString(num);
    t.Post();
  }
  const db::LocateOptions none;
  const db::LocateOptions ci{db::loCaseInsensitive};
  const db::LocateOptions partial{db::loPartialKey};
  const db::LocateOptions both{db::loCaseInsensitive, db::loPartialKey};
  struct Case {
    std::string field, value;
    db::LocateOptions options;
    int rec_no;  // 0: not found
  };
  const Case cases[] = {
      {"titre", "TARTE", none, 3},
      {"titre", "tarte", none, 0},
      {"titre", "tarte", ci, 3},
      {"titre", "tarte f", both, 2},
      {"titre", "tarte f", partial, 0},
      {"titre", "Tarte f", partial, 2},
      {"titre", "Tarte fine", none, 2},
      {"titre", "tarte fine et", both, 0},
      {"titre", "", partial, 1},
      {"titre", "", none, 1},
      {"titre", "CRÈME", ci, 4},
      {"TITRE", "GÂT", both, 5},
      {"num", "20", none, 3},
      {"num", "20", both, 3},
      {"num", "2", both, 0},
      {"num", "123", none, 5},
      {"num", "20.0", none, 3},
      {"num", " 30 ", none, 4},
      {"num", "x", both, 0},
  };
  for (const Case& c : cases) {
    t.SetRecNo(4);
    bool found = t.Locate(c.field, db::Value(c.value), c.options);
    EXPECT_EQ(found, c.rec_no != 0) << c.field << "=" << c.value;
    EXPECT_EQ(t.RecNo(), c.rec_no ? c.rec_no : 4) << c.field << "=" << c.value;
  }
  // A number is viewed as stored: its digits without the blanks.
  ASSERT_TRUE(t.Locate("num", db::Value("123"), none));
  std::string buffer;
  EXPECT_EQ(t.FieldByName("num").AsStringView(&buffer), "123");
  EXPECT_TRUE(buffer.empty());
  // Several key fields: one value per field, else nothing is found.
  EXPECT_TRUE(t.Locate("titre;num", {db::Value("TARTE"), db::Value("20")}, none));
  EXPECT_EQ(t.RecNo(), 3);
  EXPECT_FALSE(t.Locate("titre;num", {db::Value("TARTE")}, none));
  EXPECT_EQ(t.RecNo(), 3);
  // A deleted record is found only with ShowDeleted.
  t.Delete();
  EXPECT_FALSE(t.Locate("num", db::Value("20"), none));
  t.SetShowDeleted(true);
  EXPECT_TRUE(t.Locate("num", db::Value("20"), none));
}

// AsString gives every type's text as its value does, in one buffer per field
// that each call overwrites: a short value after a long one keeps nothing of it.
TEST_F(DbfTableTest, AsStringReadsEveryTypeAsItsValue) {
  for (const int level : {4, 30}) {
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("types" + std::to_string(level) + ".dbf");
    t.SetTableLevel(level);
    t.FieldDefs().Add("TEXTE", db::ftString, 30);
    t.FieldDefs().Add("ENTIER", db::ftInteger);
    t.FieldDefs().Add("REEL", db::ftFloat);
    t.FieldDefs().Add("DATE", db::ftDate);
    t.FieldDefs().Add("VRAI", db::ftBoolean);
    t.FieldDefs().Add("NOTE", db::ftMemo);
    if (level == 30) {
      t.FieldDefs().Add("MONNAIE", db::ftBCD);
      t.FieldDefs().Add("QUAND", db::ftDateTime);
    }
    t.CreateTable();
    t.Open();
    const std::vector<std::vector<std::string>> rows = {
        {"  une longue valeur de texte", "123456", "-1234.5", "2024-06-01", "True",
         std::string(900, 'x'), "12.3456", "2024-06-01 12:30:00"},
        {"a", "7", "0.25", "1999-12-31", "False", "y", "1", "1999-12-31 00:00:00"},
        {"", "", "", "", "", "", "", ""},
    };
    for (const auto& row : rows) {
      t.Append();
      for (int f = 0; f < t.FieldCount(); ++f) t.Fields(f).SetAsString(row[size_t(f)]);
      t.Post();
    }
    int record = 0;
    for (t.First(); !t.Eof(); t.Next(), ++record) {
      for (int f = 0; f < t.FieldCount(); ++f) {
        const db::Field& field = t.Fields(f);
        const std::string want =
            field.DataType() == db::ftMemo ? t.GetBlobText(field) : field.AsValue().AsText();
        EXPECT_EQ(field.AsString(), want) << level << " " << field.FieldName() << " " << record;
      }
    }
    EXPECT_EQ(record, 3);
  }
}

// One calendar from the text of a dataset value to the field bytes and back:
// a time of day before 1899-12-30 stays on its day in every date-time letter.
TEST_F(DbfTableTest, DateTimesKeepTheirDayInEveryLetter) {
  struct Level {
    int level;
    char letter;
  } levels[] = {{30, 'T'}, {25, 'T'}, {7, '@'}, {4, 'D'}};
  const char* instants[] = {"0001-01-01",         "1850-01-01 06:00:00", "1899-12-29 23:59:59",
                            "1899-12-30",         "1899-12-30 12:00:00", "2024-02-29 18:30:15",
                            "9999-12-31 23:59:59"};
  for (const Level& l : levels) {
    SCOPED_TRACE(l.level);
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("dt" + std::to_string(l.level) + ".dbf");
    t.SetTableLevel(l.level);
    t.FieldDefs().Add("QUAND", db::ftDateTime);
    t.CreateTable();
    t.Open();
    ASSERT_EQ(t.GetDbfFile()->FieldDefs()[0].NativeType(), l.letter);
    for (const char* when : instants) {
      t.Append();
      t.FieldByName("QUAND").SetAsString(when);
      t.Post();
    }
    size_t i = 0;
    for (t.First(); !t.Eof(); t.Next(), ++i) {
      std::string want = instants[i];
      if (l.letter == 'D') want = want.substr(0, 10);  // a date field keeps the day
      EXPECT_EQ(t.FieldByName("QUAND").AsString(), want);
    }
    t.Close();
  }
  // The bytes of 1850-01-01 06:00: Julian day 2396759 and 21,600,000 ms (T);
  // day 675334 (0001-01-01 = 1) in milliseconds plus the time of day (@).
  const std::string t30 = Bytes(dir_ + "dt30.dbf");
  const int header30 = 32 + 32 + 1 + 263, record30 = 9;
  EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(t30.data()) + header30 + record30 + 1),
            2396759u);
  EXPECT_EQ(GetLE32(reinterpret_cast<const uint8_t*>(t30.data()) + header30 + record30 + 5),
            21600000u);
  const std::string t7 = Bytes(dir_ + "dt7.dbf");
  const uint64_t bits = GetBE64(reinterpret_cast<const uint8_t*>(t7.data()) + 68 + 48 + 1 + 9 + 1);
  double ms;
  std::memcpy(&ms, &bits, 8);
  EXPECT_EQ(ms, 675334.0 * 86400000.0 + 21600000.0);
}

// Stored date-times outside the calendar (a NaN, an infinity, Julian days
// before 0001-01-01 or after 9999-12-31) have no value, like an unparsable
// date, whichever date-time handling reads them; nothing raises.
TEST_F(DbfTableTest, DateTimesOutsideTheCalendarHaveNoValue) {
  struct Case {
    int level;
    std::string bytes;
  } cases[] = {
      {7, std::string("\x7F\xF8\0\0\0\0\0\x01", 8)},            // NaN
      {7, std::string("\x7F\xF0\0\0\0\x01\0\0", 8)},            // NaN with a non-zero low half
      {7, std::string("\x7F\xEF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},  // the largest double
      {30, std::string("\xFF\xFF\xFF\x7F\0\0\0\0", 8)},         // Julian day 2^31-1
      {30, std::string("\x01\0\0\0\0\0\0\0", 8)},               // Julian day 1
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "bad" + std::to_string(n++) + ".dbf";
    {
      DbfTable t;
      t.SetFilePath(dir_);
      t.SetTableName(name);
      t.SetTableLevel(c.level);
      t.FieldDefs().Add("QUAND", db::ftDateTime);
      t.CreateTable();
      t.Open();
      t.Append();
      t.FieldByName("QUAND").SetAsString("2024-02-29");
      t.Post();
      t.Close();
    }
    const int first = c.level == 7 ? 68 + 48 + 1 + 1 : 32 + 32 + 1 + 263 + 1;
    {
      std::fstream f(dir_ + name, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(first);
      f.write(c.bytes.data(), 8);
    }
    for (DateTimeHandling mode : {dtBDETimeStamp, dtDateTime}) {
      DbfTable t;
      t.SetFilePath(dir_);
      t.SetTableName(name);
      t.SetDateTimeHandling(mode);
      t.Open();
      EXPECT_TRUE(t.FieldByName("QUAND").IsNull());
      EXPECT_EQ(t.FieldByName("QUAND").AsString(), "");
    }
  }
}

TEST_F(DbfTableTest, MemosThroughBlobStreams) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  AppendNote(t, "1", "");
  std::string dbf = Bytes(dir_ + "mesnotes.dbf");
  EXPECT_EQ(dbf.substr(129 + 13, 10), "          ");  // empty memo: blanks
  EXPECT_EQ(fs::file_size(dir_ + "mesnotes.dbt"), 512u);

  t.Edit();
  db::Field& comment = t.FieldByName("comment");
  comment.SetAsString(std::string(600, 'a'));
  t.Post();
  EXPECT_EQ(comment.AsString(), std::string(600, 'a'));
  EXPECT_EQ(fs::file_size(dir_ + "mesnotes.dbt"), 512u * 3);
  EXPECT_EQ(Bytes(dir_ + "mesnotes.dbf").substr(129 + 13, 10), "0000000001");

  // A rewrite through a read-write stream, even a shorter one, goes to fresh
  // blocks: the stored text is never overwritten.
  t.Edit();
  DbfBlobStream& s = t.CreateBlobStream(comment, bmReadWrite);
  EXPECT_EQ(s.Size(), 600);
  s.Truncate();
  s.Write("short", 5);
  t.Post();
  EXPECT_EQ(Bytes(dir_ + "mesnotes.dbf").substr(129 + 13, 10), "0000000003");
  EXPECT_EQ(fs::file_size(dir_ + "mesnotes.dbt"), 512u * 4);
  EXPECT_EQ(Bytes(dir_ + "mesnotes.dbt").substr(512 + 8, 600), std::string(600, 'a'));

  // So does setting the text.
  t.Edit();
  comment.SetAsString("line one\r\nline two");
  t.Post();
  EXPECT_EQ(Bytes(dir_ + "mesnotes.dbf").substr(129 + 13, 10), "0000000004");
  t.Close();
  t.Open();
  EXPECT_EQ(t.FieldByName("comment").AsString(), "line one\r\nline two");

  try {
    t.CreateBlobStream(t.FieldByName("comment"), bmWrite);
    FAIL();
  } catch (const db::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  EXPECT_THROW(t.CreateBlobStream(t.FieldByName("numero"), bmRead), db::EDatabaseError);
  // Cancel drops a changed memo.
  t.Edit();
  t.FieldByName("comment").SetAsString("dropped");
  t.Cancel();
  EXPECT_EQ(t.FieldByName("comment").AsString(), "line one\r\nline two");
}

TEST_F(DbfTableTest, TextViewsAndMemoBuffers) {
  DbfTable t;
  OpenTwoNotes(t);
  db::Field& numero = t.FieldByName("numero");
  db::Field& comment = t.FieldByName("comment");
  std::string text_buffer, memo_buffer;

  t.First();
  std::string_view number = numero.AsStringView(&text_buffer);
  EXPECT_EQ(number, "  7");          // leading blanks kept, as AsString keeps them
  EXPECT_TRUE(text_buffer.empty());  // viewed in the record, not copied
  EXPECT_EQ(comment.AsStringView(&memo_buffer), std::string(700, 'm'));
  const char* memo_storage = memo_buffer.data();
  t.Next();
  EXPECT_EQ(numero.AsStringView(&text_buffer), "");
  EXPECT_EQ(comment.AsStringView(&memo_buffer), "");
  t.First();
  EXPECT_EQ(comment.AsStringView(&memo_buffer).size(), 700u);
  EXPECT_EQ(memo_buffer.data(), memo_storage);  // the buffer was reused

  // While editing, the memo's unsaved text is what is read.
  t.Edit();
  comment.SetAsString("pas encore écrit");
  EXPECT_EQ(comment.AsStringView(&memo_buffer), "pas encore écrit");
  t.Cancel();
  EXPECT_EQ(comment.AsStringView(&memo_buffer), std::string(700, 'm'));

  // So is a text field's.
  t.Edit();
  numero.SetAsString("12");
  EXPECT_EQ(numero.AsStringView(&text_buffer), "12");
  t.Cancel();
  EXPECT_EQ(numero.AsStringView(&text_buffer), "  7");

  // A transliterated field is converted, not viewed.
  numero.SetTransliterate(true);
  number = numero.AsStringView(&text_buffer);
  EXPECT_EQ(number, "  7");
  EXPECT_EQ(number.data(), text_buffer.data());
}

// The memo field's ten bytes name the memo's block in any of the forms other
// software writes; anything else names no memo that exists.
TEST_F(DbfTableTest, MemoBlockNumberForms) {
  {
    DbfTable t;
    OpenTwoNotes(t);
  }
  const std::string path = dir_ + "mesnotes.dbf";
  std::string bytes = Bytes(path);
  const size_t header = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
  const size_t memo_at = header + 1 + 10 + 2;  // flag, numero, notation
  const int64_t block = std::stoll(bytes.substr(memo_at, 10));
  ASSERT_GT(block, 0);
  const std::string digits = std::to_string(block);
  struct Case {
    std::string field;
    bool text;
  } cases[] = {
      {std::string(10 - digits.size(), ' ') + digits, true},
      {std::string(10 - digits.size(), '0') + digits, true},
      {digits + std::string(10 - digits.size(), ' '), true},
      {"  " + digits + std::string(8 - digits.size(), ' '), true},
      {std::string(10, ' '), false},
      {"9999999999", false},
      {" x" + std::string(8, ' '), false},
  };
  for (const Case& c : cases) {
    bytes.replace(memo_at, 10, c.field);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    InEachOpen("mesnotes.dbf", [&](DbfTable& t) {
      std::string buffer;
      EXPECT_EQ(t.FieldByName("comment").AsStringView(&buffer),
                c.text ? std::string(700, 'm') : std::string())
          << "'" << c.field << "'";
    });
  }
}

// An integer read from a number field's digits gives what its value gives,
// whatever the stored text.
TEST_F(DbfTableTest, IntegersFromStoredDigitsMatchTheirValues) {
  {
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("n.dbf");
    t.FieldDefs().Add("n", db::ftLargeint);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("n").SetAsInteger(1);
    t.Post();
  }
  const std::string path = dir_ + "n.dbf";
  std::string bytes = Bytes(path);
  const size_t header = uint8_t(bytes[8]) | size_t(uint8_t(bytes[9])) << 8;
  const size_t size = uint8_t(bytes[32 + 16]);  // the first field's length
  ASSERT_EQ(size, 18u);
  for (const std::string text : {"1", "  -42", "0012", "-", "- 5", "12.5", "1e3", "",
                                 "999999999999999999", "-99999999999999999", " 7 ", "+3"}) {
    std::string field(size, ' ');
    field.replace(size - text.size(), text.size(), text);
    bytes.replace(header + 1, size, field);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    InEachOpen("n.dbf", [&](DbfTable& t) {
      const db::Field& n = t.FieldByName("n");
      int64_t value = 0;
      if (!n.AsValue().ToInteger(&value)) value = 0;
      EXPECT_EQ(n.AsInteger(), value) << "'" << field << "'";
    });
  }
}

// Fields made before opening are bound again at each open, their text viewed
// in the record while open only.
TEST_F(DbfTableTest, PersistentFieldsViewTheirTextWhileOpen) {
  DbfTable t;
  CreateNotes(t);
  db::Field& numero = t.AddField("numero", db::ftString, 10);
  db::Field& notation = t.AddField("notation", db::ftInteger, 0);  // stored as text
  std::string buffer;
  for (int open = 0; open < 2; ++open) {
    t.Open();
    if (open == 0) {
      t.Append();
      numero.SetAsString("  42");
      notation.SetAsInteger(5);
      t.Post();
    }
    t.First();
    EXPECT_EQ(numero.AsStringView(&buffer), "  42");
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(notation.AsInteger(), 5);
    t.Close();
    EXPECT_EQ(numero.AsStringView(&buffer), "");
  }
}

// A memo field is null when its memo has no text; telling so reads only the
// memo's first block, so a memo too long to be read is not null.
TEST_F(DbfTableTest, MemoIsNullFromItsFirstBlock) {
  DbfTable t;
  OpenTwoNotes(t);
  db::Field& comment = t.FieldByName("comment");
  t.GetDbfFile()->Memo()->SetMaxMemoSize(100);
  t.First();
  EXPECT_FALSE(comment.IsNull());
  EXPECT_THROW(comment.AsString(), EDbfError);
  t.Next();
  EXPECT_TRUE(comment.IsNull());
  // While editing, the unsaved text decides.
  t.Edit();
  comment.SetAsString("x");
  EXPECT_FALSE(comment.IsNull());
  t.Cancel();
  EXPECT_TRUE(comment.IsNull());
}

TEST_F(DbfTableTest, RepeatedFieldNamesAreNumbered) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("dup.dbf");
  t.FieldDefs().Add("a", db::ftString, 2);
  t.FieldDefs().Add("b", db::ftString, 2);
  t.FieldDefs().Add("c", db::ftString, 2);
  t.CreateTable();
  {
    std::fstream f(dir_ + "dup.dbf", std::ios::in | std::ios::out | std::ios::binary);
    for (int i : {1, 2}) {
      f.seekp(32 + 32 * i);
      f.write("A\0", 2);
    }
  }
  t.Open();
  std::vector<std::string> names;
  for (const db::FieldDef& d : t.FieldDefs()) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A2", "A3"}));
  t.Append();
  t.FieldByName("a3").SetAsString("z");
  t.Post();
  EXPECT_EQ(t.FieldByName("A3").AsString(), "z");
  EXPECT_TRUE(t.FieldByName("A2").IsNull());
}

// Thousands of equal names: each gets its number without searching the list
// once per candidate.
TEST_F(DbfTableTest, ThousandsOfRepeatedNames) {
  constexpr int kFields = 2046;  // as many 32-byte descriptors as a header holds
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("many.dbf");
  for (int i = 0; i < kFields; ++i) t.FieldDefs().Add("f" + std::to_string(i), db::ftString, 1);
  t.CreateTable();
  {
    std::fstream f(dir_ + "many.dbf", std::ios::in | std::ios::out | std::ios::binary);
    for (int i = 0; i < kFields; ++i) {
      f.seekp(32 + 32 * i);
      f.write("A\0\0\0\0\0", 6);
    }
  }
  t.SetReadOnly(true);
  t.Open();
  ASSERT_EQ(t.FieldCount(), kFields);
  EXPECT_EQ(t.Fields(0).FieldName(), "A");
  for (int i = 1; i < kFields; ++i) ASSERT_EQ(t.Fields(i).FieldName(), "A" + std::to_string(i + 1));
}

// A header giving record length 0 opens as an empty table; nothing reads a
// deletion flag that is not there.
TEST_F(DbfTableTest, RecordLengthZero) {
  DbfTable t;
  CreateNotes(t);
  {
    std::fstream f(dir_ + "mesnotes.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(10);
    f.write("\0\0", 2);
    f.seekp(0, std::ios::end);
    f.write("*garbage*", 9);
  }
  t.SetReadOnly(true);
  t.SetShowDeleted(true);
  t.Open();
  t.First();
  EXPECT_TRUE(t.Eof());
  EXPECT_FALSE(t.IsDeleted());
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_EQ(t.FieldCount(), 0);
}

// A read-only table whose memo file is missing shows empty memos and creates
// nothing.
TEST_F(DbfTableTest, ReadOnlyWithoutItsMemoFile) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  AppendNote(t, "1", "a comment");
  t.Close();
  const std::string before = Bytes(dir_ + "mesnotes.dbf");
  fs::remove(dir_ + "mesnotes.dbt");
  t.SetReadOnly(true);
  t.Open();
  EXPECT_EQ(Column(t, "comment"), (std::vector<std::string>{""}));
  t.Close();
  EXPECT_FALSE(fs::exists(dir_ + "mesnotes.dbt"));
  EXPECT_EQ(Bytes(dir_ + "mesnotes.dbf"), before);
}

TEST_F(DbfTableTest, UntranslatableCodePageMakesTheTableReadOnly) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  AppendNote(t, "1", "x");
  t.Close();
  {
    std::fstream f(dir_ + "mesnotes.dbf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(29);
    f.put(char(0x02));  // code page 850
  }
  t.Open();
  EXPECT_FALSE(t.CanModify());
  EXPECT_EQ(t.FieldByName("numero").AsString(), "1");
  EXPECT_THROW(t.Edit(), db::EDatabaseError);
  EXPECT_THROW(t.Append(), db::EDatabaseError);
  t.Close();
  t.OnLanguageWarning = [](DbfLanguageAction& a) { a = laForceANSI; };
  t.Open();
  EXPECT_TRUE(t.CanModify());
}

TEST_F(DbfTableTest, ReadOnlyOpen) {
  DbfTable t;
  CreateNotes(t);
  t.SetReadOnly(true);
  t.Open();
  EXPECT_FALSE(t.CanModify());
  EXPECT_THROW(t.Append(), db::EDatabaseError);
}

// A read-only open leaves the records of a forward scan in the file's
// read-ahead window: each must read the same after the window has moved on,
// whatever moved it.
TEST_F(DbfTableTest, ReadOnlyScanRecordsStayRightWhenTheWindowMovesOn) {
  constexpr int kRecords = 3000;  // 3000 x 264 bytes: several windows
  const auto title = [](int n) { return "titre " + std::to_string(n) + std::string(n % 200, 'x'); };
  {
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("wide.dbf");
    t.FieldDefs().Add("num", db::ftInteger);
    t.FieldDefs().Add("titre", db::ftString, 250);
    t.CreateTable();
    t.Open();
    for (int n = 1; n <= kRecords; ++n) {
      t.Append();
      t.FieldByName("num").SetAsInteger(n);
      t.FieldByName("titre").SetAsString(title(n));
      t.Post();
      if (n % 7 == 0) t.Delete();
    }
  }
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("wide.dbf");
  t.SetReadOnly(true);
  t.Open();
  // Fields are asked for by name: default fields are made again on opening.
  const auto number = [&] { return int(t.FieldByName("num").AsInteger()); };
  const auto check = [&](const char* where) {
    const int n = number();
    std::string buffer;
    EXPECT_EQ(t.FieldByName("titre").AsStringView(&buffer), title(n)) << where << " " << n;
    EXPECT_EQ(t.RecNo(), n) << where;
    EXPECT_FALSE(t.IsDeleted()) << where;
  };
  int seen = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    check("scan");
    ++seen;
  }
  EXPECT_EQ(seen, kRecords - kRecords / 7);
  // The last record stays current after the failed move, and after a locate
  // that reads the whole file and finds nothing.
  check("after the end");
  EXPECT_FALSE(t.Locate("titre", db::Value("nowhere"), {}));
  check("after a failed locate");
  // Mid-file, with the window moved on by a locate that finds nothing, by one
  // that finds a record far away, and by moving back.
  t.First();
  for (int i = 1; i < 1000; ++i) t.Next();
  const int middle = number();
  EXPECT_FALSE(t.Locate("titre", db::Value("nowhere"), {}));
  check("mid-file after a failed locate");
  EXPECT_EQ(number(), middle);
  ASSERT_TRUE(t.Locate("num", db::Value(int64_t(2999)), {}));
  check("found far away");
  t.Prior();
  check("moved back");
  t.Next();
  t.Next();
  check("moved on");
  // Filtered, by text and by event, across the windows.
  t.SetFilter("num > 2500");
  t.SetFiltered(true);
  t.OnFilterRecord = [&](db::DataSet& ds, bool& accept) {
    std::string buffer;
    const int n = int(ds.FieldByName("num").AsInteger());
    accept = n % 2 == 0 && ds.FieldByName("titre").AsStringView(&buffer) == title(n);
  };
  seen = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    check("filtered");
    EXPECT_GT(number(), 2500);
    ++seen;
  }
  EXPECT_EQ(seen, 214);  // even numbers over 2500 that are not multiples of 7
  // Closed and opened again on the record left current.
  t.Close();
  t.OnFilterRecord = nullptr;
  t.SetFiltered(false);
  t.Open();
  t.Last();
  check("reopened");
}

TEST_F(DbfTableTest, RecordsAppendedElsewhereBecomeVisible) {
  DbfTable a, b;
  CreateNotes(a);
  a.Open();
  AppendNote(a, "1", "");
  b.SetFilePath(dir_);
  b.SetTableName("mesnotes.dbf");
  b.Open();
  b.Last();
  AppendNote(a, "2", "");
  b.Next();
  EXPECT_TRUE(b.Eof());
  EXPECT_EQ(b.RecordCount(), 2);
  EXPECT_EQ(Column(b, "numero"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(DbfTableTest, LockFieldIsStampedOnAppendAndAtEditStart) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("lock.dbf");
  t.FieldDefs().Add("_dbaselock", db::ftString, 24);
  t.FieldDefs().Add("a", db::ftString, 3);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("a").SetAsString("x");
  t.Post();
  const int rec = 32 * 3 + 1, field = rec + 1;  // header length, then the flag
  std::string dbf = Bytes(dir_ + "lock.dbf");
  uint16_t counter = GetLE16(dbf.data() + field);
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  EXPECT_EQ(uint8_t(dbf[field + 5]), tm.tm_year);
  EXPECT_EQ(uint8_t(dbf[field + 6]), tm.tm_mon + 1);
  struct utsname u;
  ::uname(&u);
  std::string station = std::string(u.machine).substr(0, 16);
  EXPECT_EQ(dbf.substr(field + 8, 16), station + std::string(16 - station.size(), ' '));

  t.Edit();  // stamped and written before any post
  EXPECT_EQ(GetLE16(Bytes(dir_ + "lock.dbf").data() + field), uint16_t(counter + 1));
  t.Cancel();
  EXPECT_EQ(t.FieldByName("a").AsString(), "x");
}

TEST_F(DbfTableTest, FilterTextAndEventSkipRecords) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  for (const char* n : {"1", "2", "3", "4"}) AppendNote(t, n, "");
  t.SetFilter("numero <> '2'");
  EXPECT_EQ(Column(t, "numero").size(), 4u);  // not filtered yet
  t.SetFiltered(true);
  EXPECT_EQ(Column(t, "numero"), (std::vector<std::string>{"1", "3", "4"}));
  t.OnFilterRecord = [](db::DataSet& ds, bool& accept) {
    accept = ds.FieldByName("numero").AsString() != "4";
  };
  t.Refresh();
  EXPECT_EQ(Column(t, "numero"), (std::vector<std::string>{"1", "3"}));
  EXPECT_FALSE(t.Locate("numero", db::Value("4"), {}));
  t.SetFiltered(false);
  EXPECT_TRUE(t.Locate("numero", db::Value("4"), {}));
}

TEST_F(DbfTableTest, FilterPatternsAndBadTexts) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  for (const char* n : {"TARTE", "tartelette", "Tarte", "SALADE"}) AppendNote(t, n, "");
  t.SetFiltered(true);
  struct Case {
    const char* filter;
    db::FilterOptions options;
    std::vector<std::string> expected;
  } cases[] = {
      {"numero = 'TAR*'", {}, {"TARTE"}},
      {"numero = 'TAR*'", {db::foCaseInsensitive}, {"TARTE", "tartelette", "Tarte"}},
      {"numero = 'TAR*'", {db::foNoPartialCompare}, {}},  // the star is a plain character
      {"numero = 'TAR'", {}, {}},
      {"numero = 'SALADE' OR numero = 'Tarte'", {}, {"Tarte", "SALADE"}},
  };
  for (const Case& c : cases) {
    t.SetFilterOptions(c.options);
    t.SetFilter(c.filter);
    EXPECT_EQ(Column(t, "numero"), c.expected) << c.filter;
  }

  // A text that does not compile is refused while open and dropped.
  EXPECT_THROW(t.SetFilter("numero = "), EDbfError);
  EXPECT_EQ(t.Filter(), "");
  EXPECT_EQ(Column(t, "numero").size(), 4u);

  // At open, a stored text that does not compile is dropped without an error.
  t.Close();
  t.SetFilter("nosuchfield = 1");
  EXPECT_NO_THROW(t.Open());
  EXPECT_EQ(t.Filter(), "");
  EXPECT_EQ(Column(t, "numero").size(), 4u);
}

TEST_F(DbfTableTest, IndexNameOfNoOpenIndexFallsBackToPhysicalOrder) {
  DbfTable t;
  CreateNotes(t);
  t.SetIndexName("numero");
  EXPECT_EQ(t.IndexName(), "numero");
  t.Open();
  EXPECT_EQ(t.IndexName(), "");
  AppendNote(t, "2", "");
  AppendNote(t, "1", "");
  t.SetIndexName("NUMERO");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(Column(t, "numero"), (std::vector<std::string>{"2", "1"}));
}

// A memory table opened from the images of a table file and its memo file;
// closing and reopening keeps both.
TEST_F(DbfTableTest, MemoryTableFromImages) {
  DbfTable disk;
  CreateNotes(disk);
  disk.Open();
  AppendNote(disk, "1", "first memo");
  disk.Close();
  auto image = [this](const std::string& name) {
    auto s = std::make_shared<MemoryStream>();
    const std::string b = Bytes(dir_ + name);
    s->data().assign(b.begin(), b.end());
    return s;
  };
  DbfTable t;
  t.SetStorage(stoMemory);
  t.SetMemoryStreams(image("mesnotes.dbf"), image("mesnotes.dbt"));
  t.Open();
  EXPECT_EQ(Column(t, "comment"), (std::vector<std::string>{"first memo"}));
  AppendNote(t, "2", "second memo");
  t.Close();
  t.Open();
  EXPECT_EQ(Column(t, "comment"), (std::vector<std::string>{"first memo", "second memo"}));
}

TEST_F(DbfTableTest, MemoryTable) {
  DbfTable t;
  t.SetStorage(stoMemory);
  t.SetTableName("mem.dbf");
  t.FieldDefs().Add("a", db::ftString, 5);
  t.Open();  // a memory table without a stream is created
  t.Append();
  t.FieldByName("a").SetAsString("kept");
  t.Post();
  t.Close();
  t.Open();
  EXPECT_EQ(Column(t, "a"), (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "mem.dbf"));
}

// Runs `body` in a child process; returns its exit code (or 100 + signal).
int InChild(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(DbfTableTest, WriteFailureDuringAppendPutsEverythingBack) {
  for (int variant = 0; variant < 4; ++variant) {
    const bool exclusive = variant & 1, with_memo = variant & 2;
    SCOPED_TRACE(variant);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    DbfTable t;
    CreateNotes(t);
    t.SetExclusive(exclusive);
    t.Open();
    AppendNote(t, "1", "first memo");
    AppendNote(t, "2", "second memo");
    t.Close();
    std::string before = Bytes(dir_ + "mesnotes.dbf");
    std::string memo_before = Bytes(dir_ + "mesnotes.dbt");

    int code = InChild([&] {
      DbfTable c;
      c.SetFilePath(dir_);
      c.SetTableName("mesnotes.dbf");
      c.SetExclusive(exclusive);
      c.Open();
      ::signal(SIGXFSZ, SIG_IGN);
      // No file may grow: the memo (when there is one) or the record fails.
      struct rlimit lim = {rlim_t(fs::file_size(dir_ + "mesnotes.dbf")), RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      c.Append();
      c.FieldByName("numero").SetAsString("3");
      if (with_memo) c.FieldByName("comment").SetAsString("third memo");
      try {
        c.Post();
      } catch (const EDbfWriteError& e) {
        return std::string(e.what()) == "Error while writing occurred. (Disk full?)" ? 0 : 2;
      }
      return 1;
    });
    EXPECT_EQ(code, 0);

    std::string after = Bytes(dir_ + "mesnotes.dbf");
    EXPECT_EQ(GetLE32(after.data() + 4), 2u);
    EXPECT_EQ(after.substr(129, 2 * 23), before.substr(129, 2 * 23));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(Bytes(dir_ + "mesnotes.dbt").substr(0, memo_before.size()).substr(512),
              memo_before.substr(512));
    t.Open();
    EXPECT_EQ(Column(t, "numero"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Column(t, "comment"), (std::vector<std::string>{"first memo", "second memo"}));
  }
}

TEST_F(DbfTableTest, TwoProcessesAppendingLoseNothing) {
  DbfTable t;
  CreateNotes(t);
  const int kEach = 1000;
  auto writer = [&](char tag) {
    return [&, tag] {
      DbfTable c;
      c.SetFilePath(dir_);
      c.SetTableName("mesnotes.dbf");
      c.Open();
      for (int i = 0; i < kEach; ++i) {
        std::string key = tag + std::to_string(i);
        AppendNote(c, key, "memo of " + key + std::string(size_t(i % 700), '.'));
      }
      return 0;
    };
  };
  pid_t a = ::fork();
  if (a == 0) ::_exit(InChild(writer('a')) == 0 ? 0 : 1);
  int code_b = InChild(writer('b'));
  int status = 0;
  ::waitpid(a, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(code_b, 0);

  t.Open();
  EXPECT_EQ(t.RecordCount(), 2 * kEach);
  std::set<std::string> seen;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string key = t.FieldByName("numero").AsString();
    int i = std::atoi(key.c_str() + 1);
    EXPECT_EQ(t.FieldByName("comment").AsString(),
              "memo of " + key + std::string(size_t(i % 700), '.'));
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), size_t(2 * kEach));
}

// Scans read records ahead; a new scan still sees what another process wrote.
TEST_F(DbfTableTest, NewScanSeesAnotherProcessesChanges) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  for (const char* n : {"1", "2", "3"}) AppendNote(t, n, "");
  ASSERT_EQ(Column(t, "numero"), (std::vector<std::string>{"1", "2", "3"}));
  const int code = InChild([this] {
    DbfTable other;
    other.SetFilePath(dir_);
    other.SetTableName("mesnotes.dbf");
    other.Open();
    other.Next();
    other.Edit();
    other.FieldByName("numero").SetAsString("two");
    other.Post();
    AppendNote(other, "4", "");
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(Column(t, "numero"), (std::vector<std::string>{"1", "two", "3", "4"}));
  EXPECT_TRUE(t.Locate("numero", db::Value("two"), {}));
}

TEST_F(DbfTableTest, EditOfARecordHeldElsewhereFailsAtEditStart) {
  DbfTable t;
  CreateNotes(t);
  t.Open();
  AppendNote(t, "1", "");
  AppendNote(t, "2", "");
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    DbfTable c;
    c.SetFilePath(dir_);
    c.SetTableName("mesnotes.dbf");
    c.Open();
    c.Edit();  // holds record 1
    char b = 'r';
    (void)!::write(to_parent[1], &b, 1);
    (void)!::read(to_child[0], &b, 1);
    c.Cancel();
    (void)!::write(to_parent[1], &b, 1);
    (void)!::read(to_child[0], &b, 1);
    ::_exit(0);
  }
  char b;
  ASSERT_EQ(::read(to_parent[0], &b, 1), 1);
  t.First();
  try {
    t.Edit();
    ADD_FAILURE() << "edit started on a held record";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Record locked.");
  }
  EXPECT_EQ(t.State(), db::dsBrowse);
  t.Next();
  t.Edit();  // another record is free
  t.Cancel();
  (void)!::write(to_child[1], &b, 1);
  ASSERT_EQ(::read(to_parent[0], &b, 1), 1);
  t.First();
  t.Edit();  // released by the other process
  t.Cancel();
  (void)!::write(to_child[1], &b, 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two table objects of one process on one file exclude each other as two
// processes do, and closing one keeps the other's record lock.
TEST_F(DbfTableTest, TwoTablesOfOneProcessExcludeEachOther) {
  DbfTable a;
  CreateNotes(a);
  a.Open();
  AppendNote(a, "1", "un");
  a.First();
  a.Edit();
  const auto edit_refused = [this] {
    DbfTable b;
    b.SetFilePath(dir_);
    b.SetTableName("mesnotes.dbf");
    b.Open();
    try {
      b.Edit();
    } catch (const EDbfError& e) {
      return std::string(e.what()) == "Record locked.";
    }
    return false;
  };
  EXPECT_TRUE(edit_refused());  // b is closed again on the way out
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(edit_refused() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the lock went with the other object";
  a.FieldByName("comment").SetAsString("deux");
  a.Post();
  EXPECT_FALSE(edit_refused());
}

// Errors about one file name it, their messages unchanged: a table whose
// header is refused, a directory in a table's place, a key that a unique tag
// already holds (the index file).
TEST_F(DbfTableTest, ErrorsNameTheirFile) {
  std::ofstream(dir_ + "junk.dbf") << "pas une table";
  fs::create_directory(dir_ + "dir.dbf");
  const struct {
    const char* table;
    const char* message_start;
    int error_code;  // of a refused open
  } cases[] = {{"junk.dbf", "Invalid DBF file.", 0}, {"dir.dbf", "Cannot open file", EISDIR}};
  for (const auto& c : cases) {
    DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName(c.table);
    try {
      t.Open();
      ADD_FAILURE() << c.table;
    } catch (const EFileOpenError& e) {
      EXPECT_EQ(e.file_name(), dir_ + c.table);
      EXPECT_EQ(e.error_code(), c.error_code) << c.table;
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.file_name(), dir_ + c.table);
      EXPECT_EQ(c.error_code, 0) << c.table;
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
  }

  DbfTable t;
  CreateNotes(t);
  t.Open();
  t.AddIndex("NUMERO", "NUMERO", {db::ixPrimary, db::ixUnique});
  AppendNote(t, "3", "first");
  try {
    AppendNote(t, "3", "again");
    ADD_FAILURE() << "a second note 3 was stored";
  } catch (const EDbfKeyViolation& e) {
    EXPECT_EQ(e.file_name(), dir_ + "mesnotes.mdx");
    EXPECT_EQ(std::string(e.what()).rfind("Key violation.", 0), 0u) << e.what();
    t.Cancel();
  }
}

// A locate through another tag finds a record that the current order may not
// show: then it answers as the scan in the current order does.
TEST_F(DbfTableTest, LocateThroughAnotherTagStandsOnlyOnARecordTheOrderShows) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("locate.dbf");
  t.SetTableLevel(4);
  t.FieldDefs().Add("name", db::ftString, 6);
  t.FieldDefs().Add("num", db::ftInteger, 4);
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  const std::pair<const char*, int> rows[] = {{"a", 1}, {"a", 2}, {"b", 3}};
  for (const auto& [name, num] : rows) {
    t.Append();
    t.FieldByName("name").SetAsString(name);
    t.FieldByName("num").SetAsInteger(num);
    t.Post();
  }
  t.AddIndex("UNAME", "NAME", {db::ixUnique});  // shows records 1 and 3
  t.AddIndex("NUM", "NUM", {});
  t.SetIndexName("UNAME");
  EXPECT_FALSE(t.Locate("num", db::Value(2), {}));  // record 2 is not in UNAME
  EXPECT_TRUE(t.Locate("num", db::Value(3), {}));
  EXPECT_EQ(t.PhysicalRecNo(), 3);
  EXPECT_EQ(t.FieldByName("name").AsString(), "b");

  t.SetIndexName("NUM");
  t.SetRange(db::Value(1), db::Value(1));
  EXPECT_FALSE(t.Locate("name", db::Value("b"), {}));  // found by UNAME, out of the range
  EXPECT_TRUE(t.Locate("name", db::Value("a"), {}));
  EXPECT_EQ(t.PhysicalRecNo(), 1);
}

// A refused edit puts every tag back as it was: a unique tag that never held
// the record does not gain it.
TEST_F(DbfTableTest, ARefusedEditLeavesAUniqueTagAsItWas) {
  DbfTable t;
  t.SetFilePath(dir_);
  t.SetTableName("refused.dbf");
  t.SetTableLevel(4);
  t.FieldDefs().Add("name", db::ftString, 4);
  t.FieldDefs().Add("num", db::ftInteger, 3);
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  for (const char* name : {"c", "a"}) {
    t.Append();
    t.FieldByName("name").SetAsString(name);
    t.FieldByName("num").SetAsInteger(0);
    t.Post();
  }
  t.AddIndex("UNUM", "NUM", {db::ixUnique});  // holds record 1 only
  t.AddIndex("DNAME", "NAME", {db::ixPrimary});
  ASSERT_TRUE(t.Locate("name", db::Value("c"), {}));
  t.Edit();
  t.FieldByName("name").SetAsString("dd");
  t.FieldByName("num").SetAsInteger(1);
  t.Post();
  ASSERT_TRUE(t.Locate("name", db::Value("a"), {}));
  t.Edit();
  t.FieldByName("name").SetAsString("dd");  // refused by DNAME
  t.FieldByName("num").SetAsInteger(1);
  EXPECT_THROW(t.Post(), db::EDatabaseError);
  t.Cancel();
  t.SetIndexName("UNUM");
  EXPECT_EQ(Column(t, "name"), std::vector<std::string>{"dd"});
}

}  // namespace
}  // namespace dbf
