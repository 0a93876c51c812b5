// The table file keeps its index files current: append, edit, delete and
// recall, the refusals and their rollback, tag creation over existing
// records, removal and rebuild.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/index/dbf_idxtree_testutil.h"
#include "dbf/io/dbf_str.h"
#include "dbf/io/dbf_stream_testutil.h"
#include "dbf/table/dbf_dbffile.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::string>;

class IndexMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/idxmaint_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/t.dbf";
    DbfFile f;
    f.SetFileName(path_);
    f.SetMode(pfExclusiveCreate);
    f.SetDbfVersion(xBaseIV);
    f.Open();
    DbfFieldDefs defs(xBaseIV);
    defs.Add("NAME", db::ftString, 10);
    defs.Add("NUM", db::ftInteger, 9);
    defs.Add("WIDE", db::ftString, 60);
    f.FinishCreate(defs, 512);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<DbfFile> Open(PagedFileMode mode) {
    auto f = std::make_unique<DbfFile>();
    f->SetFileName(path_);
    f->SetMode(mode);
    f->Open();
    return f;
  }

  // Runs body(0) to body(count - 1), each in a process of its own, and
  // expects every one to end without an error.
  static void InProcesses(int count, const std::function<void(int)>& body) {
    std::vector<pid_t> children;
    for (int p = 0; p < count; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        int code = 0;
        try {
          body(p);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "process %d: %s\n", p, e.what());
          code = 1;
        }
        _exit(code);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  // The three tags: numeric, distinct character, descending character.
  static void CreateTags(DbfFile& f) {
    f.CreateIndexTag("NUM", "num", {});
    f.CreateIndexTag("NAME", "NAME", {db::ixPrimary, db::ixUnique});
    f.CreateIndexTag("WIDE", "WIDE", {db::ixDescending});
  }

  static std::vector<uint8_t> Record(const DbfFile& f, const std::string& name, int num,
                                     const std::string& wide) {
    std::vector<uint8_t> r(size_t(f.RecordLength()));
    f.InitRecord(r.data());
    auto put = [&](const char* field, const std::string& text) {
      const DbfFieldDef* d = const_cast<DbfFile&>(f).GetFieldDefByName(field);
      std::memcpy(r.data() + d->Offset(), text.data(), std::min<size_t>(text.size(), d->Size()));
    };
    put("NAME", name);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%9d", num);
    put("NUM", digits);
    put("WIDE", wide);
    return r;
  }

  static Entries Tag(DbfFile& f, const char* name) {
    IndexFile* index = f.ProductionIndex();
    EXPECT_NE(index, nullptr);
    EXPECT_TRUE(index->SelectTag(name));
    std::vector<std::string> faults;
    Entries out = testutil::TagEntries(*index, &faults);
    EXPECT_TRUE(faults.empty()) << faults.front();
    return out;
  }

  static std::string Refusal(const std::function<void()>& action) {
    try {
      action();
    } catch (const EDbfError& e) {
      return e.what();
    }
    return "";
  }

  std::string dir_;
  std::string path_;
};

