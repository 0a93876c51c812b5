// Tree maintenance of index tags: insertion with splits, deletion, equal keys,
// unique modes and the record changes over several tags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_idxtree_testutil.h"
#include "dbf/table/dbf_memtable_testutil.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

class IndexTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/idxtree_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    table_ = testutil::MemoryTable(
        xBaseIV, 88,
        {{"NAME", db::ftString, 10}, {"NUM", db::ftInteger, 9}, {"WIDE", db::ftString, 100}});
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<IndexFile> Open(const std::string& name, PagedFileMode mode) {
    auto index = std::make_unique<IndexFile>(table_.get());
    index->SetFileName(dir_ + "/" + name);
    index->SetMode(mode);
    index->Open();
    return index;
  }

  // A record image with these field texts (right-aligned number).
  std::vector<uint8_t> Record(const std::string& name, int num, const std::string& wide = "",
                              bool deleted = false) {
    std::vector<uint8_t> r = testutil::BlankRecord(*table_);
    auto put = [&](const char* field, const std::string& text) {
      const DbfFieldDef* f = table_->GetFieldDefByName(field);
      std::memcpy(r.data() + f->Offset(), text.data(), std::min<size_t>(text.size(), f->Size()));
    };
    put("NAME", name);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%9d", num);
    put("NUM", digits);
    put("WIDE", wide);
    if (deleted) r[0] = '*';
    return r;
  }

  // The selected tag in order; the tree must check sound.
  static std::vector<std::string> Entries(IndexFile& index) {
    std::vector<std::string> faults;
    auto out = testutil::TagEntries(index, &faults);
    EXPECT_TRUE(faults.empty()) << faults.front();
    return out;
  }

  static std::string Key(const std::string& text, int width) {
    std::string k = text;
    k.resize(size_t(width), ' ');
    return k;
  }

  std::string dir_;
  std::unique_ptr<DbfFile> table_;
};

const uint8_t* Bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

TEST_F(IndexTreeTest, InOrderInsertionsSplitEveryLevel) {
  auto index = Open("t.mdx", pfExclusiveCreate);
  index->AddTag("NUM", "NUM", {});
  ASSERT_EQ(index->Layout().max_keys, 63);
  uint8_t key[12];
  for (int i = 1; i <= 64; ++i) {
    MdxKeyFromInteger(i, key);
    ASSERT_TRUE(index->InsertKey(key, i));
  }
  // The full root leaf split toward the insertion point: 32 and 32 keys.
  EXPECT_EQ(index->WalkTag([](const uint8_t*, int32_t) {}).depth, 2);
  IndexPage& root = index->Root();
  root.Load(index->RootPage());
  ASSERT_EQ(root.NumEntries(), 1);
  root.SetEntryNo(0);
  EXPECT_EQ(root.Lower()->NumEntries(), 32);
  root.SetEntryNo(1);
  EXPECT_EQ(root.Lower()->NumEntries(), 32);

  // Nine keys to a node: the root splits twice within a few hundred keys,
  // inserted in order, in reverse and shuffled.
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    auto wide = Open("w" + std::to_string(order) + ".mdx", pfExclusiveCreate);
    wide->AddTag("WIDE", "WIDE", {});
    ASSERT_EQ(wide->Layout().max_keys, 9);
    std::vector<int> values(400);
    for (int i = 0; i < 400; ++i) values[size_t(i)] = order == 1 ? 399 - i : i;
    if (order == 2) std::shuffle(values.begin(), values.end(), std::mt19937(7));
    for (int v : values) {
      char text[8];
      std::snprintf(text, sizeof text, "W%03d", v);
      ASSERT_TRUE(wide->InsertKey(Bytes(Key(text, 100)), v + 1));
    }
    EXPECT_GE(wide->WalkTag([](const uint8_t*, int32_t) {}).depth, 4);
    const auto entries = Entries(*wide);
    ASSERT_EQ(entries.size(), 400u);
    for (int i = 0; i < 400; ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "W%03d:%d", i, i + 1);
      EXPECT_EQ(entries[size_t(i)], text);
    }
    // Flushed and reopened, the file holds the same tree.
    wide->Close();
    wide = Open("w" + std::to_string(order) + ".mdx", pfReadWriteOpen);
    wide->SelectTag("WIDE");
    EXPECT_EQ(Entries(*wide), entries);
  }
}

