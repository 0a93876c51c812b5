/*
 * Checks index files both through IndexFile and by their raw bytes. A typical test writes a file
 * in a fresh temporary folder, closes or flushes it, compares fields at fixed offsets and opens it
 * again to read tags and keys back. Damaged and unusual files are made by patching the bytes of a
 * good one before reopening it. Page numbers count units of 512 bytes, so page p starts at byte p
 * * 512, while an MDX block takes two pages. The memory table supplies the fields that key
 * expressions refer to; the keys themselves mostly come from Names and are placed by BuildTree.
 */
#include "dbf/index/dbf_idxfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxtree_testutil.h"
#include "dbf/table/dbf_memtable_testutil.h"
#include "dbf/io/dbf_str.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;
using testutil::BuildTree;
using testutil::KeyEntry;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncating makes the image replace the whole file, so no tail of an earlier and longer one
// survives.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A table in memory (level 4, DBWINWE0) and index files in a temporary folder.
class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/idxfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    MakeTable(xBaseIV);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The table's version also decides that of index files created with it: xBaseVII leads to
  // 44-byte tag entries. WIDE is there for the 100-byte key, the longest used here.
  void MakeTable(XBaseVersion version) {
    table_ = testutil::MemoryTable(
        version, 88,
        {{"NAME", db::ftString, 10}, {"NUM", db::ftLargeint, 12}, {"WIDE", db::ftString, 100}});
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Name and mode have to be set before Open. Without a table the index must rely on what the file
  // itself stores. Letting go of the returned pointer closes the file, which many tests use to get
  // their changes written.
  std::unique_ptr<IndexFile> Open(const std::string& name, PagedFileMode mode,
                                  bool with_table = true) {
    auto index = std::make_unique<IndexFile>(with_table ? table_.get() : nullptr);
    index->SetFileName(Path(name));
    index->SetMode(mode);
    index->Open();
    return index;
  }

  // Keys of the selected tag in walking order, as "key:record" (text keys
  // without trailing blanks).
  static std::vector<std::string> Walk(IndexFile& index) {
    std::vector<std::string> out;
    index.WalkTag([&](const uint8_t* key, int32_t record) {
      std::string k(reinterpret_cast<const char*>(key), size_t(index.KeyLength()));
      // For a key of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
      // whole key is erased.
      k.erase(k.find_last_not_of(' ') + 1);
      out.push_back(k + ":" + std::to_string(record));
    });
    return out;
  }

  // Makes keys already in ascending order, as three digits with leading zeros sort like numbers.
  // Entry 7 is "K007" padded with blanks to the width, for record 8.
  static std::vector<KeyEntry> Names(int count, int width = 10) {
    std::vector<KeyEntry> entries;
    for (int i = 0; i < count; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "K%03d", i);
      std::string key(text);
      key.resize(size_t(width), ' ');
      entries.push_back({key, i + 1});
    }
    return entries;
  }

  std::string dir_;
  std::unique_ptr<DbfFile> table_;
};