TEST_F(IndexMaintenanceTest, EveryChangeKeepsEveryTagCurrent) {
  {
    auto f = Open(pfExclusiveOpen);
    CreateTags(*f);
    EXPECT_EQ(f->TableFlags(), 1);
  }
  // The production index opens with the table, shared.
  auto f = Open(pfReadWriteOpen);
  ASSERT_NE(f->ProductionIndex(), nullptr);
  auto anne = Record(*f, "ANNE", 30, "x");
  auto bruno = Record(*f, "BRUNO", 10, "y");
  ASSERT_EQ(f->AppendRecord(anne.data()), 1);
  ASSERT_EQ(f->AppendRecord(bruno.data()), 2);

  // The second tag refuses: no tag holds record 3 and the count is unchanged.
  auto again = Record(*f, "ANNE", 5, "z");
  EXPECT_EQ(Refusal([&] { f->AppendRecord(again.data()); }),
            "Key violation. (Key already present in file).\r\nIndex: NAME\r\nRecord=1 Key='ANNE'.");
  EXPECT_EQ(f->RecordCount(), 2);
  EXPECT_EQ(Tag(*f, "NUM"), (Entries{"10:2", "30:1"}));
  EXPECT_EQ(Tag(*f, "WIDE"), (Entries{"y:2", "x:1"}));

  // An edit refused by the distinct tag writes nothing and keeps the old keys.
  std::vector<uint8_t> buf(size_t(f->RecordLength()));
  f->BeginEdit(2, buf.data());
  auto clash = Record(*f, "ANNE", 11, "w");
  EXPECT_NE(Refusal([&] { f->WriteChangedRecord(2, clash.data()); }).find("Key violation"),
            std::string::npos);
  auto carla = Record(*f, "CARLA", 11, "w");
  f->WriteChangedRecord(2, carla.data());
  EXPECT_EQ(Tag(*f, "NUM"), (Entries{"11:2", "30:1"}));
  EXPECT_EQ(Tag(*f, "NAME"), (Entries{"ANNE:1", "CARLA:2"}));
  EXPECT_EQ(Tag(*f, "WIDE"), (Entries{"x:1", "w:2"}));

  // Deleted: out of the distinct tag only; a new record takes its key; the
  // recall is then refused and the record stays out of the distinct tag.
  f->MarkDeleted(1, buf.data());
  EXPECT_EQ(Tag(*f, "NAME"), (Entries{"CARLA:2"}));
  EXPECT_EQ(Tag(*f, "NUM").size(), 2u);
  ASSERT_EQ(f->AppendRecord(again.data()), 3);
  EXPECT_NE(Refusal([&] { f->Recall(1, buf.data()); }).find("Record=3 Key='ANNE'"),
            std::string::npos);
  EXPECT_EQ(Tag(*f, "NAME"), (Entries{"ANNE:3", "CARLA:2"}));
  // A later, unrelated refusal reports its own key.
  auto carla2 = Record(*f, "CARLA", 1, "v");
  EXPECT_NE(Refusal([&] { f->AppendRecord(carla2.data()); }).find("Record=2 Key='CARLA'"),
            std::string::npos);
  f->MarkDeleted(3, buf.data());
  f->Recall(1, buf.data());
  EXPECT_EQ(Tag(*f, "NAME"), (Entries{"ANNE:1", "CARLA:2"}));
  EXPECT_EQ(Tag(*f, "NUM"), (Entries{"5:3", "11:2", "30:1"}));
}

TEST_F(IndexMaintenanceTest, NewTagsFillFromTheRecords) {
  auto f = Open(pfExclusiveOpen);
  const char* names[] = {"Ravioli", "RAVIOLI", "Ravioli", "Gratin"};
  int num = 0;
  for (const char* n : names) {
    auto r = Record(*f, n, ++num, n);
    f->AppendRecord(r.data());
  }
  std::vector<uint8_t> buf(size_t(f->RecordLength()));
  f->MarkDeleted(4, buf.data());
  // Distinct: the first of equal keys (letter case counts), no deleted record.
  f->CreateIndexTag("NAME", "NAME", {db::ixPrimary, db::ixUnique});
  EXPECT_EQ(Tag(*f, "NAME"), (Entries{"Ravioli:1", "RAVIOLI:2"}));
  f->CreateIndexTag("NUM", "NUM", {db::ixDescending});
  EXPECT_EQ(Tag(*f, "NUM"), (Entries{"4:4", "3:3", "2:2", "1:1"}));
  // The fill's skipped duplicate is not what the next refusal reports.
  auto r = Record(*f, "RAVIOLI", 9, "");
  EXPECT_NE(Refusal([&] { f->AppendRecord(r.data()); }).find("Record=2 Key='RAVIOLI'"),
            std::string::npos);
  // Re-creating a tag replaces it; a bad expression leaves no tag behind.
  f->CreateIndexTag("NAME", "WIDE", {});
  EXPECT_EQ(Tag(*f, "NAME").size(), 4u);
  EXPECT_THROW(f->CreateIndexTag("BAD", "NOSUCHFIELD", {}), EDbfError);
  EXPECT_FALSE(f->ProductionIndex()->SelectTag("BAD"));
  // A rebuild gives the same tags.
  const Entries before = Tag(*f, "NUM");
  f->RebuildIndexes();
  EXPECT_EQ(Tag(*f, "NUM"), before);
  // Removing the last tag removes the file and the table's flag.
  f->DeleteIndexTag("NAME");
  f->DeleteIndexTag("NUM");
  EXPECT_EQ(f->ProductionIndex(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ + "/t.mdx"));
  EXPECT_EQ(f->TableFlags(), 0);
  // Shared use cannot create or remove tags.
  f.reset();
  f = Open(pfReadWriteOpen);
  EXPECT_EQ(Refusal([&] { f->CreateIndexTag("NUM", "NUM", {}); }), str::kNeedExclusiveAccess);
}

