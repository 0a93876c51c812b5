// dbftool pack and reindex stopped at every write, sync and rename (strace's
// fault injection kills the process there): afterwards the table, its memo
// and its production index are the old three files or the new three, and
// the next run succeeds. And verify on the damage such stops and other
// software leave: counters below or past what is in use, a key missing from
// a distinct tag, an index file of random bytes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/table/dbf_dbffile.h"
#include "tools/dbftool_testutil.h"

namespace {

namespace fs = std::filesystem;
using dbftool_test::Result;

using dbftool_test::Patch;
using dbftool_test::ReadAll;

std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  dbf::PutLE32(s.data(), v);
  return s;
}

// The three files of a table, as bytes.
struct Files {
  std::string table, memo, index;
  bool operator==(const Files&) const = default;
};

class DbftoolSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dbftool_switch_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ + "/work");
    fs::create_directory(dir_ + "/orig");
    MakeTable(dir_ + "/orig/t.dbf");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Work() const { return dir_ + "/work/t.dbf"; }

  // A level-4 table with a memo and three tags (character, numeric,
  // distinct); some records deleted, some memos rewritten (their old blocks
  // left unused).
  static void MakeTable(const std::string& path, int level = 4) {
    dbf::DbfTable t;
    t.SetTableName(path);
    t.SetTableLevel(level);
    t.FieldDefs().Add("CODE", db::ftString, 6, false);
    t.FieldDefs().Add("NUM", db::ftInteger, 0, false);
    t.FieldDefs().Add("TITRE", db::ftString, 12, false);
    t.FieldDefs().Add("TEXTE", db::ftMemo, 0, false);
    t.CreateTable();
    t.SetExclusive(true);
    t.Open();
    t.AddIndex("TITRE", "TITRE", {});
    t.AddIndex("NUM", "NUM", {});
    t.AddIndex("CODE", "CODE", {db::ixPrimary, db::ixUnique});
    for (int i = 1; i <= 12; ++i) {
      t.Append();
      t.FieldByName("CODE").SetAsString("C" + std::to_string(i));
      t.FieldByName("NUM").SetAsString(std::to_string((i * 7) % 5));
      t.FieldByName("TITRE").SetAsString("Titre " + std::to_string(13 - i));
      t.FieldByName("TEXTE").SetAsString(std::string(size_t(100 * i), char('a' + i)));
      t.Post();
    }
    t.First();
    for (int i = 1; i <= 12; ++i, t.Next()) {
      if (i % 4 == 2) {
        t.Delete();
      } else if (i % 3 == 0) {
        t.Edit();
        t.FieldByName("TEXTE").SetAsString(std::string(900, 'r'));
        t.Post();
      }
    }
    t.Close();
  }

  Files Read(const std::string& dir) const {
    return {ReadAll(dir + "/t.dbf"), ReadAll(dir + "/t.dbt"), ReadAll(dir + "/t.mdx")};
  }
  void Restore() const {
    for (const char* ext : {".dbf", ".dbt", ".mdx"})
      fs::copy_file(dir_ + "/orig/t" + std::string(ext), dir_ + "/work/t" + std::string(ext),
                    fs::copy_options::overwrite_existing);
  }
  // What is in the work directory besides the table's three files.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ + "/work")) {
      const std::string name = e.path().filename();
      if (name != "t.dbf" && name != "t.dbt" && name != "t.mdx") names.push_back(name);
    }
    return names;
  }

  // Runs `command` on the work table killed at the k-th call of `syscall`;
  // false when it ended before (k is past its last call).
  bool RunKilled(const std::string& command, const std::string& syscall, int k) const {
    const std::string line = "strace -f -qq -o /dev/null -e trace=" + syscall +
                             " -e inject=" + syscall + ":signal=KILL:when=" + std::to_string(k) +
                             " " + DBFTOOL_PATH + " " + command + " " + Work() + " >/dev/null 2>&1";
    const int status = system(line.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
  }

  // Kills `command` at each of its writes, syncs and renames in turn. After
  // each stop the next open finds the old files or the new ones, whole, and
  // verify sound; the command then succeeds and gives the new files.
  void Sweep(const std::string& command) {
    Restore();
    const Files old_files = Read(dir_ + "/work");
    ASSERT_EQ(dbftool_test::Run(command + " " + Work() + " 2>&1").status, 0);
    const Files new_files = Read(dir_ + "/work");
    ASSERT_NE(new_files, old_files);
    int kills = 0, old_seen = 0;
    for (const char* syscall : {"write", "pwrite64", "fsync", "rename", "unlink", "rmdir"}) {
      for (int k = 1;; ++k) {
        SCOPED_TRACE(command + " killed at " + syscall + " " + std::to_string(k));
        Restore();
        if (!RunKilled(command, syscall, k)) break;
        ++kills;
        const Result verify = dbftool_test::Run("verify " + Work() + " 2>&1");
        EXPECT_EQ(verify.status, 0) << verify.out;
        EXPECT_EQ(verify.out, "");
        const Files now = Read(dir_ + "/work");
        EXPECT_TRUE(now == old_files || now == new_files);
        old_seen += now == old_files;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        const Result again = dbftool_test::Run(command + " " + Work() + " 2>&1");
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(Read(dir_ + "/work") == new_files);
        if (HasFailure()) return;
      }
    }
    EXPECT_GT(kills, 20);
    EXPECT_GT(old_seen, 0);
    EXPECT_LT(old_seen, kills);
  }

  std::string dir_;
};