TEST_F(IndexFileTest, NewMdxFileLayout) {
  auto index = Open("Tab.mdx", pfExclusiveCreate);
  // The index stays open, so the header has to be flushed before the file is read from outside.
  index->Flush();
  // The header fills four pages, so the next free page checked below is 4.
  EXPECT_EQ(fs::file_size(Path("Tab.mdx")), 2048u);
  std::vector<uint8_t> h = ReadFile(Path("Tab.mdx"));
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[4])), "Tab");
  EXPECT_EQ(GetLE16(&h[20]), 2);
  EXPECT_EQ(GetLE16(&h[22]), 1024);
  EXPECT_EQ(h[24], 1);
  EXPECT_EQ(h[25], 48);
  EXPECT_EQ(h[26], 32);
  // This is the 88 that MakeTable gives the table.
  EXPECT_EQ(h[31], 88);
  EXPECT_EQ(GetLE32(&h[32]), 4u);
  EXPECT_EQ(h[529], 1);
  EXPECT_NE(h[2], 0);  // creation month
  // The date depends on the day of the run, so the test asks only for a month that is set and the
  // same in both places.
  EXPECT_EQ(h[2], h[45]);

  index->AddTag("NameTagLongerThanTen", "name", {});
  index->Flush();
  // The first tag adds two blocks, its header at page 4 and its root at page 6: 2048 + 2 * 1024 =
  // 4096.
  EXPECT_EQ(fs::file_size(Path("Tab.mdx")), 4096u);
  index->AddTag("num", "NUM", {db::ixDescending, db::ixUnique});
  index->AddTag("Wide", "WIDE", {db::ixPrimary, db::ixExpression});
  index->Close();

  h = ReadFile(Path("Tab.mdx"));
  EXPECT_EQ(GetLE16(&h[28]), 3);
  // The tag table starts at 512 but its first 32 bytes hold no tag, so the three entries lie at
  // 544, 576 and 608.
  EXPECT_EQ(GetLE32(&h[544]), 4u);  // first tag's header page
  // Tag names are stored in upper case and cut to ten characters.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[548])), "NAMETAGLON");
  EXPECT_EQ(h[544 + 15], 0x10);
  EXPECT_EQ(h[544 + 19], 2);
  EXPECT_EQ(h[544 + 20], 'C');
  EXPECT_EQ(GetLE32(&h[576]), 8u);  // second tag
  EXPECT_EQ(h[576 + 20], 'N');
  EXPECT_EQ(h[608 + 15], 0);             // ixExpression
  // Every added tag takes a header block and then a root block, so headers lie at pages 4, 8 and
  // 12 and roots two pages after each.
  EXPECT_EQ(GetLE32(&h[4 * 512]), 6u);   // root of the first tag
  EXPECT_EQ(GetLE32(&h[8 * 512]), 10u);  // root of the second tag
  const uint8_t* second = &h[8 * 512];
  EXPECT_EQ(second[8], 0x08 | 0x40);
  EXPECT_EQ(second[23], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 24)), "NUM");
  EXPECT_EQ(h[12 * 512 + 8], 0x10 | 0x60);
  EXPECT_EQ(h[12 * 512 + 23], '!');
  EXPECT_EQ(h[12 * 512 + 246], 1);

  // Read back, with and without the table.
  for (bool with_table : {true, false}) {
    index = Open("Tab.mdx", pfReadOnly, with_table);
    EXPECT_EQ(index->IndexVersion(), xBaseIV);
    EXPECT_EQ(index->TagNames(), (std::vector<std::string>{"NAMETAGLON", "NUM", "WIDE"}));
    // Lookup ignores case but does not cut the name it is given, so a long name has to be asked
    // for in its stored form.
    EXPECT_FALSE(index->SelectTag("nametaglongerthanten"));
    ASSERT_TRUE(index->SelectTag("num"));
    EXPECT_EQ(index->TagName(), "NUM");
    EXPECT_EQ(index->KeyType(), 'N');
    EXPECT_TRUE(index->Descending());
    EXPECT_EQ(index->UniqueMode(), iuUnique);
    EXPECT_EQ(index->RootPage(), 10);
    ASSERT_TRUE(index->SelectTag("wide"));
    // ixPrimary reads back as iuDistinct, while ixUnique gave iuUnique above.
    EXPECT_EQ(index->UniqueMode(), iuDistinct);
    EXPECT_FALSE(index->Descending());
    EXPECT_EQ(index->TagNames().size(), 3u);
    EXPECT_EQ(Walk(*index).size(), 0u);
  }
}