// A rebuild lays each index file out anew, beside the old one, and moves it
// over: the same entries in a file no longer than the tags need, the index
// files reopened and maintained as before, nothing left in the folder.
TEST_F(IndexMaintenanceTest, RebuildLaysEveryIndexFileOutAnew) {
  auto f = Open(pfExclusiveOpen);
  CreateTags(*f);
  f->CreateIndexTag("num.ndx", "NUM", {});
  for (int i = 0; i < 500; ++i) {
    auto r = Record(*f, "N" + std::to_string(i * 37 % 500), i % 17, std::string(40, 'a' + i % 26));
    f->AppendRecord(r.data());
  }
  IndexFile* ndx = f->IndexFiles().back();
  ndx->SelectTagIndex(0);
  std::vector<std::string> faults;
  const Entries ndx_before = testutil::TagEntries(*ndx, &faults);
  std::map<std::string, Entries> before;
  for (const char* tag : {"NUM", "NAME", "WIDE"}) before[tag] = Tag(*f, tag);
  // Pages past the tags (left by other software, or unlinked) are not kept.
  const auto mdx_size = fs::file_size(dir_ + "/t.mdx");
  fs::resize_file(dir_ + "/t.mdx", mdx_size + 8 * 1024);
  f->RebuildIndexes();
  for (const char* tag : {"NUM", "NAME", "WIDE"}) EXPECT_EQ(Tag(*f, tag), before[tag]) << tag;
  ndx = f->IndexFiles().back();
  ndx->SelectTagIndex(0);
  EXPECT_EQ(testutil::TagEntries(*ndx, &faults), ndx_before);
  EXPECT_EQ(faults, std::vector<std::string>{});
  EXPECT_LE(fs::file_size(dir_ + "/t.mdx"), mdx_size);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  // Maintained as before, and read back so after a reopen.
  auto r = Record(*f, "ZZZ", 99, "zzz");
  f->AppendRecord(r.data());
  f.reset();
  f = Open(pfReadOnly);
  EXPECT_EQ(Tag(*f, "NAME").back(), "ZZZ:501");
  EXPECT_EQ(Tag(*f, "NUM").size(), 501u);
}

