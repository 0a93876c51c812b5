/*
 * Runs the dbftool program as a child process and checks the exit status and text of its index,
 * verify and reindex commands. The index tests share a fixture that builds one MDX and one NDX
 * file in a fresh temporary directory and removes it afterwards; one test then overwrites a page
 * pointer to provoke the corruption errors. The verify test makes its own table on disk, alters a
 * record without updating the indexes, and expects verify to fail until reindex has run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_idxtree_testutil.h"
#include "dbf/table/dbf_memtable_testutil.h"
#include "tools/dbftool_testutil.h"

namespace {

using dbftool_test::Result;

// stderr is folded into stdout so that error messages can be matched in `out`.
Result DbftoolIndex(const std::string& args) {
  return dbftool_test::Run("index " + args + " 2>&1");
}

// An MDX file with a character tag of 7 keys (two levels) and an empty
// descending distinct numeric tag, and an NDX file of prices.
class DbftoolIndexTest : public ::testing::Test {
 protected:
  // The table comes first because both index files are built over it. mkdtemp rewrites its
  // argument, hence the writable array.
  void SetUp() override {
    char tmpl[] = "/tmp/dbftool_index_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    table_ = dbf::testutil::MemoryTable(
        dbf::xBaseIV, 88,
        {{"TITRE", db::ftString, 8}, {"NUM", db::ftLargeint, 10}, {"PRIX", db::ftFloat, 8, 2}});

    dbf::IndexFile mdx(table_.get());
    Create(mdx, "base.mdx");
    mdx.AddTag("TITRE", "titre", {});
    std::vector<dbf::testutil::KeyEntry> titles;
    // Listed in the order the key listing must show, which is not byte order: bytewise, "Brie"
    // would precede "ail". The bytes E8 and 01 exercise the \xNN form.
    const char* words[] = {"ail", "Brie", "cr\xE8me", "flan", "tab\x01", "tarte", "zeste"};
    for (int i = 0; i < 7; ++i) {
      std::string key(words[i]);
      key.resize(8, ' ');
      // Record numbers run against the key order ("ail" is 7, "zeste" is 1), so a listing in
      // record order would fail the test.
      titles.push_back({key, 7 - i});
    }
    dbf::testutil::BuildTree(mdx, titles, 4);
    // Gets no entries, which covers the empty tree: depth 1, 0 keys. The primary option is what
    // the tool shows as distinct.
    mdx.AddTag("NUM", "NUM", {db::ixDescending, db::ixPrimary});
    mdx.Close();

    dbf::IndexFile ndx(table_.get());
    Create(ndx, "prix.ndx");
    ndx.AddTag("", "PRIX", {});
    std::vector<dbf::testutil::KeyEntry> prices;
    for (double v : {-2.5, 0.0, 12.75}) {
      std::string key(8, '\0');
      // The same 8-byte little-endian double that the tool decodes for an NDX key.
      dbf::PutLE64(key.data(), std::bit_cast<uint64_t>(v));
      // The size is read before the push, so the records are numbered 1, 2, 3.
      prices.push_back({key, int32_t(prices.size() + 1)});
    }
    dbf::testutil::BuildTree(ndx, prices, 31);
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }

  void Create(dbf::IndexFile& index, const std::string& name) {
    index.SetFileName(dir_ + "/" + name);
    index.SetMode(dbf::pfExclusiveCreate);
    index.Open();
  }

  std::string dir_;
  std::unique_ptr<dbf::DbfFile> table_;
};

TEST_F(DbftoolIndexTest, DescribesFilesAndTags) {
  Result r = DbftoolIndex(dir_ + "/base.mdx");
  EXPECT_EQ(r.status, 0) << r.out;
  // Fragments are searched for separately, leaving out what the test doesn't fix, such as the
  // dates and the root page of TITRE.
  for (const char* line :
       {"Variant: dBASE IV MDX\n", "Language driver: 88 (DBWINWE0)\n", "Tags: 2\n", "\nTag TITRE\n",
        "  Expression: TITRE\n  Key: character, 8 bytes\n  Unique: normal\n  Descending: no\n",
        "  Depth: 2\n  Keys: 7\n",
        "\nTag NUM\n  Expression: NUM\n  Key: numeric, 12 bytes\n"
        "  Unique: distinct\n  Descending: yes\n  Root page: 16\n  Depth: 1\n  Keys: 0\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  r = DbftoolIndex(dir_ + "/prix.ndx");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Variant: single index (NDX)\nTags: 1\n\nTag prix.ndx\n  Expression: PRIX\n"
                       "  Key: numeric, 8 bytes\n"),
            std::string::npos)
      << r.out;
}

TEST_F(DbftoolIndexTest, ListsKeysInOrder) {
  Result r = DbftoolIndex(dir_ + "/base.mdx --keys titre");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "ail\t7\nBrie\t6\ncr\\xE8me\t5\nflan\t4\ntab\\x01\t3\ntarte\t2\nzeste\t1\n");
  // A single-index file accepts whatever tag name is given, while an MDX looks the name up,
  // ignoring case as "titre" shows.
  r = DbftoolIndex(dir_ + "/prix.ndx --keys any");
  EXPECT_EQ(r.out, "-2.5\t1\n0\t2\n12.75\t3\n");
  r = DbftoolIndex(dir_ + "/base.mdx --keys NUM");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(DbftoolIndexTest, ErrorsAreReported) {
  // A child pointing back to the root.
  std::fstream f(dir_ + "/base.mdx", std::ios::in | std::ios::out | std::ios::binary);
  uint8_t header[4];
  // The tag header is at page 4, byte 2048 with 512-byte pages, and begins with the root page
  // number.
  f.seekg(4 * 512);
  f.read(reinterpret_cast<char*>(header), 4);
  const uint32_t root = dbf::GetLE32(header);
  // Skips the page's 8-byte header and entry 0, landing 20 bytes into the root page, on the child
  // pointer of entry 1.
  f.seekp(std::streamoff(root) * 512 + 8 + 12);  // entry 1 (12-byte entries)
  f.write(reinterpret_cast<const char*>(header), 4);
  f.close();
  // Status 2 marks a faulty command line, status 1 a file or tag that can't be used.
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {dir_ + "/base.mdx", 1, "Index file corrupt: \"" + dir_ + "/base.mdx\": page"},
      {dir_ + "/base.mdx --keys TITRE", 1, "points back up the tree"},
      {dir_ + "/prix.ndx --keys", 2, "requires an argument"},
      {dir_ + "/base.mdx --keys NOPE", 1, "no tag named \"NOPE\""},
      {dir_ + "/missing.mdx", 1, "file not found"},
      {"", 2, "index: no file given"},
  };
  for (const Case& c : cases) {
    const Result r = DbftoolIndex(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
}

// A table whose production index has three tags: verify passes, finds a key
// that no longer matches its record, and reindex repairs it.
TEST(DbftoolVerifyIndexTest, VerifyChecksEveryTagAndReindexRepairs) {
  char tmpl[] = "/tmp/dbftool_verify_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/t.dbf";
  int64_t name_offset = 0;
  {
    dbf::DbfFile f;
    f.SetFileName(path);
    f.SetMode(dbf::pfExclusiveCreate);
    f.SetDbfVersion(dbf::xBaseIV);
    f.Open();
    dbf::DbfFieldDefs defs(dbf::xBaseIV);
    defs.Add("NAME", db::ftString, 10);
    defs.Add("NUM", db::ftInteger, 9);
    f.FinishCreate(defs, 512);
    // Created while the table is still empty, so each append below has to maintain all three tags.
    f.CreateIndexTag("NUM", "NUM", {});
    f.CreateIndexTag("NAME", "NAME", {db::ixPrimary, db::ixUnique});
    f.CreateIndexTag("DOWN", "NAME", {db::ixDescending});
    std::vector<uint8_t> r(size_t(f.RecordLength()));
    for (int i = 0; i < 300; ++i) {
      f.InitRecord(r.data());
      // 7 and 300 share no factor, so the 300 names are distinct, as the unique tag NAME needs,
      // yet arrive out of order: N0, N7, N14. NUM, by contrast, repeats 13 values in a normal tag.
      const std::string name = "N" + std::to_string(i * 7 % 300);
      std::memcpy(r.data() + 1, name.data(), name.size());
      const std::string num = std::to_string(i % 13);
      // Byte 0 is the deletion mark and NAME takes bytes 1 to 10, so NUM starts at 11.
      std::memcpy(r.data() + 11, num.data(), num.size());
      f.AppendRecord(r.data());
    }
    // Start of NAME in record 6: five records precede it, and 1 skips the deletion mark. That
    // record holds i = 5, so "N35", which the three bytes written later replace entirely.
    name_offset = f.HeaderLength() + 5 * f.RecordLength() + 1;
  }
  dbftool_test::Result ok = dbftool_test::Run("verify " + path + " 2>&1");
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.out, "");  // a sound table: nothing to say
  {
    // Record 6 changed behind the index's back.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(name_offset);
    file.write("ZZZ", 3);
  }
  dbftool_test::Result bad = dbftool_test::Run("verify " + path + " 2>&1");
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("index NAME: record 6: the key differs from the record's"),
            std::string::npos)
      << bad.out;
  // DOWN is built on the same field, so the one change must show in both tags.
  EXPECT_NE(bad.out.find("index DOWN: record 6"), std::string::npos) << bad.out;
  dbftool_test::Result re = dbftool_test::Run("reindex " + path + " 2>&1");
  EXPECT_EQ(re.out, "OK: 3 tags rebuilt over 300 records\n");
  ok = dbftool_test::Run("verify " + path + " 2>&1");
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