// An MDX record is a 4-byte number and the key, rounded up to a multiple of 4: 4 + 10 gives 16. A
// block has 1024 - 8 = 1016 bytes for records, so 63 of 16 bytes fit, or 9 of 104. NDX records
// carry 8 bytes beside the key, so 8 + 10 gives 20, and a 512-byte page holds 25 of them.
TEST_F(IndexFileTest, DerivedSizes) {
  struct Case {
    const char* file;
    const char* expression;
    int key_length, record_length, max_keys;
  } cases[] = {
      {"a.mdx", "NAME", 10, 16, 63}, {"a.mdx", "NUM", 12, 16, 63},  {"a.mdx", "WIDE", 100, 104, 9},
      {"b.ndx", "NUM", 8, 16, 31},   {"c.ndx", "NAME", 10, 20, 25},
  };
  for (const Case& c : cases) {
    // Creating the file anew in each pass lets the same tag name "T" be used again.
    auto index = Open(c.file, pfExclusiveCreate);
    index->AddTag("T", c.expression, {});
    EXPECT_EQ(index->Layout().key_length, c.key_length) << c.expression;
    EXPECT_EQ(index->Layout().record_length, c.record_length) << c.expression;
    EXPECT_EQ(index->Layout().max_keys, c.max_keys) << c.expression;
  }
}

TEST_F(IndexFileTest, NdxFileLayout) {
  {
    auto index = Open("num.NDX", pfExclusiveCreate);
    EXPECT_FALSE(index->IsMdx());
    index->AddTag("ignored", "NUM", {});
  }
  std::vector<uint8_t> h = ReadFile(Path("num.NDX"));
  // One header page and one root page of 512 bytes; unlike MDX, an NDX node takes a single page.
  EXPECT_EQ(h.size(), 1024u);
  EXPECT_EQ(GetLE32(&h[0]), 1u);  // root
  EXPECT_EQ(GetLE32(&h[4]), 2u);  // next free page
  EXPECT_EQ(h[9], 'N');
  // The high byte is 0x58, which is 88 again.
  EXPECT_EQ(GetLE16(&h[10]), 0x5800);
  EXPECT_EQ(GetLE16(&h[16]), 1);
  auto index = Open("num.NDX", pfReadOnly);
  // The name given to AddTag is not kept: the only tag goes by the name of the file.
  EXPECT_EQ(index->TagNames(), std::vector<std::string>{"num.NDX"});
  EXPECT_EQ(index->Expression(), "NUM");
}

// The extension decides the kind, whatever its case. "mdx" alone has no extension, so it counts as
// a single-index file.
TEST_F(IndexFileTest, KindAndVariant) {
  for (const char* name : {"x.mdx", "x.MDX", "x.Mdx", "my.table.mdx"}) {
    auto index = Open(name, pfExclusiveCreate);
    EXPECT_TRUE(index->IsMdx()) << name;
  }
  for (const char* name : {"x.ndx", "x.idx", "mdx"}) {
    auto index = Open(name, pfExclusiveCreate);
    EXPECT_FALSE(index->IsMdx()) << name;
  }
  std::vector<uint8_t> h = ReadFile(Path("my.table.mdx"));
  // Only the last extension is dropped from the stored name.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[4])), "my.table");
  { auto index = Open("a_very_long_base_name.mdx", pfExclusiveCreate); }
  h = ReadFile(Path("a_very_long_base_name.mdx"));
  // The name field holds 15 characters and a zero. Giving the length 16 brings the terminator into
  // the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[4]), 16), std::string("a_very_long_bas") + '\0');
}