// A separate single-index file is kept current by the same appends, edits,
// deletions and recalls as a tag, before and after the table is reopened
// with it, and reads back in the same order.
TEST_F(IndexMaintenanceTest, SingleIndexFilesFollowEveryChange) {
  struct Case {
    const char* file;
    const char* expression;
    db::IndexOptions options;
  };
  const Case cases[] = {
      {"name.ndx", "NAME", {}},
      {"num.ndx", "NUM", {}},
      {"key.ndx", "NAME", {db::ixPrimary, db::ixUnique}},             // distinct
      {"title.ndx", "NAME", {db::ixPrimary, db::ixCaseInsensitive}},  // distinct too
      {"expr.ndx", "SUBSTR(WIDE,1,3)+NAME", {}},
  };
  struct Row {
    std::string name;
    int num;
    std::string wide;
    bool deleted = false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TearDown();
    SetUp();
    const std::string path = dir_ + "/" + c.file;
    std::vector<Row> rows;
    auto open = [&](PagedFileMode mode) {
      auto f = Open(mode);
      auto index = std::make_unique<IndexFile>(f.get());
      index->SetFileName(path);
      index->SetMode(mode);
      index->Open();
      f->AddIndexFile(std::move(index));
      return f;
    };
    auto entries = [&](DbfFile& f) {
      IndexFile& index = *f.IndexFiles().back();
      EXPECT_FALSE(index.IsMdx());
      std::vector<std::string> faults;
      Entries out = testutil::TagEntries(index, &faults);
      EXPECT_TRUE(faults.empty()) << faults.front();
      return out;
    };
    // What the index must hold, sorted as text: equal keys sit in the order
    // they were inserted, which an edit changes (CheckTag checks the order).
    auto sorted = [](Entries e) {
      std::sort(e.begin(), e.end());
      return e;
    };
    auto expected = [&](DbfFile& f) {
      IndexFile& index = *f.IndexFiles().back();
      const bool distinct = index.UniqueMode() == iuDistinct;
      Entries out;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (distinct && rows[i].deleted) continue;
        std::string key(size_t(index.KeyLength()), '\0');
        auto image = Record(f, rows[i].name, rows[i].num, rows[i].wide);
        index.Key().FromRecord(image.data(), reinterpret_cast<uint8_t*>(key.data()));
        if (index.KeyType() == 'C')
          key.erase(key.find_last_not_of(' ') + 1);
        else
          key = std::to_string(int64_t(std::bit_cast<double>(GetLE64(key.data()))));
        out.push_back(key + ":" + std::to_string(i + 1));
      }
      return sorted(out);
    };
    // Appends, edits, deletions and recalls; every name differs from the
    // others, numbers repeat. Enough records for several splits.
    auto changes = [&](DbfFile& f, int round) {
      std::vector<uint8_t> buf(size_t(f.RecordLength()));
      for (int i = 0; i < 60; ++i) {
        Row r{"N" + std::to_string(round) + std::to_string(100 + (i * 37) % 60), (i * 53) % 17 - 8,
              "W" + std::to_string(i % 7)};
        ASSERT_EQ(f.AppendRecord(Record(f, r.name, r.num, r.wide).data()),
                  int64_t(rows.size()) + 1);
        rows.push_back(r);
      }
      for (size_t i = size_t(round); i < rows.size(); i += 7) {
        const int64_t n = int64_t(i) + 1;
        Row r{"E" + std::to_string(round) + std::to_string(100 + i), int(i % 5), "V"};
        r.deleted = rows[i].deleted;
        f.BeginEdit(n, buf.data());
        auto image = Record(f, r.name, r.num, r.wide);
        image[0] = buf[0];
        f.WriteChangedRecord(n, image.data());
        rows[i] = r;
      }
      for (size_t i = 0; i < rows.size(); i += 5) {
        f.MarkDeleted(int64_t(i) + 1, buf.data());
        rows[i].deleted = true;
      }
      for (size_t i = 0; i < rows.size(); i += 10) {
        f.Recall(int64_t(i) + 1, buf.data());
        rows[i].deleted = false;
      }
      EXPECT_EQ(sorted(entries(f)), expected(f)) << "round " << round;
    };
    {
      auto f = Open(pfExclusiveOpen);
      f->CreateIndexTag(c.file, c.expression, c.options);
      ASSERT_EQ(f->IndexFiles().size(), 1u);
      changes(*f, 1);
    }
    auto f = open(pfReadWriteOpen);
    changes(*f, 2);
    // A name already held by a live record; in other letter case it is another key.
    const std::string& held = rows[1].name;
    const bool distinct = f->IndexFiles().back()->UniqueMode() == iuDistinct;
    const std::string refusal = Refusal([&] { f->AppendRecord(Record(*f, held, 1, "").data()); });
    EXPECT_EQ(refusal.empty(), !distinct) << refusal;
    if (refusal.empty()) rows.push_back({held, 1, ""});
    std::string lower = held;
    for (char& ch : lower) ch = char(std::tolower(uint8_t(ch)));
    f->AppendRecord(Record(*f, lower, 2, "").data());
    rows.push_back({lower, 2, ""});
    const Entries before = entries(*f);
    EXPECT_EQ(sorted(before), expected(*f));
    f.reset();
    f = open(pfReadOnly);
    EXPECT_EQ(entries(*f), before);
  }
}

