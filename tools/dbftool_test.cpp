/*
 * Runs the dbftool executable through a shell and compares its exit status and output with what
 * hand-computed tables should give. Tests build a table through the dbf library, in many cases
 * patch single bytes at known file offsets, and only then start the tool, so the writer has to be
 * finished with the file before the tool opens it. MakeNotes, MakeTable and StoreMemo produce the
 * fixtures, Patch damages or relabels them, and Dbftool runs the command. The fixture class owns a
 * temporary directory that holds a test's files and goes away with it. Exit status 0 stands for
 * success, 1 for a failed operation or a problem found, and 2 for a wrong command line.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/table/dbf_dbffile.h"
#include "dbf/table/dbf_memo.h"
#include "tools/dbftool_testutil.h"

namespace {

using dbftool_test::Result;

// The arguments go unescaped into a shell command line, which is why tests can pass quotes, pipes,
// redirections and further commands. Only standard output is captured, so a test that looks at
// error messages has to add 2>&1.
Result Dbftool(const std::string& args) {
  return dbftool_test::Run(args);
}

// Gives each test its own directory, so that tables with the same name in different tests never
// meet, even when tests run in parallel.
class DbftoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dbftool_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // Assigned only after mkdtemp succeeded; until then dir_ is empty and TearDown has no
    // directory to remove.
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  // The notes table with two records, the second deleted.
  std::string MakeNotes() {
    // The memo file is created beside this path, with the same base name and its own extension.
    const std::string path = dir_ + "/mesnotes.dbf";
    dbf::DbfFieldDefs defs(dbf::xBaseIV);
    defs.Add("numero", db::ftString, 10);
    defs.Add("notation", db::ftString, 2);
    defs.Add("comment", db::ftMemo);
    dbf::DbfFile f;
    f.SetFileName(path);
    f.SetMode(dbf::pfExclusiveCreate);
    // Name and mode are set before Open, and FinishCreate then lays down the fields. The record
    // length can be used only after that, because it follows from the field definitions.
    f.Open();
    f.FinishCreate(defs, dbf::kDbaseMemoBlockSize);
    // One byte for the deletion flag plus the fields: 1 + 10 + 2 + 10 = 23 bytes.
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    const char* rows[][3] = {{"12", "5", "Très bon, \"vraiment\""}, {"7", "1", "Raté"}};
    for (int n = 1; n <= 2; ++n) {
      // The buffer serves both rows, so it is reset before each one is filled in.
      f.InitRecord(record.data());
      for (int i = 0; i < 2; ++i) {
        const dbf::FieldValue v = std::string(rows[n - 1][i]);
        f.SetFieldData(f.FieldDefs()[i], db::ftString, &v, record.data());
      }
      // The memo is written before its field, because the record holds only the block number,
      // which WriteMemo hands back through this variable.
      int64_t block = 0;
      f.Memo()->WriteMemo(&block, rows[n - 1][2]);
      const dbf::FieldValue b = block;
      f.SetFieldData(f.FieldDefs()[2], db::ftInteger, &b, record.data());
      // Byte 0 of a record is its deletion flag: an asterisk marks it deleted, a blank marks it
      // live. The record stays in the file and still counts.
      if (n == 2) record[0] = '*';
      f.AppendRecord(record.data());
    }
    return path;
  }

  std::string dir_;
};

TEST_F(DbftoolTest, HelpAndVersion) {
  // The third form names a command but no file. Help wins over that usage error, so the status is
  // 0 and not 2.
  for (const char* flag : {"--help", "-h", "dump --help"}) {
    const Result help = Dbftool(flag);
    EXPECT_EQ(help.status, 0) << flag;
    for (const char* word :
         {"info FILE", "dump FILE", "verify FILE", "index FILE", "pack FILE", "reindex FILE",
          "--filter EXPR", "--case-insensitive", "--encoding CP", "--raw", "--json", "--order TAG",
          "--keys TAG", "--help", "--version", "Exit status: 0"})
      EXPECT_NE(help.out.find(word), std::string::npos) << flag << ": " << word;
  }
  for (const char* flag : {"--version", "-V", "info --version"}) {
    const Result version = Dbftool(flag);
    EXPECT_EQ(version.status, 0) << flag;
    // Compared as a whole, so one extra line of output would fail the test.
    EXPECT_EQ(version.out, std::string("dbftool ") + MIJOTIN_VERSION + "\n") << flag;
  }
}

// Every usage error ends with status 2 and says what is wrong.
TEST_F(DbftoolTest, UsageErrors) {
  const std::string notes = MakeNotes();
  // Each message is a fragment that must occur in the error text, not the whole of it.
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate " + notes, "unknown command \"frobnicate\""},
      {"info", "info: no file given"},
      {"dump --json", "dump: no file given"},
      {"info " + notes + " other.dbf", "\"other.dbf\" is one too many"},
      {"dump " + notes + " --filter", "option '--filter' requires an argument"},
      {"dump " + notes + " --order", "requires an argument"},
      {"index x.mdx --keys", "requires an argument"},
      {"dump " + notes + " --nosuch", "unrecognized option '--nosuch'"},
      {"dump " + notes + " -x", "unrecognized option '-x'"},
      {"dump " + notes + " --raw=1", "option '--raw' takes no argument"},
      {"dump " + notes + " --keys TAG", "--keys is not an option of dump"},
      {"index x.mdx --json", "--json is not an option of index"},
      {"info " + notes + " --filter x", "--filter is not an option of info"},
      {"dump " + notes + " --raw --encoding 437", "--raw and --encoding cannot go together"},
  };
  for (const auto& c : cases) {
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output is dropped. Only error text is left in r.out, so a message printed to the
    // wrong stream fails the test. The other way round, both would be lost.
    const Result r = Dbftool(c.args + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find("Try 'dbftool --help'"), std::string::npos) << c.args;
  }
}

// Options stand before or after the command and the file alike; "--" ends them.
TEST_F(DbftoolTest, OptionsInAnyPosition) {
  const std::string notes = MakeNotes();
  const std::string expected = Dbftool("dump " + notes + " --json --filter \"notation = '5'\"").out;
  // Guards the comparisons below: if every call failed with empty output, they would all agree and
  // prove nothing.
  ASSERT_NE(expected.find("\"NUMERO\":\"12\""), std::string::npos) << expected;
  for (const std::string& args : {"--json dump " + notes + " --filter \"notation = '5'\"",
                                  "--filter \"notation = '5'\" --json dump " + notes,
                                  "dump --filter=\"notation = '5'\" --json " + notes,
                                  "dump --json --filter \"notation = '5'\" -- " + notes})
    EXPECT_EQ(Dbftool(args).out, expected) << args;
  const std::string dashed = dir_ + "/-x.dbf";
  // Only the .dbf is renamed and the memo file keeps its old name, so info has to manage without
  // finding the memos.
  ASSERT_EQ(std::rename(notes.c_str(), dashed.c_str()), 0);
  const Result r = Dbftool("info -- " + dashed);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Records: 2"), std::string::npos) << r.out;
}

TEST_F(DbftoolTest, InfoDescribesTheTable) {
  // The expected numbers follow from the layout: a header of 32 + 3 * 32 + 1 = 129 bytes and
  // records of 1 + 10 + 2 + 10 = 23. The record count of 2 includes the deleted record.
  const Result r = Dbftool("info " + MakeNotes());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"Variant: dBASE IV (level 4)\n", "Version byte: 0x8B\n", "Records: 2\n",
                           "Header length: 129\n", "Record length: 23\n",
                           "Language driver: 0x58 (code page 1252)\n", "Fields: 3\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_NE(r.out.find("COMMENT"), std::string::npos);
}

TEST_F(DbftoolTest, DumpWritesCsv) {
  const Result r = Dbftool("dump " + MakeNotes());
  ASSERT_EQ(r.status, 0) << r.out;
  // The deletion flag becomes the first column, empty for a live record. A value with a comma or a
  // quote is put in quotes and its own quotes are doubled, while a plain value such as Raté stays
  // bare. Lines end in CR LF.
  EXPECT_EQ(r.out,
            "DELETED,NUMERO,NOTATION,COMMENT\r\n"
            ",12,5,\"Très bon, \"\"vraiment\"\"\"\r\n"
            "*,7,1,Raté\r\n");
}

// --order walks a tag (named in any letter case); a tag the table lacks is
// an error.
TEST_F(DbftoolTest, DumpInTagOrder) {
  const std::string notes = MakeNotes();
  {
    // The inner block destroys the table object before the tool opens the same files.
    dbf::DbfTable t;
    t.SetTableName(notes);
    t.SetExclusive(true);
    t.Open();
    // NUMERO is text, so "7" sorts after "12" and the descending tag puts record 2 first. An
    // ascending tag would give the same order as the file itself and could not show that the tag
    // was used.
    t.AddIndex("DOWN", "NUMERO", {db::ixDescending});
  }
  Result r = Dbftool("dump " + notes + " --order down");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "DELETED,NUMERO,NOTATION,COMMENT\r\n"
            "*,7,1,Raté\r\n"
            ",12,5,\"Très bon, \"\"vraiment\"\"\"\r\n");
  r = Dbftool("dump " + notes + " --order NOSUCH 2>&1");
  // A tag that does not exist is found out only with the table open, hence status 1. Leaving out
  // the tag name, as below, is a usage error with status 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no index tag \"NOSUCH\""), std::string::npos) << r.out;
  EXPECT_EQ(Dbftool("dump " + notes + " --order 2>&1").status, 2);
}

TEST_F(DbftoolTest, DumpFilterKeepsMatchingRecords) {
  const std::string notes = MakeNotes();
  // The text in out has to occur somewhere in the output. An expression that cannot be used gives
  // status 1, a missing one gives status 2.
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"--filter \"notation = '5'\"", 0,
       "DELETED,NUMERO,NOTATION,COMMENT\r\n,12,5,\"Très bon, \"\"vraiment\"\"\"\r\n"},
      {"--filter \"comment = 'x'\" 2>&1", 1, "invalid field type"},  // memo fields cannot be named
      {"--filter \"numero = \" 2>&1", 1, "dbftool: " + notes + ": bad filter \"numero = \": "},
      {"--filter \"NUMERO=\" 2>&1", 1, "bad filter \"NUMERO=\": "},
      {"--filter 2>&1", 2, "requires an argument"},
  };
  for (const Case& c : cases) {
    const Result r = Dbftool("dump " + notes + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST_F(DbftoolTest, DumpFilterPatternWithCase) {
  const std::string path = dir_ + "/titres.dbf";
  dbf::DbfTable t;
  t.SetTableName(path);
  t.FieldDefs().Add("TITREMAJ", db::ftString, 20);
  t.FieldDefs().Add("IMAGE", db::ftBlob);
  // The level decides the file format, so it is set before CreateTable writes the header.
  t.SetTableLevel(7);
  t.CreateTable();
  t.Open();
  for (const char* title : {"TARTE AUX POMMES", "Tartelette", "SALADE"}) {
    t.Append();
    t.FieldByName("TITREMAJ").SetAsString(title);
    // The explicit length 6 is needed because the bytes contain a NUL; without it the string would
    // end after four. The dump below shows this same 6.
    t.FieldByName("IMAGE").SetAsString(std::string("\x89PNG\0\1", 6));
    t.Post();
  }
  // Closed before the tool reads the table, so that all three records are in the file.
  t.Close();
  // The asterisk stands for any ending. Letter case counts by default, so TAR* takes TARTE AUX
  // POMMES and leaves Tartelette, which the second run brings in.
  Result r = Dbftool("dump " + path + " --filter \"TITREMAJ = 'TAR*'\"");
  EXPECT_EQ(r.out, "DELETED,TITREMAJ,IMAGE\r\n,TARTE AUX POMMES,<binary memo: 6 bytes>\r\n");
  r = Dbftool("dump " + path + " --filter \"TITREMAJ = 'TAR*'\" --case-insensitive");
  EXPECT_EQ(r.out,
            "DELETED,TITREMAJ,IMAGE\r\n,TARTE AUX POMMES,<binary memo: 6 bytes>\r\n"
            ",Tartelette,<binary memo: 6 bytes>\r\n");
}

TEST_F(DbftoolTest, VerifyListsEachProblem) {
  const std::string notes = MakeNotes();
  // The undamaged table must give no output at all, so the lines reported later come from the
  // three patches alone.
  Result r = Dbftool("verify " + notes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");

  // Header 129, records of 23 bytes: flag, numero(10), notation(2), comment(10).
  std::fstream f(notes, std::ios::in | std::ios::out | std::ios::binary);
  // The record count starts at offset 4, low byte first. Changing this byte alone turns 2 into 5,
  // because the higher bytes are zero.
  f.seekp(4);
  f.write("\x05", 1);  // stored count 5
  // The first record starts right after the header, and its first byte is the flag. X is 0x58, the
  // value the report prints.
  f.seekp(129);
  f.write("X", 1);  // record 1: no valid deletion flag
  // Record 2 starts at 129 + 23 = 152, and COMMENT follows the flag and the two text fields, 1 +
  // 10 + 2 = 13 bytes further, at 165.
  f.seekp(129 + 23 + 13);
  f.write("       999", 10);  // record 2: a memo block far beyond the .dbt
  // The writes are buffered, so the stream is closed before the tool looks at the file.
  f.close();
  r = Dbftool("verify " + notes);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "header: stored record count 5, the file holds 2 records\n"
            "record 1: deletion flag 0x58 is neither blank nor \"*\"\n"
            "record 2, field COMMENT: memo block 999 is beyond the memo file\n");
}

TEST_F(DbftoolTest, BadFilesFail) {
  const std::string bad = dir_ + "/bad.dbf";
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // tool starts.
  std::ofstream(bad) << std::string(64, '\x8E');
  Result r = Dbftool("info " + bad + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Invalid DBF file."), std::string::npos) << r.out;
  r = Dbftool("dump " + dir_ + "/missing.dbf 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("file not found"), std::string::npos) << r.out;
}

// A table of one record per row, written through the table component; `setup`
// may change the file afterwards.
struct Column {
  const char* name;
  db::FieldType type;
  // 0 for types whose size follows from the type, such as dates and memos.
  int length;
  int decimals;
};

using dbftool_test::Patch;
using dbftool_test::ReadAll;

// Creates the table at the given level, appends the rows in order and returns path, so that a call
// can stand where a path is needed. The table is closed by then, and callers may patch the file at
// once. Without rows it is a valid table of no records.
std::string MakeTable(const std::string& path, int level, const std::vector<Column>& columns,
                      const std::vector<std::vector<std::string>>& rows) {
  dbf::DbfTable t;
  t.SetTableName(path);
  t.SetTableLevel(level);
  for (const Column& c : columns)
    t.FieldDefs().Add(c.name, c.type, c.length, false).precision = c.decimals;
  t.CreateTable();
  t.Open();
  for (const auto& row : rows) {
    t.Append();
    // An empty string leaves its field unassigned: a memo field then has no memo, and an
    // auto-increment field keeps the number the table gives it.
    for (size_t i = 0; i < row.size(); ++i)
      if (!row[i].empty()) t.Fields(int(i)).SetAsString(row[i]);
    t.Post();
  }
  t.Close();
  return path;
}

// Stores `bytes` as they are (no conversion) as the memo of field `field` of
// record 1.
void StoreMemo(const std::string& path, int field, const std::string& bytes) {
  dbf::DbfFile f;
  f.SetFileName(path);
  f.SetMode(dbf::pfExclusiveOpen);
  f.Open();
  std::vector<uint8_t> record(size_t(f.RecordLength()));
  f.ReadRecord(1, record.data());
  int64_t block = 0;
  // The call changes block from 0 to the number of the block written, which must then go into the
  // record.
  f.Memo()->WriteMemo(&block, bytes);
  const dbf::FieldValue b = block;
  f.SetFieldData(f.FieldDefs()[field], db::ftInteger, &b, record.data());
  // SetFieldData changed only the buffer; without this write the record on disk would still point
  // at its former memo.
  f.WriteRecord(1, record.data());
}

bool IsUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes the lead byte calls for. Bytes 80 to C1 and F5 to FF cannot
    // start a character and give -1.
    const int n = c < 0x80                 ? 0
                  : c >= 0xC2 && c <= 0xDF ? 1
                  : c >= 0xE0 && c <= 0xEF ? 2
                  : c >= 0xF0 && c <= 0xF4 ? 3
                                           : -1;
    // A negative n is caught first, before it is converted to an unsigned size. Otherwise the last
    // continuation byte must lie inside the string: with size 3, a lead byte C3 at i = 2 needs
    // index 3 and fails. For plain ASCII the added 1 keeps the test from firing on the last byte.
    if (n < 0 || i + size_t(n) >= s.size() + (n == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + size_t(k)]) & 0xC0) != 0x80) return false;
    i += size_t(n) + 1;
  }
  return true;
}

TEST_F(DbftoolTest, DumpNeverCutsAValueAndPrintsExactNumbers) {
  // Level 7: C 12, O 8, N 10.2; header 68 + 3 * 48 + 1 = 213.
  const std::string path = dir_ + "/n.dbf";
  {
    dbf::DbfFieldDefs defs(dbf::xBaseVII);
    const std::tuple<const char*, char, int, int> columns[] = {
        {"TEXTE", 'C', 12, 0}, {"REEL", 'O', 8, 0}, {"PRIX", 'N', 10, 2}};
    for (auto [name, letter, length, decimals] : columns) {
      // The fields are defined by their native letters and sizes, so the byte offsets used below
      // are known: TEXTE at 1, REEL at 13, PRIX at 21.
      dbf::DbfFieldDef& f = defs.Add();
      f.SetFieldName(name);
      f.SetNativeType(letter);
      f.SetSize(length);
      f.SetPrecision(decimals);
    }
    dbf::DbfFile f;
    f.SetFileName(path);
    f.SetMode(dbf::pfExclusiveCreate);
    f.SetDbfVersion(dbf::xBaseVII);
    f.Open();
    // The memo block size is 0 because the table has no memo field.
    f.FinishCreate(defs, 0);
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    f.InitRecord(record.data());
    std::memcpy(record.data() + 1, "a\0b,c", 5);                             // a NUL inside
    // An O field holds a double with the high byte first and, for positive numbers, the sign bit
    // set, so 7F EF FF... is stored as FF EF FF....
    std::memcpy(record.data() + 13, "\xFF\xEF\xFF\xFF\xFF\xFF\xFF\xFF", 8);  // the largest double
    const dbf::FieldValue price = 0.1;
    f.SetFieldData(f.FieldDefs()[2], db::ftFloat, &price, record.data());
    f.AppendRecord(record.data());
  }
  Result r = Dbftool("dump " + path);
  ASSERT_EQ(r.status, 0) << r.out;
  // An array, so that sizeof counts past the NUL inside the value; 1 is taken off for the
  // terminator.
  const char expected[] = "DELETED,TEXTE,REEL,PRIX\r\n,\"a\0b,c\",1.7976931348623157e+308,0.1\r\n";
  EXPECT_EQ(r.out, std::string(expected, sizeof expected - 1));
  r = Dbftool("dump " + path + " --json");
  EXPECT_EQ(r.out,
            "{\"DELETED\":false,\"TEXTE\":\"a\\u0000b,c\",\"REEL\":1.7976931348623157e+308,"
            "\"PRIX\":0.1}\n");
}

TEST_F(DbftoolTest, DumpWritesTextAsUtf8) {
  // "Crème brûlée" in three code pages; the language byte names the first two.
  struct Case {
    uint8_t language;
    // The literals are split after an escape such as \x82 because the following e is itself a hex
    // digit and would be read as part of it.
    std::string stored;
    std::string options;
    // In the last case the è of the UTF-8 text is the bytes C3 A8, which code page 850 shows as ├
    // and ¿.
    std::string shown;
  } cases[] = {
      {0x01,
       "Cr\x8Ame br\x96l\x82"
       "e",
       "", "Crème brûlée"},  // code page 437
      {0x03,
       "Cr\xE8me br\xFBl\xE9"
       "e",
       "", "Crème brûlée"},                        // code page 1252
      {0x58, "Crème brûlée", "", "Crème brûlée"},  // UTF-8 as stored
      {0x03,
       "Cr\xE8me br\xFBl\xE9"
       "e",
       "--raw",
       "Cr\xE8me br\xFBl\xE9"
       "e"},
      {0x58,
       "Cr\x8Ame br\x96l\x82"
       "e",
       "--encoding 437", "Crème brûlée"},
      {0x58, "Crème", "--encoding CP850", "Cr├¿me"},  // forced: UTF-8 bytes read as 850
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + " " + std::to_string(c.language));
    const std::string path =
        MakeTable(dir_ + "/cp" + std::to_string(n++) + ".dbf", 4,
                  {{"TITRE", db::ftString, 20, 0}, {"TEXTE", db::ftMemo, 0, 0}}, {{"x", "memo"}});
    // Header 32 + 2 * 32 + 1 = 97; the title at record offset 1.
    Patch(path, 29, std::string(1, char(c.language)));
    // Overwrites the x and some of the blanks after it. The longest stored form takes 15 of the 20
    // bytes, and dump leaves off the blanks that remain.
    Patch(path, 97 + 1, c.stored);
    // The comma makes dump quote the memo, so the memo shows decoding and quoting together.
    StoreMemo(path, 1, c.stored + ", " + c.stored);
    const Result r = Dbftool("dump " + path + " " + c.options);
    EXPECT_EQ(r.out,
              "DELETED,TITRE,TEXTE\r\n," + c.shown + ",\"" + c.shown + ", " + c.shown + "\"\r\n");
  }
}

// JSON is read back by Python's parser: decoded text as UTF-8, --raw text
// with each byte from 0x80 up escaped, so that its Latin-1 reading gives the
// stored bytes back.
TEST_F(DbftoolTest, JsonOfBytesThatAreNotUtf8) {
  // Contains a quote and a backslash, the characters JSON has to escape in either mode.
  const std::string title =
      "Cr\xE8me \"\\ br\xFBl\xE9"
      "e";  // code page 1252
  // Byte 80 tells the two modes apart: code page 1252 makes it €, while --raw gives U+0080, which
  // is C2 80 in UTF-8. C3 A9 is valid UTF-8 by itself, but the FF before it makes the whole memo
  // invalid.
  const std::string memo = std::string("\xFF\x80\x01 \xC3\xA9", 6);
  const struct {
    uint8_t language;
    const char* options;
    std::string title, memo;  // the strings parsed, as UTF-8
  } cases[] = {
      {0x03, "--json", "Crème \"\\ brûlée", "ÿ€\x01 Ã©"},
      {0x03, "--raw --json", "Crème \"\\ brûlée", "ÿ\xC2\x80\x01 Ã©"},
      {0x58, "--json", "Crème \"\\ brûlée", "ÿ€\x01 Ã©"},  // not UTF-8: decoded as 1252
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + std::to_string(c.language));
    const std::string path =
        MakeTable(dir_ + "/json" + std::to_string(n++) + ".dbf", 4,
                  {{"TITRE", db::ftString, 20, 0}, {"TEXTE", db::ftMemo, 0, 0}}, {{"x", "memo"}});
    Patch(path, 29, std::string(1, char(c.language)));
    Patch(path, 97 + 1, title);
    StoreMemo(path, 1, memo);
    // The script sits in single quotes for the shell and so uses only double quotes itself. It
    // writes bytes, so the result does not depend on Python's output encoding.
    const Result r =
        Dbftool("dump " + path + " " + c.options +
                " | python3 -c 'import json, sys\n"
                "for line in sys.stdin:\n"
                "    o = json.loads(line)\n"
                "    sys.stdout.buffer.write((o[\"TITRE\"] + \"|\" + o[\"TEXTE\"]).encode())'");
    // The status of a pipeline is that of its last command, so this checks that Python could parse
    // the line.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, c.title + "|" + c.memo);
  }
}

// Memos larger than what dump judges in memory are streamed: decoded across
// piece boundaries, quotes doubled piece by piece.
TEST_F(DbftoolTest, DumpStreamsLargeMemos) {
  struct Case {
    uint8_t language;
    std::string unit;   // as stored
    std::string shown;  // in the CSV
  } cases[] = {
      {0x01, "\x8A\"x", "è\"\"x"},  // code page 437, 3 bytes
      {0x58, "é\"ab", "é\"\"ab"},   // UTF-8 already, 5 bytes: pieces cut the é
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = MakeTable(dir_ + "/big" + std::to_string(n++) + ".dbf", 4,
                                       {{"TEXTE", db::ftMemo, 0, 0}}, {{"x"}});
    Patch(path, 29, std::string(1, char(c.language)));
    std::string stored, shown;
    // Makes 1.2 million bytes for the first case and 2 million for the second.
    for (int i = 0; i < 400000; ++i) {
      stored += c.unit;
      shown += c.shown;
    }
    StoreMemo(path, 0, stored);
    const Result r = Dbftool("dump " + path);
    EXPECT_EQ(r.status, 0);
    // Compared inside EXPECT_TRUE, so a failure prints the language byte and not megabytes of
    // text.
    EXPECT_TRUE(r.out == "DELETED,TEXTE\r\n,\"" + shown + "\"\r\n") << int(c.language);
  }
}

TEST_F(DbftoolTest, DumpOfTheSampleCollectionIsItsUtf8Text) {
  const std::string base = std::string(MIJOTIN_BINARY_DIR) + "/app/recettebase.dbf";
  std::ifstream probe(base);
  // The collection comes from another build step, so its absence skips the test and does not fail
  // it.
  if (!probe) GTEST_SKIP() << "the sample collection is not built";
  const Result csv = Dbftool("dump " + base);
  ASSERT_EQ(csv.status, 0);
  EXPECT_TRUE(IsUtf8(csv.out));
  EXPECT_TRUE(Dbftool("dump " + base + " --raw").out == csv.out);  // UTF-8 already: unchanged
  EXPECT_EQ(Dbftool("verify " + base).out, "");
}

// Binary memos of every letter that holds them show their size.
TEST_F(DbftoolTest, DumpShowsBinaryMemosOfEveryLetter) {
  struct Case {
    int level;
    db::FieldType type;  // ftBlob: B at level 7, P at 25, W at 30
  } cases[] = {{4, db::ftDBaseOle}, {7, db::ftBlob}, {25, db::ftBlob}, {30, db::ftBlob}};
  for (const Case& c : cases) {
    // The second row leaves its memo unassigned, which must show as an empty column and not as a
    // binary memo of 0 bytes.
    const std::string path =
        MakeTable(dir_ + "/bin" + std::to_string(c.level) + ".dbf", c.level,
                  {{"IMAGE", c.type, 0, 0}}, {{std::string("\x89PNG\0\1", 6)}, {""}});
    const Result r = Dbftool("dump " + path);
    EXPECT_EQ(r.status, 0) << c.level;
    EXPECT_EQ(r.out, "DELETED,IMAGE\r\n,<binary memo: 6 bytes>\r\n,\r\n") << c.level;
  }
}

TEST_F(DbftoolTest, InfoShowsTheStoredLengths) {
  const std::string path = MakeTable(dir_ + "/d.dbf", 4, {{"JOUR", db::ftDate, 0, 0}}, {});
  // The first field descriptor starts at 32, with the length at +16 and the decimals at +17. The 8
  // is what was there already; only the 2 is new.
  Patch(path, 32 + 16, "\x08\x02");  // decimals 2 on a D field: read as 8, 0
  const Result r = Dbftool("info " + path);
  EXPECT_NE(
      r.out.find("JOUR                             D         8        2      1  (used as 8, 0)"),
      std::string::npos)
      << r.out;
}

// One small fixture per kind of damage, each reported with its record and field.
TEST_F(DbftoolTest, VerifyReportsEachKindOfDamage) {
  const std::vector<Column> notes = {{"NUMERO", db::ftString, 10, 0},
                                     {"COMMENT", db::ftMemo, 0, 0}};
  // Level 4: header 97, records of 21 bytes (flag, NUMERO 10, COMMENT 10).
  auto level4 = [&](const std::string& name) {
    // With blocks of 512 bytes, the first memo lies in block 1, the 600 characters and their
    // 8-byte header fill blocks 2 and 3, and the third memo starts at block 4.
    return MakeTable(dir_ + "/" + name, 4, notes,
                     {{"1", "premier"}, {"2", std::string(600, 'x')}, {"3", "troisième"}});
  };
  struct Case {
    std::string name;
    // Called only when its case is reached in the loop below; it builds the damaged table and
    // returns its path.
    std::function<std::string()> make;
    std::string report;
  } cases[] = {
      {"flavour",
       [&] {
         // A dBASE III memo file (version byte 0x83) holding a dBASE IV block.
         const std::string p = MakeTable(dir_ + "/flavour.dbf", 3, notes, {{"1", "premier"}});
         // The length 0F is 15: 8 bytes of header and the 7 of "premier". The patch also covers
         // the first of the two 1A bytes after the text, so the terminator is gone too and the
         // report names both.
         Patch(dir_ + "/flavour.dbt", 512, std::string("\xFF\xFF\x08\x00\x0F\x00\x00\x00", 8));
         return p;
       },
       "record 1, field COMMENT: memo block 1 holds a dBASE IV block header in a dBASE III memo "
       "file; has no 1A 1A terminator before the end of the memo file\n"},
      {"length",
       [&] {
         const std::string p = level4("length.dbf");
         // The literal becomes a string that ends at its first NUL, so two bytes are written. The
         // upper half of the length is already 0, since 608 fits in 16 bits. The length is thus
         // 65535, and less the 8 header bytes 65527.
         Patch(dir_ + "/length.dbt", 1024 + 4, "\xFF\xFF\x00\x00");
         return p;
       },
       "record 2, field COMMENT: memo block 2 has a length of 65527 bytes, past the end of the "
       "memo file\n"},
      {"shared",
       [&] {
         const std::string p = level4("shared.dbf");
         // Record 3 starts at 97 + 2 * 21 = 139, and its COMMENT comes after the flag and NUMERO,
         // at 150.
         Patch(p, 97 + 2 * 21 + 11, "0000000002");  // record 3 points at record 2's memo
         return p;
       },
       "record 3, field COMMENT: memo block 2 is shared with record 2, field COMMENT\n"},
      {"no header",
       [&] {
         const std::string p = level4("noheader.dbf");
         Patch(dir_ + "/noheader.dbt", 512, std::string("texte\x1A\x1A", 7));
         return p;
       },
       "record 1, field COMMENT: memo block 1 has no dBASE IV block header (FF FF 08 00)\n"},
      {"record length",
       [&] {
         const std::string p = MakeTable(
             dir_ + "/reclen.dbf", 4,
             {{"NUMERO", db::ftString, 10, 0}, {"NOTE", db::ftString, 2, 0}}, {{"1", "5"}});
         // The second descriptor starts at 64. The sum becomes 1 + 10 + 1 = 12, against the 13 the
         // header still states.
         Patch(p, 32 + 32 + 16, "\x01");  // NOTE takes 1 byte of the 2 the records hold
         return p;
       },
       "header: the field lengths add up to 12 bytes, the record length is 13\n"},
      {"undecodable",
       [&] {
         // Built without damage; the loop first checks that these values pass and then patches
         // them.
         return MakeTable(dir_ + "/fields.dbf", 4,
                          {{"QTE", db::ftInteger, 0, 0},
                           {"JOUR", db::ftDate, 0, 0},
                           {"OK", db::ftBoolean, 0, 0}},
                          {{"12", "2024-02-29", "True"}});
       },
       ""},
      {"autoinc",
       [&] {
         const std::string p = MakeTable(
             dir_ + "/auto.dbf", 7, {{"NUM", db::ftAutoInc, 0, 0}, {"NOM", db::ftString, 5, 0}},
             {{"", "a"}, {"", "b"}});
         // The counter lies 42 bytes into the first field descriptor, which follows the 68-byte
         // header. With 0 and 1 taken, the lowest value that would pass is 2.
         Patch(p, 68 + 42, std::string("\x01\x00\x00\x00", 4));  // next value 1, 0 and 1 present
         return p;
       },
       "field NUM: next auto-increment value 1 is not above the value 1 present\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.make();
    Result r = Dbftool("verify " + path);
    if (c.name == "undecodable") {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.out, "");
      // Header 32 + 3 * 32 + 1 = 129: QTE (9) at 1, JOUR (8) at 10, OK (1) at 18.
      Patch(path, 129 + 1, "     12a ");
      // 2023 is not a leap year, so this date fails although its digits are well formed;
      // 2024-02-29 passed above.
      Patch(path, 129 + 10, "20230229");
      Patch(path, 129 + 18, "X");
      r = Dbftool("verify " + path);
      EXPECT_EQ(r.out,
                "record 1, field QTE: \"12a\" is not a number\n"
                "record 1, field JOUR: \"20230229\" is not a date\n"
                "record 1, field OK: \"X\" is not a logical value\n");
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    // An exact match, so damage of one kind must not set off a second report.
    EXPECT_EQ(r.out, c.report);
  }
  // Sound tables of every level stay quiet.
  for (int level : {3, 4, 7, 25, 30}) {
    // The second memo is longer than 65535 bytes, so its length needs more than 16 bits, and the
    // third record has no memo at all.
    const std::string p = MakeTable(dir_ + "/sound" + std::to_string(level) + ".dbf", level, notes,
                                    {{"1", "a"}, {"2", std::string(70000, 'y')}, {"3", ""}});
    const Result r = Dbftool("verify " + p);
    EXPECT_EQ(r.status, 0) << level << r.out;
    EXPECT_EQ(r.out, "") << level;
  }
}

TEST_F(DbftoolTest, VerifyStaysSmallOnAHugeSparseMemo) {
  if (dbftool_test::kAddressSanitizer)
    GTEST_SKIP() << "no address-space limit under AddressSanitizer";
  const std::string path =
      MakeTable(dir_ + "/huge.dbf", 4, {{"IMAGE", db::ftDBaseOle, 0, 0}}, {{"x"}});
  // The memo claims almost 4 GiB and the file is that long, but sparse.
  Patch(dir_ + "/huge.dbt", 512 + 4, "\xF0\xFF\xFF\xFF");
  // Makes the file end exactly where the claimed memo ends, so the length is not past the end and
  // only its size is left to report. Extending by truncate takes almost no disk space.
  ASSERT_EQ(truncate((dir_ + "/huge.dbt").c_str(), 512 + 0xFFFFFFF0LL), 0);
  // Dbftool puts the executable first, so a harmless -h run uses that up. The shell then limits
  // itself to 200000 KiB and starts the real command, which inherits the limit and gives the final
  // status.
  const Result r =
      Dbftool("-h >/dev/null; ulimit -v 200000; " + std::string(DBFTOOL_PATH) + " verify " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "record 1, field IMAGE: memo block 1 is larger than 67108864 bytes; it is not read\n");
  // Under a 200 MB address-space limit.
  const Result d =
      Dbftool("-h >/dev/null; ulimit -v 200000; " + std::string(DBFTOOL_PATH) + " dump " + path);
  // A binary memo is shown by its size only, so dump can succeed here without loading it. The size
  // is the stored length less the header: 4294967280 - 8 = 4294967272.
  EXPECT_EQ(d.status, 0);
  EXPECT_NE(d.out.find(",<binary memo: 4294967272 bytes>"), std::string::npos) << d.out;

  // A text memo that long is not read, as the engine would not read it, and
  // a dBASE III memo is not searched for its end past that size either.
  for (uint8_t version : {0x8B, 0x83}) {
    const std::string text =
        MakeTable(dir_ + "/text.dbf", 4, {{"TEXTE", db::ftMemo, 0, 0}}, {{"x"}});
    // The table is built at level 4 in both rounds; this byte alone makes the tool read the second
    // one as dBASE III, where a memo has no length and ends at 1A 1A.
    Patch(text, 0, std::string(1, char(version)));
    Patch(dir_ + "/text.dbt", 512, std::string("\xFF\xFF\x08\x00\xF0\xFF\xFF\xFF", 8));
    ASSERT_EQ(truncate((dir_ + "/text.dbt").c_str(), 512 + 0xFFFFFFF0LL), 0);
    Result t = Dbftool("-h >/dev/null; ulimit -v 200000; " + std::string(DBFTOOL_PATH) + " dump " +
                       text + " 2>&1");
    EXPECT_EQ(t.status, 1) << t.out;
    // With 8B the length in the block header is refused at once; with 83 the search gives up after
    // the same 67108864 bytes.
    EXPECT_NE(t.out.find(version == 0x8B
                             ? "Memo at block 1 is larger than 67108864 bytes; it is not read."
                             : "has no 1A 1A terminator within 67108864 bytes."),
              std::string::npos)
        << t.out;
    t = Dbftool("verify " + text);
    EXPECT_EQ(t.status, 1);
    ::unlink(text.c_str());
    ::unlink((dir_ + "/text.dbt").c_str());
  }
}

TEST_F(DbftoolTest, PackDropsDeletedRecordsAndUnusedBlocks) {
  const std::vector<Column> notes = {{"NUMERO", db::ftString, 10, 0},
                                     {"COMMENT", db::ftMemo, 0, 0}};
  for (int level : {4, 3, 30}) {
    SCOPED_TRACE(level);
    const std::string path = dir_ + "/pack" + std::to_string(level) + ".dbf";
    // Level 30 keeps its memos in an .fpt file, the other two levels in a .dbt.
    const std::string memo =
        dir_ + "/pack" + std::to_string(level) + (level == 30 ? ".fpt" : ".dbt");
    MakeTable(path, level, notes,
              {{"1", "un"}, {"2", std::string(1500, 'd')}, {"3", "trois"}, {"4", ""}});
    {
      // Rewritten memos leave abandoned blocks; record 2 is deleted.
      dbf::DbfTable t;
      t.SetTableName(path);
      t.Open();
      t.First();
      t.Edit();
      // Far longer than the "un" it replaces, so the new text does not fit in the old block.
      t.FieldByName("COMMENT").SetAsString(std::string(2000, 'u'));
      t.Post();
      t.Next();
      t.Delete();
      t.Close();
    }
    // Taken before packing: the rows that must survive, in their order. Record 2 is the only
    // deleted one, so the filter leaves exactly the live records.
    const std::string live = Dbftool("dump " + path + " --filter \"NUMERO <> '2'\"").out;
    const size_t table_size = ReadAll(path).size(), memo_size = ReadAll(memo).size();
    const std::string old_table = ReadAll(path), old_memo = ReadAll(memo);

    // A file size limit stops the writing half-way: the old files stay whole.
    Result r = Dbftool("-h >/dev/null; ulimit -f 2; " + std::string(DBFTOOL_PATH) + " pack " +
                       path + " 2>&1");
    // Status 1 and a message mean that the tool noticed the failed write itself and was not ended
    // by the signal that goes with the size limit.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
    // Compared byte for byte, so a pack that wrote into the original files before failing would
    // show here.
    EXPECT_EQ(ReadAll(path), old_table);
    EXPECT_EQ(ReadAll(memo), old_memo);

    r = Dbftool("pack " + path);
    EXPECT_EQ(r.status, 0) << r.out;
    // No filter this time: if record 2 were still in the file, its row would show up with an
    // asterisk.
    EXPECT_EQ(Dbftool("dump " + path).out, live);
    EXPECT_LT(ReadAll(path).size(), table_size);
    // Both the 1500 bytes of the deleted record and the abandoned blocks have to go for the memo
    // file to hold live memos only.
    EXPECT_LT(ReadAll(memo).size(), memo_size);
    EXPECT_EQ(Dbftool("verify " + path).out, "");
  }
  // Left behind: nothing but the tables and their memo files.
  const Result ls = Dbftool("-h >/dev/null; ls " + dir_);
  // The tables are named pack4, pack3 and pack30, so "pack-" does not match them, only a leftover
  // with a hyphen in its name.
  EXPECT_EQ(ls.out.find("pack-"), std::string::npos) << ls.out;
}

// The records move when the deleted ones go: the production index is built
// again over the packed table, and verify finds it sound.
TEST_F(DbftoolTest, PackRebuildsTheProductionIndex) {
  const std::string path = MakeNotes();
  {
    dbf::DbfTable t;
    t.SetTableName(path);
    t.SetExclusive(true);
    t.Open();
    // Both records get a key here, the deleted one included, so the index no longer fits the table
    // once record 2 is gone.
    t.AddIndex("NUMERO", "NUMERO", {});
    t.Close();
  }
  // Shows that the index is in order before packing, so a later complaint can only come from pack.
  ASSERT_EQ(Dbftool("verify " + path).status, 0);
  Result r = Dbftool("pack " + path + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  r = Dbftool("verify " + path + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  // Reads the index file itself, so the keys listed come from the rebuilt tag and not from the
  // table.
  r = Dbftool("index " + dir_ + "/mesnotes.mdx --keys NUMERO");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("12"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("7 "), std::string::npos) << r.out;  // the deleted record is gone
}

}  // namespace