TEST_F(IndexFileTest, TagTableLimits) {
  auto index = Open("full.mdx", pfExclusiveCreate);
  for (int i = 0; i < kMdxTagLimit; ++i) index->AddTag("T" + std::to_string(i), "NAME", {});
  EXPECT_THROW(
      {
        try {
          index->AddTag("ONEMORE", "NAME", {});
        } catch (const EDbfError& e) {
          // The exception is caught to compare its text, then thrown on so that EXPECT_THROW can
          // check its type.
          EXPECT_STREQ(e.what(), str::kTooManyIndexes);
          throw;
        }
      },
      EDbfError);
  index->Close();
  std::vector<uint8_t> h = ReadFile(Path("full.mdx"));
  // Entry 46 is the last: 544 + 46 * 32 = 2016, and its 32 bytes end at 2048, where the first
  // tag's header block begins.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[544 + 46 * 32 + 4])), "T46");  // bytes 2016-2047

  // dBASE VII: 43-byte entries 44 apart, 33 tags, long names.
  MakeTable(xBaseVII);
  index = Open("seven.mdx", pfExclusiveCreate);
  EXPECT_EQ(index->IndexVersion(), xBaseVII);
  // The prefix has 28 characters and 1000 + i adds four digits, so each name fills all 32.
  for (int i = 0; i < kMdx7TagLimit; ++i)
    index->AddTag("A_TAG_NAME_OF_32_CHARACTERS_" + std::to_string(1000 + i), "NUM", {});
  EXPECT_THROW(index->AddTag("ONEMORE", "NAME", {}), EDbfError);
  index->Close();
  h = ReadFile(Path("seven.mdx"));
  EXPECT_EQ(h[0], 3);
  EXPECT_EQ(h[26], 44);
  for (int i = 0; i < kMdx7TagLimit; ++i) {
    // Here too the first slot holds no tag, so entries start at 512 + 44 = 556. The 33rd starts at
    // 1964; another would start at 2008 and its 43 bytes would run past 2048.
    const uint8_t* e = &h[556 + 44 * i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 4)),
              "A_TAG_NAME_OF_32_CHARACTERS_" + std::to_string(1000 + i));
    EXPECT_EQ(e[42], 'N');
  }

  // A dBASE VII file with stride 32 is still read, at level 4 too.
  MakeTable(xBaseIV);
  // Rewrites the image with 32-byte entries: the old table is cleared, then stride, count and, for
  // each tag, header page and a short name are set. The tag headers stay where they are, so the
  // copied page numbers still hold.
  std::vector<uint8_t> packed = h;
  std::fill(packed.begin() + 512, packed.begin() + 2048, 0);
  packed[26] = 32;
  PutLE16(&packed[28], 3);
  for (int i = 0; i < 3; ++i) {
    PutLE32(&packed[544 + 32 * i], GetLE32(&h[556 + 44 * i]));
    std::memcpy(&packed[544 + 32 * i + 4], "SHORT", 5);
    packed[544 + 32 * i + 9] = uint8_t('0' + i);
  }
  WriteFile(Path("packed.mdx"), packed);
  index = Open("packed.mdx", pfReadOnly);
  // The version comes from the file's header, not from the table, which is back at level 4.
  EXPECT_EQ(index->IndexVersion(), xBaseVII);
  EXPECT_EQ(index->TagNames(), (std::vector<std::string>{"SHORT0", "SHORT1", "SHORT2"}));
}

TEST_F(IndexFileTest, HeaderSanityRepairAndRemoval) {
  {
    auto index = Open("r.mdx", pfExclusiveCreate);
    index->AddTag("A", "NAME", {});
    index->AddTag("B", "NAME", {});
    index->AddTag("C", "NUM", {});
  }
  std::vector<uint8_t> h = ReadFile(Path("r.mdx"));
  // Tag A took pages 4 to 7, so B's header is at page 8.
  uint8_t* tag = &h[8 * 512];  // tag B: key length 200, 204 bytes a record, 63 keys
  PutLE16(tag + 12, 200);
  PutLE16(tag + 18, 204);
  WriteFile(Path("r.mdx"), h);
  // With no table to derive the key length from, the sizes have to be corrected from the stored
  // ones alone: 200 is cut to 100, the record becomes 4 + 100 = 104 bytes, and 1016 / 104 gives 9
  // keys.
  auto index = Open("r.mdx", pfExclusiveOpen, false);
  ASSERT_TRUE(index->SelectTag("B"));
  EXPECT_EQ(index->Layout().key_length, 100);
  EXPECT_EQ(index->Layout().record_length, 104);
  EXPECT_EQ(index->Layout().max_keys, 9);

  index->RemoveTag("b");
  EXPECT_EQ(index->TagNames(), (std::vector<std::string>{"A", "C"}));
  index->Close();
  // Reopening shows that the removal reached the file, and the key type below shows that C's entry
  // still leads to C's own header.
  index = Open("r.mdx", pfReadOnly);
  EXPECT_EQ(index->TagNames(), (std::vector<std::string>{"A", "C"}));
  ASSERT_TRUE(index->SelectTag("C"));
  EXPECT_EQ(index->KeyType(), 'N');
}