// Random appends, edits, deletes and recalls against an ordered model of
// every tag.
TEST_F(IndexMaintenanceTest, RandomChangesFollowAnOrderedModel) {
  {
    auto f = Open(pfExclusiveOpen);
    CreateTags(*f);
  }
  auto f = Open(pfReadWriteOpen);
  struct Rec {
    std::string name;
    int num;
    std::string wide;
    bool deleted;
  };
  std::vector<Rec> recs;  // record n at n - 1
  std::mt19937 rng(5);
  auto random_rec = [&] {
    return Rec{"N" + std::to_string(rng() % 300), int(rng() % 1000) - 500,
               "W" + std::to_string(rng() % 40), false};
  };
  auto name_taken = [&](const std::string& name, size_t except) {
    for (size_t i = 0; i < recs.size(); ++i)
      if (i != except && !recs[i].deleted && recs[i].name == name) return true;
    return false;
  };
  std::vector<uint8_t> buf(size_t(f->RecordLength()));
  for (int step = 0; step < 2000; ++step) {
    const unsigned op = recs.empty() ? 0 : rng() % 4;
    if (op == 0) {
      Rec r = random_rec();
      auto image = Record(*f, r.name, r.num, r.wide);
      const std::string message = Refusal([&] { f->AppendRecord(image.data()); });
      const bool refused = !message.empty();
      ASSERT_EQ(refused, name_taken(r.name, SIZE_MAX)) << message;
      if (!refused) recs.push_back(r);
    } else {
      const size_t i = rng() % recs.size();
      const int64_t n = int64_t(i) + 1;
      if (op == 1) {
        Rec r = random_rec();
        r.deleted = recs[i].deleted;
        f->BeginEdit(n, buf.data());
        auto image = Record(*f, r.name, r.num, r.wide);
        image[0] = buf[0];
        const bool refused = !Refusal([&] { f->WriteChangedRecord(n, image.data()); }).empty();
        ASSERT_EQ(refused, !r.deleted && name_taken(r.name, i));
        if (refused)
          f->EndEdit(n);
        else
          recs[i] = r;
      } else if (op == 2) {
        f->MarkDeleted(n, buf.data());
        recs[i].deleted = true;
      } else {
        const bool refused = !Refusal([&] { f->Recall(n, buf.data()); }).empty();
        ASSERT_EQ(refused, recs[i].deleted && name_taken(recs[i].name, i));
        if (!refused) recs[i].deleted = false;
      }
    }
    if (step % 100 != 99) continue;
    std::multimap<int, int> nums;
    std::map<std::string, int> names;
    std::multimap<std::string, int, std::greater<>> wides;
    for (size_t i = 0; i < recs.size(); ++i) {
      nums.emplace(recs[i].num, int(i) + 1);
      if (!recs[i].deleted) names.emplace(recs[i].name, int(i) + 1);
      wides.emplace(recs[i].wide, int(i) + 1);
    }
    // Equal keys sit in insertion order, which the model does not know: compare sorted.
    auto flat = [](const auto& m) {
      Entries out;
      for (const auto& [k, r] : m) {
        std::ostringstream s;
        s << k << ":" << r;
        out.push_back(s.str());
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    auto sorted = [](Entries e) {
      std::sort(e.begin(), e.end());
      return e;
    };
    ASSERT_EQ(sorted(Tag(*f, "NUM")), flat(nums)) << "step " << step;
    ASSERT_EQ(sorted(Tag(*f, "NAME")), flat(names)) << "step " << step;
    ASSERT_EQ(sorted(Tag(*f, "WIDE")), flat(wides)) << "step " << step;
  }
}

// Fails the K-th write of the process (every file), once.
class FailingStream : public testutil::ForwardingStream {
 public:
  FailingStream(std::unique_ptr<Stream> inner, int* writes, int fail_at)
      : ForwardingStream(std::move(inner)), writes_(writes), fail_at_(fail_at) {}
  int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
    if (++*writes_ == fail_at_) {
      errno = ENOSPC;
      return -1;
    }
    return ForwardingStream::WriteAt(pos, buf, len);
  }

 private:
  int* writes_;
  int fail_at_;
};

// A write failure at each write in turn of an append that splits every tag,
// an edit, a delete and a recall leaves the records and every tag as they
// were before the failing change.
TEST_F(IndexMaintenanceTest, AFailedWriteLeavesTableAndTagsConsistent) {
  struct Row {
    std::string name;
    int num;
    std::string wide;
    bool deleted = false;
  };
  std::vector<Row> base;
  for (int i = 0; i < 63; ++i)  // the numeric and name tags' root leaves are full
    base.push_back({"R" + std::to_string(100 + i), i, "W" + std::to_string(i % 20)});
  {
    auto f = Open(pfExclusiveOpen);
    CreateTags(*f);
    for (const Row& r : base) f->AppendRecord(Record(*f, r.name, r.num, r.wide).data());
  }
  const std::string pristine_dbf = dir_ + "/p.dbf", pristine_mdx = dir_ + "/p.mdx";
  fs::copy_file(path_, pristine_dbf);
  fs::copy_file(dir_ + "/t.mdx", pristine_mdx);

  using Op = std::function<void(DbfFile&, std::vector<Row>&)>;
  std::vector<uint8_t> buf;
  const std::vector<Op> ops = {
      [](DbfFile& f, std::vector<Row>& rows) {
        Row r{"A000", -5, "ZZ"};
        f.AppendRecord(Record(f, r.name, r.num, r.wide).data());
        rows.push_back(r);
      },
      [&](DbfFile& f, std::vector<Row>& rows) {
        buf.resize(size_t(f.RecordLength()));
        f.BeginEdit(5, buf.data());
        Row r{"B000", 999, "AA"};
        try {
          f.WriteChangedRecord(5, Record(f, r.name, r.num, r.wide).data());
        } catch (...) {
          f.EndEdit(5);
          throw;
        }
        rows[4] = r;
      },
      [&](DbfFile& f, std::vector<Row>& rows) {
        f.MarkDeleted(7, buf.data());
        rows[6].deleted = true;
      },
      [&](DbfFile& f, std::vector<Row>& rows) {
        f.Recall(7, buf.data());
        rows[6].deleted = false;
      },
  };
  auto expect_consistent = [&](const std::vector<Row>& rows, int k) {
    auto f = Open(pfReadWriteOpen);
    ASSERT_EQ(f->RecordCount(), int64_t(rows.size())) << "failed write " << k;
    Entries nums, names, wides;
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string rec = ":" + std::to_string(i + 1);
      nums.push_back(std::to_string(rows[i].num) + rec);
      if (!rows[i].deleted) names.push_back(rows[i].name + rec);
      wides.push_back(rows[i].wide + rec);
      std::vector<uint8_t> r(size_t(f->RecordLength()));
      f->ReadRecord(int64_t(i) + 1, r.data());
      auto image = Record(*f, rows[i].name, rows[i].num, rows[i].wide);
      EXPECT_EQ(std::memcmp(r.data() + 1, image.data() + 1, r.size() - 1), 0)
          << "record " << i + 1 << ", failed write " << k;
    }
    auto sorted = [](Entries e) {
      std::sort(e.begin(), e.end());
      return e;
    };
    EXPECT_EQ(sorted(Tag(*f, "NUM")), sorted(nums)) << "failed write " << k;
    EXPECT_EQ(sorted(Tag(*f, "NAME")), sorted(names)) << "failed write " << k;
    {
      Entries got = sorted(Tag(*f, "WIDE")), want = sorted(wides);
      for (auto& g : got)
        if (!std::binary_search(want.begin(), want.end(), g)) ADD_FAILURE() << "extra " << g;
      for (auto& g : want)
        if (!std::binary_search(got.begin(), got.end(), g)) ADD_FAILURE() << "missing " << g;
    }
  };

  for (int k = 1;; ++k) {
    fs::copy_file(pristine_dbf, path_, fs::copy_options::overwrite_existing);
    fs::copy_file(pristine_mdx, dir_ + "/t.mdx", fs::copy_options::overwrite_existing);
    std::vector<Row> rows = base;
    int writes = 0;
    bool failed = false;
    {
      PagedFile::SetStreamWrapper([&writes, k](std::unique_ptr<Stream> s, const std::string&) {
        return std::make_unique<FailingStream>(std::move(s), &writes, k);
      });
      auto f = Open(pfReadWriteOpen);
      for (const Op& op : ops) {
        std::vector<Row> next = rows;
        try {
          op(*f, next);
        } catch (const EDbfWriteError&) {
          failed = true;
          break;
        }
        rows = next;
      }
      PagedFile::SetStreamWrapper(nullptr);
    }
    expect_consistent(rows, k);
    if (HasFatalFailure() || !failed) {
      EXPECT_GT(k, 20) << "too few writes: the sweep tested nothing";
      break;
    }
  }
}