TEST_F(IndexTreeTest, DeletingDownToEmptyLeavesAndInsertingAgain) {
  auto index = Open("d.mdx", pfExclusiveCreate);
  index->AddTag("WIDE", "WIDE", {});
  auto key = [](int v) {
    char text[8];
    std::snprintf(text, sizeof text, "K%03d", v);
    return Key(text, 100);
  };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(index->InsertKey(Bytes(key(i)), i + 1));
  // A key with the wrong record number is not removed, nor a missing key.
  EXPECT_FALSE(index->DeleteKey(Bytes(key(5)), 7));
  EXPECT_FALSE(index->DeleteKey(Bytes(key(500)), 1));
  EXPECT_EQ(Entries(*index).size(), 100u);
  // Removing the leaves' last keys first moves the high keys; removing a
  // whole leaf unlinks it.
  for (int i = 99; i >= 50; --i) ASSERT_TRUE(index->DeleteKey(Bytes(key(i)), i + 1));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(index->DeleteKey(Bytes(key(i)), i + 1));
  auto entries = Entries(*index);
  ASSERT_EQ(entries.size(), 30u);
  EXPECT_EQ(entries.front(), "K020:21");
  for (int i = 20; i < 50; ++i) ASSERT_TRUE(index->DeleteKey(Bytes(key(i)), i + 1));
  EXPECT_TRUE(Entries(*index).empty());
  // The emptied tree takes keys again, in any order.
  for (int i : {3, 1, 2}) ASSERT_TRUE(index->InsertKey(Bytes(key(i)), i));
  EXPECT_EQ(Entries(*index), (std::vector<std::string>{"K001:1", "K002:2", "K003:3"}));
}

TEST_F(IndexTreeTest, EqualKeysAndUniqueModes) {
  auto index = Open("u.mdx", pfExclusiveCreate);
  index->AddTag("NORMAL", "NAME", {});
  index->AddTag("UNIQ", "NAME", {db::ixUnique});
  index->AddTag("DIST", "NAME", {db::ixPrimary, db::ixUnique});
  index->AddTag("DOWN", "NAME", {db::ixDescending});
  const std::string a = Key("A", 10), b = Key("B", 10);
  for (const char* tag : {"NORMAL", "UNIQ", "DIST", "DOWN"}) {
    SCOPED_TRACE(tag);
    ASSERT_TRUE(index->SelectTag(tag));
    // Twenty equal keys around a split: they stay in insertion order.
    bool all = true;
    for (int r = 1; r <= 70; ++r) all = index->InsertKey(Bytes(r % 2 ? a : b), r) && all;
    const auto entries = Entries(*index);
    switch (index->UniqueMode()) {
      case iuNormal: {
        ASSERT_EQ(entries.size(), 70u);
        const bool down = index->Descending();
        EXPECT_EQ(entries[0], down ? "B:2" : "A:1");
        EXPECT_EQ(entries[1], down ? "B:4" : "A:3");
        EXPECT_EQ(entries[69], down ? "A:69" : "B:70");
        // Deleting by record number takes exactly that entry.
        ASSERT_TRUE(index->DeleteKey(Bytes(a), 33));
        const auto after = Entries(*index);
        EXPECT_EQ(std::count(after.begin(), after.end(), "A:33"), 0);
        EXPECT_EQ(after.size(), 69u);
        break;
      }
      case iuUnique:
        EXPECT_TRUE(all);
        EXPECT_EQ(entries, (std::vector<std::string>{"A:1", "B:2"}));
        break;
      case iuDistinct:
        EXPECT_FALSE(all);
        EXPECT_EQ(entries, (std::vector<std::string>{"A:1", "B:2"}));
        // The first refusal's message stays pending.
        EXPECT_EQ(index->PendingKeyViolation(),
                  "Key violation. (Key already present in file).\r\nIndex: DIST\r\n"
                  "Record=1 Key='A'.");
        index->ClearKeyViolation();
        break;
    }
  }
}