TEST_F(IndexFileTest, LayingOutAnewEmptiesEveryTag) {
  auto index = Open("again.mdx", pfExclusiveCreate);
  index->AddTag("NAME", "NAME", {});
  // Fills NAME while it is still the selected tag, so that there are extra blocks for LayOutAnew
  // to drop.
  BuildTree(*index, Names(20), 4);
  index->AddTag("NUM", "NUM", {db::ixDescending});
  index->LayOutAnew();
  index->Close();
  // Header blocks at 4 and 6, roots at 8 and 10; nothing after.
  EXPECT_EQ(fs::file_size(Path("again.mdx")), 12u * 512);
  index = Open("again.mdx", pfReadOnly);
  EXPECT_EQ(index->TagNames(), (std::vector<std::string>{"NAME", "NUM"}));
  for (const char* tag : {"NAME", "NUM"}) {
    ASSERT_TRUE(index->SelectTag(tag));
    EXPECT_EQ(Walk(*index).size(), 0u) << tag;
  }
  // NUM is still selected from the last pass of the loop, so these are the second header and the
  // second root.
  EXPECT_EQ(index->HeaderPage(), 6);
  EXPECT_EQ(index->RootPage(), 10);
  EXPECT_TRUE(index->Descending());

  // A dBASE VII file of 32-byte entries moves to 44-byte entries.
  MakeTable(xBaseVII);
  {
    auto seven = Open("seven.mdx", pfExclusiveCreate);
    seven->AddTag("FIRST_OF_TWO", "NAME", {});
    seven->AddTag("SECOND", "NUM", {});
  }
  std::vector<uint8_t> h = ReadFile(Path("seven.mdx"));
  std::vector<uint8_t> packed = h;
  std::fill(packed.begin() + 512, packed.begin() + 2048, 0);
  packed[26] = 32;
  PutLE16(&packed[28], 2);
  // The first 32 bytes of an entry hold the header page and up to 28 bytes of the name, enough for
  // both names. The key type at byte 42 is left behind.
  for (int i = 0; i < 2; ++i) std::memcpy(&packed[544 + 32 * i], &h[556 + 44 * i], 32);
  WriteFile(Path("seven.mdx"), packed);
  index = Open("seven.mdx", pfExclusiveOpen);
  // Opening keeps the stride found in the file; LayOutAnew is what changes it.
  EXPECT_EQ(index->TagStride(), 32);
  index->LayOutAnew();
  EXPECT_EQ(index->TagStride(), 44);
  index->Close();
  h = ReadFile(Path("seven.mdx"));
  EXPECT_EQ(h[26], 44);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[556 + 4])), "FIRST_OF_TWO");
  // The second entry lies 44 bytes after the first, at 556 + 44 = 600.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&h[600 + 4])), "SECOND");
}