// In exclusive use index pages are written lazily: when they cannot be written
// at close (the disk is full by then), closing says so instead of leaving the
// tags silently behind the records.
TEST_F(IndexMaintenanceTest, ExclusiveUseCommitsEachChangeAndAFullDiskTakesItBack) {
  class FullDisk : public testutil::ForwardingStream {
   public:
    FullDisk(std::unique_ptr<Stream> inner, const bool* full)
        : ForwardingStream(std::move(inner)), full_(full) {}
    int64_t WriteAt(int64_t pos, const void* buf, int64_t len) override {
      if (*full_) {
        errno = ENOSPC;
        return -1;
      }
      return ForwardingStream::WriteAt(pos, buf, len);
    }

   private:
    const bool* full_;
  };
  bool full = false;
  PagedFile::SetStreamWrapper([&full](std::unique_ptr<Stream> s, const std::string&) {
    return std::make_unique<FullDisk>(std::move(s), &full);
  });
  auto f = Open(pfExclusiveOpen);
  CreateTags(*f);
  for (int i = 0; i < 40; ++i) f->AppendRecord(Record(*f, "N" + std::to_string(i), i, "W").data());
  full = true;
  EXPECT_EQ(Refusal([&] { f->AppendRecord(Record(*f, "LATE", 99, "W").data()); }),
            str::kWriteError);
  // Nothing was kept back: closing has nothing left to write.
  EXPECT_EQ(Refusal([&] { f->CloseReportingErrors(); }), "");
  EXPECT_FALSE(f->Active());
  PagedFile::SetStreamWrapper(nullptr);
  f = Open(pfReadWriteOpen);
  EXPECT_EQ(f->RecordCount(), 40);
  for (const char* tag : {"NUM", "NAME", "WIDE"}) EXPECT_EQ(Tag(*f, tag).size(), 40u) << tag;
}