TEST_F(DbftoolSwitchTest, PackKilledAnywhereLeavesTheOldFilesOrTheNew) {
  Sweep("pack");
}

TEST_F(DbftoolSwitchTest, ReindexKilledAnywhereLeavesTheOldTagsOrTheNew) {
  // Tags built record by record: a rebuild lays them out differently.
  Sweep("reindex");
}

// The dBASE VII variant (its own tag-table entries) comes out of pack and
// reindex as sound as the dBASE IV one.
TEST_F(DbftoolSwitchTest, PackAndReindexKeepLevelSevenTags) {
  const std::string path = dir_ + "/seven.dbf";
  MakeTable(path, 7);
  for (const char* command : {"pack", "reindex"}) {
    SCOPED_TRACE(command);
    const Result r = dbftool_test::Run(std::string(command) + " " + path + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    const Result verify = dbftool_test::Run("verify " + path + " 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out, "");
    EXPECT_EQ(dbftool_test::Run("index " + dir_ + "/seven.mdx --keys CODE").out,
              "C1\t1\nC10\t8\nC11\t9\nC3\t2\nC4\t3\nC5\t4\nC6\t5\nC8\t6\nC9\t7\n");
  }
}

// Files an earlier pack left when it was stopped: finished or removed by the
// next open, never a reason for the next pack to fail.
TEST_F(DbftoolSwitchTest, LeftoversOfAnInterruptedRunAreFinishedOrRemoved) {
  Restore();
  const Files old_files = Read(dir_ + "/work");
  ASSERT_EQ(dbftool_test::Run("pack " + Work()).status, 0);
  const Files new_files = Read(dir_ + "/work");
  const std::string w = dir_ + "/work/t";
  struct Case {
    std::string name;
    std::function<void()> make;
    Files after;  // what the next open finds
  } cases[] = {
      {"a run being built",
       [&] {
         fs::create_directory(w + ".dbf.pack-new");
         std::ofstream(w + ".dbf.pack-new/t.dbf") << "partial";
       },
       old_files},
      {"a committed run, half moved",
       [&] {
         fs::create_directory(w + ".dbf.pack-switch");
         fs::copy_file(dir_ + "/new/t.dbt", w + ".dbf.pack-switch/t.dbt");
         fs::copy_file(dir_ + "/new/t.mdx", w + ".dbf.pack-switch/t.mdx");
         fs::copy_file(dir_ + "/new/t.dbf", w + ".dbf", fs::copy_options::overwrite_existing);
       },
       new_files},
      {"an older pack stopped between its two moves",
       [&] {
         fs::copy_file(w + ".dbt", w + ".dbt.pack-old");
         fs::copy_file(dir_ + "/new/t.dbt", w + ".dbt", fs::copy_options::overwrite_existing);
         fs::copy_file(dir_ + "/new/t.dbf", w + ".dbf.pack-new");
         fs::copy_file(w + ".dbf", w + ".dbf.pack-old");
       },
       old_files},
      {"an older pack stopped while building",
       [&] {
         std::ofstream(w + ".dbf.pack-new") << "partial";
         std::ofstream(w + ".dbt.pack-new") << "partial";
       },
       old_files},
  };
  fs::create_directory(dir_ + "/new");
  for (const char* ext : {".dbf", ".dbt", ".mdx"})
    fs::copy_file(w + ext, dir_ + "/new/t" + std::string(ext));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    c.make();
    const Result verify = dbftool_test::Run("verify " + Work() + " 2>&1");
    EXPECT_EQ(verify.out, "");
    EXPECT_TRUE(Read(dir_ + "/work") == c.after);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    c.make();  // left again: the next pack deals with them as well
    const Result pack = dbftool_test::Run("pack " + Work() + " 2>&1");
    EXPECT_EQ(pack.status, 0) << pack.out;
    EXPECT_TRUE(Read(dir_ + "/work") == new_files);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
}

// One fixture per kind of damage; each is reported, and reindex or pack
// repairs the index counters.
TEST_F(DbftoolSwitchTest, VerifyFindsDamagedCountersAndMissingKeys) {
  Restore();
  EXPECT_EQ(dbftool_test::Run("verify " + Work() + " 2>&1").out, "");
  const std::string mdx = dir_ + "/work/t.mdx", dbt = dir_ + "/work/t.dbt";
  std::string random(4096, '\0');
  std::mt19937 gen(25);
  for (char& c : random) c = char(gen());
  struct Case {
    std::string name;
    std::function<void()> damage;
    std::string report;
    bool reindex_repairs;
  } cases[] = {
      {"a key missing from the distinct tag",
       [&] {
         dbf::DbfFile f;
         f.SetFileName(Work());
         f.SetMode(dbf::pfExclusiveOpen);
         f.Open();
         dbf::IndexFile& index = *f.ProductionIndex();
         ASSERT_TRUE(index.SelectTag("CODE"));
         std::string key = "C3";
         key.resize(6, ' ');
         ASSERT_TRUE(index.DeleteKey(reinterpret_cast<const uint8_t*>(key.data()), 3));
       },
       "index CODE: the key of record 3 is missing\n", true},
      {"the next free page below pages in use", [&] { Patch(mdx, 32, LE32(6)); },
       "index file " + mdx +
           ": a node of tag TITRE at page 6 lies at or past the next free page 6\n"
           "index file " +
           mdx + ": the header of tag NUM at page 8 lies at or past the next free page 6\n",
       true},
      {"the memo's next free block inside blocks in use", [&] { Patch(dbt, 0, LE32(2)); },
       "memo file " + dbt + ": next free block 2 lies inside memo blocks in use", false},
      {"the memo's next free block past the end of the file",
       [&] { Patch(dbt, 0, LE32(0x7FFFFFF0)); },
       "memo file " + dbt + ": next free block 2147483632 lies past the end of the file", false},
      {"an index file of random bytes",
       [&] { std::ofstream(mdx, std::ios::binary | std::ios::trunc) << random; },
       "index file " + mdx + ": not opened with the table: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    c.damage();
    const Result r = dbftool_test::Run("verify " + Work() + " 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find(c.report), 0u) << r.out;
    if (!c.reindex_repairs) continue;
    const Result re = dbftool_test::Run("reindex " + Work() + " 2>&1");
    EXPECT_EQ(re.status, 0) << re.out;
    EXPECT_EQ(dbftool_test::Run("verify " + Work() + " 2>&1").out, "");
  }
}

// The allocators on damaged counters: a memo stored after the memo file's
// next free block was set inside stored text, or far past the end, overwrites
// nothing and grows the file by its own blocks only; records appended after
// the index's next free page was set low keep every tag sound.
TEST_F(DbftoolSwitchTest, WritesAfterDamagedCountersOverwriteNothing) {
  for (uint32_t memo_counter : {2u, 0x7FFFFFF0u}) {
    SCOPED_TRACE(memo_counter);
    Restore();
    const std::string before = dbftool_test::Run("dump " + Work()).out;
    Patch(dir_ + "/work/t.dbt", 0, LE32(memo_counter));
    Patch(dir_ + "/work/t.mdx", 32, LE32(6));
    const size_t memo_size = fs::file_size(dir_ + "/work/t.dbt");
    {
      dbf::DbfTable t;
      t.SetTableName(Work());
      t.Open();
      for (int i = 0; i < 80; ++i) {
        t.Append();
        t.FieldByName("CODE").SetAsString("N" + std::to_string(i));
        t.FieldByName("NUM").SetAsString(std::to_string(i));
        t.FieldByName("TITRE").SetAsString("Nouveau " + std::to_string(i));
        t.FieldByName("TEXTE").SetAsString("note");
        t.Post();
      }
      t.Close();
    }
    EXPECT_LE(fs::file_size(dir_ + "/work/t.dbt"), memo_size + 80 * 512);
    const std::string after = dbftool_test::Run("dump " + Work()).out;
    EXPECT_EQ(after.substr(0, before.size()), before);
    const Result verify = dbftool_test::Run("verify " + Work() + " 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
  }
}

}  // namespace