TEST_F(IndexTreeTest, RecordChangesOverSeveralTags) {
  auto index = Open("r.mdx", pfExclusiveCreate);
  index->AddTag("NUM", "NUM", {});
  index->AddTag("NAME", "NAME", {db::ixPrimary, db::ixUnique});  // distinct
  index->AddTag("WIDE", "WIDE", {db::ixDescending});
  index->SelectTag("WIDE");
  auto tag = [&](const char* name) {
    index->SelectTag(name);
    return Entries(*index);
  };
  ASSERT_TRUE(index->InsertRecord(1, Record("ANNE", 10, "x").data()));
  ASSERT_TRUE(index->InsertRecord(2, Record("BRUNO", 20, "y").data()));
  EXPECT_EQ(index->TagName(), "WIDE");  // the selection is kept

  // The second tag refuses: the first one is undone, the third never sees it.
  EXPECT_FALSE(index->InsertRecord(3, Record("ANNE", 30, "z").data()));
  EXPECT_EQ(tag("NUM"), (std::vector<std::string>{"10:1", "20:2"}));
  EXPECT_EQ(tag("WIDE"), (std::vector<std::string>{"y:2", "x:1"}));
  EXPECT_NE(index->PendingKeyViolation().find("Index: NAME\r\nRecord=1 Key='ANNE'"),
            std::string::npos);
  index->ClearKeyViolation();

  // An update colliding in the distinct tag leaves every tag with the old keys.
  EXPECT_FALSE(
      index->UpdateRecord(2, Record("BRUNO", 20, "y").data(), Record("ANNE", 21, "w").data()));
  EXPECT_EQ(tag("NUM"), (std::vector<std::string>{"10:1", "20:2"}));
  EXPECT_EQ(tag("NAME"), (std::vector<std::string>{"ANNE:1", "BRUNO:2"}));
  EXPECT_EQ(tag("WIDE"), (std::vector<std::string>{"y:2", "x:1"}));
  index->ClearKeyViolation();
  ASSERT_TRUE(
      index->UpdateRecord(2, Record("BRUNO", 20, "y").data(), Record("CLARA", 5, "y").data()));
  EXPECT_EQ(tag("NUM"), (std::vector<std::string>{"5:2", "10:1"}));

  // Marked deleted: gone from the distinct tag only; another record takes
  // the key; recalling the first is then refused and changes nothing.
  index->RecordDeleted(1, Record("ANNE", 10, "x", true).data());
  EXPECT_EQ(tag("NAME"), (std::vector<std::string>{"CLARA:2"}));
  EXPECT_EQ(tag("NUM").size(), 2u);
  // A deleted record's edit touches no distinct entry of another record.
  ASSERT_TRUE(index->UpdateRecord(1, Record("ANNE", 10, "x", true).data(),
                                  Record("CLARA", 10, "x", true).data()));
  EXPECT_EQ(tag("NAME"), (std::vector<std::string>{"CLARA:2"}));
  ASSERT_TRUE(index->InsertRecord(3, Record("ANNE", 30, "z").data()));
  EXPECT_FALSE(index->RecordRecalled(1, Record("CLARA", 10, "x").data()));
  EXPECT_EQ(tag("NAME"), (std::vector<std::string>{"ANNE:3", "CLARA:2"}));
  index->ClearKeyViolation();
  index->DeleteRecord(3, Record("ANNE", 30, "z").data());
  index->UpdateRecord(1, Record("CLARA", 10, "x", true).data(),
                      Record("ANNE", 10, "x", true).data());
  ASSERT_TRUE(index->RecordRecalled(1, Record("ANNE", 10, "x").data()));
  EXPECT_EQ(tag("NAME"), (std::vector<std::string>{"ANNE:1", "CLARA:2"}));
  EXPECT_EQ(tag("WIDE"), (std::vector<std::string>{"y:2", "x:1"}));
}

// Random inserts and exact deletes against an ordered model, in a file used
// shared (every change re-reads and writes through) and exclusively.
TEST_F(IndexTreeTest, RandomChangesFollowAnOrderedModel) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    const std::string name = shared ? "ms.mdx" : "mx.mdx";
    {
      auto created = Open(name, pfExclusiveCreate);
      created->AddTag("WIDE", "WIDE", {});
    }
    auto index = Open(name, shared ? pfReadWriteOpen : pfExclusiveOpen);
    index->SelectTag("WIDE");
    std::multimap<std::string, int32_t> model;  // equal keys in insertion order
    std::mt19937 rng(shared ? 11 : 12);
    int32_t next = 1;
    for (int step = 0; step < 3000; ++step) {
      const bool insert = model.empty() || rng() % 100 < 60;
      if (insert) {
        const std::string k = Key("K" + std::to_string(rng() % 150), 100);
        ASSERT_TRUE(index->InsertKey(Bytes(k), next));
        model.emplace(k, next++);
      } else {
        auto it = model.begin();
        std::advance(it, long(rng() % model.size()));
        ASSERT_TRUE(index->DeleteKey(Bytes(it->first), it->second));
        model.erase(it);
      }
      if (step % 250 == 0 || step == 2999) {
        std::vector<std::string> expected;
        for (const auto& [k, r] : model)
          expected.push_back(k.substr(0, k.find_last_not_of(' ') + 1) + ":" + std::to_string(r));
        ASSERT_EQ(Entries(*index), expected) << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace dbf