// A next free page left below pages in use (a stop before the header was
// written, or damage): new blocks go after the file's end, never over a live
// page, in shared and in exclusive use.
TEST_F(IndexFileTest, AllocationNeverReusesPagesBelowTheFileEnd) {
  for (PagedFileMode mode : {pfExclusiveOpen, pfReadWriteOpen}) {
    SCOPED_TRACE(mode);
    {
      auto index = Open("low.mdx", pfExclusiveCreate);
      index->AddTag("NAME", "NAME", {});
      BuildTree(*index, Names(200), 20);
    }
    std::vector<uint8_t> bytes = ReadFile(Path("low.mdx"));
    const size_t size = bytes.size();
    // From here the header's counter points at a block in use, so trusting it alone would
    // overwrite the tree.
    PutLE32(&bytes[32], 6);  // the root's page
    WriteFile(Path("low.mdx"), bytes);
    {
      auto index = Open("low.mdx", mode);
      ASSERT_TRUE(index->SelectTag("NAME"));
      // The first 200 keys are already in the tree. The other 200 sort after them and, at 63 to a
      // leaf, cannot do without new blocks.
      for (const KeyEntry& e : Names(400)) {
        if (e.second <= 200) continue;
        ASSERT_TRUE(index->InsertKey(reinterpret_cast<const uint8_t*>(e.first.data()), e.second));
      }
    }
    auto index = Open("low.mdx", pfReadOnly);
    ASSERT_TRUE(index->SelectTag("NAME"));
    EXPECT_EQ(index->CheckTag(), std::vector<std::string>{});
    EXPECT_EQ(Walk(*index).size(), 400u);
    // The old size in pages is the first page past the old end, so a larger counter shows that the
    // new blocks were taken from there on.
    EXPECT_GT(GetLE32(index->Header() + 32), size / 512);
    index->Close();
    fs::remove(Path("low.mdx"));
  }
}

// Each tree is walked twice, once by the index that built it and once after reopening, so both the
// pages in memory and those in the file are checked. With no keys the tree is a root alone, one
// level deep.
TEST_F(IndexFileTest, HandBuiltTreesWalkInOrder) {
  struct Case {
    const char* file;
    int count, per_node, levels;
  } cases[] = {
      {"two.mdx", 10, 5, 2},    // a root with two leaves
      {"three.mdx", 40, 4, 3},  // 10 leaves, 3 inner nodes, a root
      {"three.ndx", 40, 4, 3}, {"empty.mdx", 0, 4, 1}, {"full.mdx", 63 * 3, 63, 2},  // full leaves
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (const KeyEntry& e : Names(c.count))
      expected.push_back(e.first.substr(0, 4) + ":" + std::to_string(e.second));
    {
      auto index = Open(c.file, pfExclusiveCreate);
      index->AddTag("NAME", "NAME", {});
      // BuildTree returns the number of levels it made.
      EXPECT_EQ(BuildTree(*index, Names(c.count), c.per_node), c.levels) << c.file;
      EXPECT_EQ(Walk(*index), expected) << c.file;
    }
    auto index = Open(c.file, pfReadOnly);
    index->SelectTag("NAME");
    // Opening descended to the first leaf.
    IndexPage* p = &index->Root();
    while (p->Lower() != nullptr) p = p->Lower();
    EXPECT_FALSE(p->IsInnerNode());
    // An empty tree has no first key to look at.
    if (c.count > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->KeyAt(0)), 4), "K000");
    }
    EXPECT_EQ(Walk(*index), expected) << c.file;
    const TagTreeInfo info = index->WalkTag([](const uint8_t*, int32_t) {});
    EXPECT_EQ(info.depth, c.levels) << c.file;
    EXPECT_EQ(info.key_count, c.count) << c.file;
  }
}

