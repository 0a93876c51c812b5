// dbftool and single-index files: dump in an NDX file's order, verify with
// NDX files named (each kind of damage reported, silence on a sound one), and
// index describing where the key type was read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/io/dbf_common.h"
#include "tools/dbftool_testutil.h"

namespace {

namespace fs = std::filesystem;
using dbftool_test::Result;

// Gives each test its own temporary directory holding a level 3 table of five names and an NDX
// file on them. Tests read the index as bytes, alter it, write it back and run the tool on the
// result.
class DbftoolNdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbftool_ndx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    dbf::DbfTable t;
    t.SetFilePath(dir_);
    t.SetTableName("fruits.dbf");
    t.SetTableLevel(3);
    t.FieldDefs().Add("name", db::ftString, 8);
    t.CreateTable();
    t.SetExclusive(true);
    t.Open();
    // Appended out of alphabetical order, so index order (records 2, 4, 5, 3, 1) can't be mistaken
    // for record order.
    for (const char* name : {"poire", "abricot", "figue", "cerise", "datte"}) {
      t.Append();
      t.FieldByName("name").SetAsString(name);
      t.Post();
    }
    t.AddIndex("names.ndx", "NAME", {});
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<uint8_t> Ndx() {
    std::ifstream in(dir_ + "names.ndx", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  }
  // Replaces the whole file, so the vector must hold every page and not just the changed bytes.
  void SetNdx(const std::vector<uint8_t>& b) {
    std::ofstream out(dir_ + "names.ndx", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  Result Verify() {
    return dbftool_test::Run("verify " + dir_ + "fruits.dbf " + dir_ + "names.ndx");
  }

  std::string dir_;
};

TEST_F(DbftoolNdxTest, DumpFollowsTheNdxOrder) {
  const Result r =
      dbftool_test::Run("dump " + dir_ + "fruits.dbf --order " + dir_ + "names.ndx 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "DELETED,NAME\r\n,abricot\r\n,cerise\r\n,datte\r\n,figue\r\n,poire\r\n");
  // An order file that doesn't exist must fail the dump, not fall back to record order.
  EXPECT_EQ(
      dbftool_test::Run("dump " + dir_ + "fruits.dbf --order " + dir_ + "none.ndx 2>&1").status, 1);
}

TEST_F(DbftoolNdxTest, IndexTellsWhereTheKeyTypeWasRead) {
  Result r = dbftool_test::Run("index " + dir_ + "names.ndx");
  EXPECT_NE(r.out.find("  Key: character, 8 bytes\n  Stored as: this engine's layout, key type "
                       "'C' at 9\n"),
            std::string::npos)
      << r.out;
  // Other programs' layout: a key count at 8-11, no letter at 9.
  std::vector<uint8_t> b = Ndx();
  // The count's bytes are 05 00 00 00, so the zero at offset 9 wipes out the 'C' that marked this
  // engine's layout.
  dbf::PutLE32(b.data() + 8, 5);
  SetNdx(b);
  r = dbftool_test::Run("index " + dir_ + "names.ndx");
  EXPECT_NE(r.out.find("  Key: character, 8 bytes\n  Stored as: other software's layout, key type "
                       "word 0 at 16, key count 5 at 8\n"),
            std::string::npos)
      << r.out;
  // The changed header alone must not count as damage, since keys and records still agree.
  EXPECT_EQ(Verify().out, "");
}

// The root is one leaf at page 1: entries of 16 bytes from offset 4, each
// child page, record number and key.
TEST_F(DbftoolNdxTest, VerifyReportsEachDamage) {
  // The untouched index must pass first, so that later reports can be put down to the damage
  // applied.
  Result r = Verify();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::vector<uint8_t> sound = Ndx();
  // The header starts with the root's page number. The fixed offsets below rely on it being 1,
  // which puts the leaf at byte 512.
  ASSERT_EQ(dbf::GetLE32(sound.data()), 1u);
  struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
    const char* report;
  };
  // Each edit aims at one check. Lowering the leaf's count from 5 to 4 drops the last entry,
  // poire, which is record 1. The wrong key is at 512 + 4 + 4 * 16 + 8 + 6 = 594, the seventh byte
  // of that same key: "poire z" still sorts last, so the order holds and only the comparison with
  // the record fails.
  const Damage damages[] = {
      {"keys out of order",
       [](std::vector<uint8_t>& b) {
         // Swaps the first two entries whole, abricot and cerise, so each key keeps its own record
         // number and only the order is wrong.
         std::vector<uint8_t> first(b.begin() + 516, b.begin() + 532);
         std::copy(b.begin() + 532, b.begin() + 548, b.begin() + 516);
         std::copy(first.begin(), first.end(), b.begin() + 532);
       },
       "keys out of order"},
      {"a missing record", [](std::vector<uint8_t>& b) { dbf::PutLE32(b.data() + 512, 4); },
       "record 1 is missing"},
      {"a wrong key", [](std::vector<uint8_t>& b) { b[512 + 4 + 4 * 16 + 8 + 6] = 'z'; },
       "the key differs from the record's"},
      {"a page outside the file", [](std::vector<uint8_t>& b) { dbf::PutLE32(b.data(), 99); },
       "page 99 lies outside the file"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // Starts again from the sound bytes, so damage from one case never carries over into the next.
    std::vector<uint8_t> b = sound;
    d.apply(b);
    SetNdx(b);
    r = Verify();
    EXPECT_EQ(r.status, 1);
    // Only part of the output is matched, so other lines may come with the expected report, but
    // the index file must be named too.
    EXPECT_NE(r.out.find(d.report), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("names.ndx"), std::string::npos) << r.out;
  }
}

}  // namespace