// Opening the table while other processes change its tags reads the index
// as a whole: never a tag header, root or first page caught mid-change.
TEST_F(IndexMaintenanceTest, OpeningWhileOthersWriteSeesWholeTags) {
  {
    auto f = Open(pfExclusiveOpen);
    CreateTags(*f);
  }
  constexpr int kWriters = 3, kOpeners = 3, kEach = 1500, kOpens = 600;
  InProcesses(kWriters + kOpeners, [&](int p) {
    if (p < kWriters) {
      auto f = Open(pfReadWriteOpen);
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
        f->AppendRecord(Record(*f, name, i, "A" + std::to_string(i % 50)).data());
      }
    } else {
      for (int i = 0; i < kOpens; ++i) Open(pfReadWriteOpen);
    }
  });
  EXPECT_EQ(Open(pfReadWriteOpen)->RecordCount(), kWriters * kEach);
}

// Four processes append and edit one shared table with three tags: every
// record ends up exactly once in every tag, with its current key.
TEST_F(IndexMaintenanceTest, FourProcessesKeepEveryTagWhole) {
  {
    auto f = Open(pfExclusiveOpen);
    CreateTags(*f);
  }
  constexpr int kProcesses = 4, kEach = 2000;
  InProcesses(kProcesses, [&](int p) {
    auto f = Open(pfReadWriteOpen);
    std::vector<int64_t> mine;
    std::vector<uint8_t> buf(size_t(f->RecordLength()));
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
      if (i % 4 == 3) {
        const int64_t n = mine[size_t(i * 7919) % mine.size()];
        f->BeginEdit(n, buf.data());
        auto image = Record(*f, name + "E", i, "E" + std::to_string(i % 50));
        f->WriteChangedRecord(n, image.data());
      } else {
        auto image = Record(*f, name, i, "A" + std::to_string(i % 50));
        mine.push_back(f->AppendRecord(image.data()));
      }
    }
  });
  auto f = Open(pfReadWriteOpen);
  const int64_t count = f->RecordCount();
  EXPECT_EQ(count, kProcesses * (kEach - kEach / 4));
  std::vector<uint8_t> r(size_t(f->RecordLength()));
  for (const char* tag : {"NUM", "NAME", "WIDE"}) {
    SCOPED_TRACE(tag);
    IndexFile& index = *f->ProductionIndex();
    ASSERT_TRUE(index.SelectTag(tag));
    std::vector<int> held(size_t(count + 1), 0);
    std::vector<uint8_t> built(size_t(index.KeyLength()));
    int wrong_keys = 0;
    const auto faults = index.CheckTag([&](const uint8_t* key, int32_t rec) {
      ASSERT_TRUE(rec >= 1 && rec <= count);
      ++held[size_t(rec)];
      f->ReadRecord(rec, r.data());
      index.Key().FromRecord(r.data(), built.data());
      if (std::memcmp(built.data(), key, built.size()) != 0) ++wrong_keys;
    });
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_EQ(wrong_keys, 0);
    EXPECT_EQ(std::count(held.begin() + 1, held.end(), 1), count);
  }
}

}  // namespace
}  // namespace dbf