// Damage done to a three-level tree: root at page R with inner children, leaves below.
TEST_F(IndexFileTest, DamagedFilesGiveAClearError) {
  {
    auto index = Open("good.mdx", pfExclusiveCreate);
    index->AddTag("NAME", "NAME", {});
    BuildTree(*index, Names(40), 4);
  }
  const std::vector<uint8_t> good = ReadFile(Path("good.mdx"));
  // Follows the page numbers down from the tag table: tag header, root, first inner node, first
  // leaf. The offsets for the damage are thus taken from the file itself.
  const int tag_page = int(GetLE32(&good[544]));
  const int root = int(GetLE32(&good[size_t(tag_page) * 512]));
  const int inner = int(GetLE32(&good[size_t(root) * 512 + 8]));  // first child of the root
  const int leaf = int(GetLE32(&good[size_t(inner) * 512 + 8]));
  // Byte offset of the number in a node's entry: 8 bytes of node header, then 16 bytes an entry
  // for the 10-byte NAME key. Entry 1 of page 6 is at 6 * 512 + 8 + 16 = 3096.
  auto child_of = [](int page, int entry) { return size_t(page) * 512 + 8 + size_t(entry) * 16; };
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  } cases[] = {
      {"child points to the root",
       [&](auto& f) { PutLE32(&f[child_of(inner, 1)], uint32_t(root)); },
       "points back up the tree"},
      {"child points to itself", [&](auto& f) { PutLE32(&f[child_of(inner, 0)], uint32_t(inner)); },
       "points back up the tree"},
      {"child beyond the file", [&](auto& f) { PutLE32(&f[child_of(root, 0)], 100000); },
       "outside the file"},
      {"negative child", [&](auto& f) { PutLE32(&f[child_of(root, 0)], 0xFFFFFFF0u); },
       "in the file header"},
      {"child in the header", [&](auto& f) { PutLE32(&f[child_of(root, 0)], 2); },
       "in the file header"},
      {"count beyond the node", [&](auto& f) { PutLE32(&f[size_t(leaf) * 512], 64); },
       "more than fit"},
      {"two parents for one page",
       [&](auto& f) { PutLE32(&f[child_of(inner, 1)], uint32_t(leaf)); }, "reached twice"},
      {"a leaf one level up",
       [&](auto& f) {
         // Each block takes two pages, so the one just before the first inner node is two pages
         // lower. As a direct child of the root, this leaf ends its branch a level too early.
         PutLE32(&f[child_of(root, 1)], uint32_t(inner - 2)); /* the last leaf */
       },
       "different depths"},
      {"root outside the file", [&](auto& f) { PutLE32(&f[size_t(tag_page) * 512], 5000); },
       "outside the file"},
      {"tag header outside the file", [&](auto& f) { PutLE32(&f[544], 7000); }, "outside the file"},
      {"tag table entries overlapping", [&](auto& f) { f[26] = 3; }, "entries of 3 bytes"},
      {"more tags than the table holds", [&](auto& f) { PutLE16(&f[28], 48); }, "do not fit"},
      {"next free page inside the header", [&](auto& f) { PutLE32(&f[32], 1); }, "next free page"},
      {"next free page far beyond the file", [&](auto& f) { PutLE32(&f[32], 1000000); },
       "beyond the end of the file"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so faults do not add up.
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    WriteFile(Path("bad.mdx"), bytes);
    try {
      // An error may come from any of these four steps, as opening, selecting, walking and adding
      // a tag use different parts of the file. ADD_FAILURE is reached only if none of them throws.
      auto index = Open("bad.mdx", pfExclusiveOpen);
      index->SelectTag("NAME");
      index->WalkTag([](const uint8_t*, int32_t) {});
      index->AddTag("MORE", "NAME", {});
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EIndexCorrupt& e) {
      // The message has to name the file as well as the kind of damage.
      EXPECT_NE(std::string(e.what()).find(Path("bad.mdx")), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST_F(IndexFileTest, CollationOnOpen) {
  {
    auto index = Open("c.mdx", pfExclusiveCreate);
    index->AddTag("NAME", "NAME", {});
  }
  auto index = Open("c.mdx", pfReadOnly);
  EXPECT_EQ(index->CurrentCollation().name, std::string("DBWINWE0"));
  // A table of another driver: the event decides.
  table_->SetLanguageId(15);
  // The expected state after each answer: lsNotOpen leaves the index inactive and refused without
  // an exception, lsNoEdit opens it with changes disabled, and lsBinary opens it with keys in byte
  // order.
  struct Case {
    DbfLocaleSolution answer;
    bool active, read_only, byte_order;
  } cases[] = {{lsNotOpen, false, false, false},
               {lsNoEdit, true, true, false},
               {lsBinary, true, false, true}};
  for (const Case& c : cases) {
    IndexFile other(table_.get());
    other.SetFileName(Path("c.mdx"));
    other.SetMode(pfReadOnly);
    DbfLocaleError seen = leNone;
    // The handler has to be in place before Open, which calls it and acts on the answer left in s.
    other.SetLocaleErrorHandler([&](DbfLocaleError e, DbfLocaleSolution& s) {
      seen = e;
      s = c.answer;
    });
    other.Open();
    EXPECT_EQ(seen, leNotAvailable);
    EXPECT_EQ(other.Active(), c.active);
    EXPECT_EQ(other.Refused(), !c.active);
    if (!c.active) continue;
    // All cases open the file with pfReadOnly, yet only lsNoEdit gives true here: this reports the
    // answer, not the file mode.
    EXPECT_EQ(other.ChangesDisabled(), c.read_only);
    EXPECT_EQ(other.CurrentCollation().ByteOrder(), c.byte_order);
    // The chosen collation is the tag's comparator's.
    other.SelectTag("NAME");
    // The addresses are compared, so the comparator has to refer to the index's own collation
    // object and not to an equal copy.
    EXPECT_EQ(&other.Comparator().collation(), &other.CurrentCollation());
  }
}

TEST_F(IndexFileTest, SharedUseSeesOtherWriters) {
  {
    auto index = Open("s.mdx", pfExclusiveCreate);
    index->AddTag("NAME", "NAME", {});
  }
  // Two separate IndexFile objects on one file stand for two programs sharing it.
  auto reader = Open("s.mdx", pfReadWriteOpen);
  auto writer = Open("s.mdx", pfReadWriteOpen);
  ASSERT_TRUE(reader->NeedLocks());
  reader->SelectTag("NAME");
  writer->SelectTag("NAME");
  const int32_t old_root = reader->RootPage();
  BuildTree(*writer, Names(12), 4);  // written at once: shared use
  // The writer's new root is already in the file, but the reader keeps its old view until
  // RefreshSelected.
  EXPECT_EQ(reader->RootPage(), old_root);
  reader->RefreshSelected();
  EXPECT_EQ(reader->RootPage(), writer->RootPage());
  EXPECT_EQ(Walk(*reader).size(), 12u);
  // Blocks come from the file's counter as the other writer left it.
  const int32_t next = reader->AllocateBlock();
  // The writer's block follows the reader's directly, two pages on: if the reader gets page 20,
  // the writer gets 22.
  EXPECT_EQ(next, writer->AllocateBlock() - 2);
  // Header locks nest.
  reader->LockHeader();
  reader->LockHeader();
  reader->UnlockHeader();
  reader->UnlockHeader();
  // Page locks nest too; a modified page is written when its last lock goes.
  auto page = testutil::NewPage(*writer);
  // Allocating a block raises the counter but does not lengthen the file, so the page's place
  // still lies past the end.
  page->SetPageNo(writer->AllocateBlock());
  const uintmax_t end = fs::file_size(Path("s.mdx"));
  ASSERT_GE(uintmax_t(page->PageNo()) * 512, end);  // past the end: nothing written yet
  page->Lock();
  page->Lock();
  page->SetNumEntries(0);
  page->Unlock();
  // The first Unlock only lowers the lock count; the changed page stays in memory.
  EXPECT_EQ(fs::file_size(Path("s.mdx")), end);
  page->Unlock();
  // The last Unlock writes the whole block, so the file now ends two pages after the start of this
  // one.
  EXPECT_EQ(fs::file_size(Path("s.mdx")), uintmax_t(page->PageNo() + 2) * 512);
}

}  // namespace
}  // namespace dbf
