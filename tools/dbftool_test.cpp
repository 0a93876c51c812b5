#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_dbffile.h"
#include "dbf/dbf_memo.h"
#include "tools/dbftool_testutil.h"

namespace {

using dbftool_test::Result;

Result Dbftool(const std::string& args) {
  return dbftool_test::Run(args);
}

class DbftoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbftool_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  // The notes table with two records, the second deleted.
  std::string MakeNotes() {
    const std::string path = dir_ + "/mesnotes.dbf";
    dbf::DbfFieldDefs defs(dbf::xBaseIV);
    defs.Add("numero", db::ftString, 10);
    defs.Add("notation", db::ftString, 2);
    defs.Add("comment", db::ftMemo);
    dbf::DbfFile f;
    f.SetFileName(path);
    f.SetMode(dbf::pfExclusiveCreate);
    f.Open();
    f.FinishCreate(defs, dbf::kDbaseMemoBlockSize);
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    const char* rows[][3] = {{"12", "5", "Très bon, \"vraiment\""}, {"7", "1", "Raté"}};
    for (int n = 1; n <= 2; ++n) {
      f.InitRecord(record.data());
      for (int i = 0; i < 2; ++i) {
        const dbf::FieldValue v = std::string(rows[n - 1][i]);
        f.SetFieldData(f.FieldDefs()[i], db::ftString, &v, record.data());
      }
      int64_t block = 0;
      f.Memo()->WriteMemo(&block, rows[n - 1][2]);
      const dbf::FieldValue b = block;
      f.SetFieldData(f.FieldDefs()[2], db::ftInteger, &b, record.data());
      if (n == 2) record[0] = '*';
      f.AppendRecord(record.data());
    }
    return path;
  }

  std::string dir_;
};

TEST_F(DbftoolTest, Usage) {
  Result help = Dbftool("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("dbftool info FILE"), std::string::npos);
  EXPECT_EQ(Dbftool("2>/dev/null").status, 2);
  EXPECT_EQ(Dbftool("frobnicate x 2>/dev/null").status, 2);
}

TEST_F(DbftoolTest, InfoDescribesTheTable) {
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
  EXPECT_EQ(r.out,
            "DELETED,NUMERO,NOTATION,COMMENT\n"
            ",12,5,\"Très bon, \"\"vraiment\"\"\"\n"
            "*,7,1,Raté\n");
}

TEST_F(DbftoolTest, DumpFilterKeepsMatchingRecords) {
  const std::string notes = MakeNotes();
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"--filter \"notation = '5'\"", 0,
       "DELETED,NUMERO,NOTATION,COMMENT\n,12,5,\"Très bon, \"\"vraiment\"\"\"\n"},
      {"--filter \"comment = 'x'\" 2>&1", 1, "invalid field type"},  // memo fields cannot be named
      {"--filter \"numero = \" 2>&1", 1, "dbftool: "},
      {"--filter 2>&1", 2, "Usage"},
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
  t.SetTableLevel(7);
  t.CreateTable();
  t.Open();
  for (const char* title : {"TARTE AUX POMMES", "Tartelette", "SALADE"}) {
    t.Append();
    t.FieldByName("TITREMAJ").SetAsString(title);
    t.FieldByName("IMAGE").SetAsString(std::string("\x89PNG\0\1", 6));
    t.Post();
  }
  t.Close();
  Result r = Dbftool("dump " + path + " --filter \"TITREMAJ = 'TAR*'\"");
  EXPECT_EQ(r.out, "DELETED,TITREMAJ,IMAGE\n,TARTE AUX POMMES,<binary memo: 6 bytes>\n");
  r = Dbftool("dump " + path + " --filter \"TITREMAJ = 'TAR*'\" --case-insensitive");
  EXPECT_EQ(r.out,
            "DELETED,TITREMAJ,IMAGE\n,TARTE AUX POMMES,<binary memo: 6 bytes>\n"
            ",Tartelette,<binary memo: 6 bytes>\n");
}

TEST_F(DbftoolTest, VerifyListsEachProblem) {
  const std::string notes = MakeNotes();
  Result r = Dbftool("verify " + notes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "OK: 2 records checked\n");

  // Header 129, records of 23 bytes: flag, numero(10), notation(2), comment(10).
  std::fstream f(notes, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(4);
  f.write("\x05", 1);  // stored count 5
  f.seekp(129);
  f.write("X", 1);  // record 1: no valid deletion flag
  f.seekp(129 + 23 + 13);
  f.write("       999", 10);  // record 2: a memo block far beyond the .dbt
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
  std::ofstream(bad) << std::string(64, '\x8E');
  Result r = Dbftool("info " + bad + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Invalid DBF file."), std::string::npos) << r.out;
  r = Dbftool("dump " + dir_ + "/missing.dbf 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("file not found"), std::string::npos) << r.out;
}

}  // namespace
