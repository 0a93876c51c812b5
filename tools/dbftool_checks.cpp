/*
 * Compares what index and memo files claim about themselves with what they really hold. Each check
 * sends its findings to a Lines object, which prints them under the name of the file or tag and
 * supplies the count the check returns. The index checks depend on which tag is selected in the
 * shared IndexFile: CheckTagKeySet works on the tag its caller selected, while CheckIndexPages
 * selects each tag in turn and then puts the old selection back.
 */
#include "tools/dbftool_checks.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/io/dbf_common.h"
#include "dbf/table/dbf_dbffile.h"
#include "dbf/table/dbf_memo.h"

namespace dbftool {

namespace {

constexpr int kPageSize = 512;
constexpr int kMaxListed = 20;  // lines per check and tag; the rest are counted

// Count() includes the lines that were not printed: 25 problems print 20 lines and still return
// 25.
class Lines {
 public:
  explicit Lines(std::string prefix) : prefix_(std::move(prefix)) {}
  void operator()(const std::string& text) {
    if (count_++ < kMaxListed) std::printf("%s%s\n", prefix_.c_str(), text.c_str());
  }
  int Count() const { return count_; }

 private:
  std::string prefix_;
  int count_ = 0;
};

}  // namespace

int CheckProductionIndexOpens(dbf::DbfFile& table) {
  const std::string path = table.ProductionIndexFileName();
  if (dbf::IsFoxPro(table.DbfVersion()) || table.TableFlags() == 0 ||
      table.ProductionIndex() != nullptr || !dbf::FileExists(path))
    return 0;
  Lines report("index file " + path + ": ");
  // Read alone, without the table's language check, to tell a damaged file
  // from a refused one.
  dbf::IndexFile index;
  index.SetFileName(path);
  index.SetMode(dbf::pfReadOnly);
  // Both outcomes are reported, since the table holds no open index at this point: a clean open
  // here means the table refused the file, an exception means the file itself is unreadable.
  try {
    index.Open();
    report(dbf::Format("not opened with the table: its language driver %d is not the table's %d",
                       index.Header()[31], table.LanguageId()));
  } catch (const std::exception& e) {
    report(std::string("not opened with the table: ") + e.what());
  }
  return report.Count();
}

int CheckTagKeySet(dbf::DbfFile& table, dbf::IndexFile& index, const std::string& name) {
  const dbf::IndexUniqueType mode = index.UniqueMode();
  if (mode == dbf::iuNormal) return 0;
  // The comparator gets bare pointers without a length, so the held keys and the key built from
  // each record must all have exactly this size.
  const size_t length = size_t(index.KeyLength());
  const dbf::KeyComparator& compare = index.Comparator();
  std::vector<std::string> held;
  try {
    index.WalkTag([&](const uint8_t* key, int32_t) {
      held.emplace_back(reinterpret_cast<const char*>(key), length);
    });
  } catch (const std::exception&) {
    return 0;  // the tree's own check reports it
  }
  auto less = [&](const std::string& a, const std::string& b) {
    return compare(reinterpret_cast<const uint8_t*>(a.data()),
                   reinterpret_cast<const uint8_t*>(b.data())) < 0;
  };
  // The binary search below needs the keys in the order of `less`, whatever order the walk
  // delivered.
  std::sort(held.begin(), held.end(), less);
  Lines report("index " + name + ": ");
  std::set<std::string, decltype(less)> missing(less);
  std::vector<uint8_t> record(size_t(table.RecordLength()));
  std::string key(length, '\0');
  for (int64_t n = 1; n <= table.RecordCount(); ++n) {
    if (table.ReadRecord(n, record.data()) != table.RecordLength()) break;
    if (mode == dbf::iuDistinct && record[0] == '*') continue;
    index.Key().FromRecord(record.data(), reinterpret_cast<uint8_t*>(key.data()));
    // A key found in the tree never enters `missing`; an absent one is reported only for its first
    // record. If records 4 and 9 share an absent key, only record 4 is named.
    if (std::binary_search(held.begin(), held.end(), key, less) || !missing.insert(key).second)
      continue;
    report(dbf::Format("the key of record %lld is missing", static_cast<long long>(n)));
  }
  return report.Count();
}

int CheckIndexPages(dbf::IndexFile& index) {
  Lines report("index file " + index.FileName() + ": ");
  const int first = index.HeaderSize() / kPageSize;
  const int pages = index.BlockSize() / kPageSize;
  // Shared by all tags, so that a block used by two different trees is noticed too.
  std::map<int32_t, std::string> owner;  // first page of a block -> what uses it
  auto use = [&](int32_t page, int32_t next_free, const std::string& what) {
    if (page < first) {
      report(dbf::Format("%s at page %d lies in the file header", what.c_str(), int(page)));
    } else if (int64_t(page) + pages > next_free) {
      // A block may end exactly at the counter: with 2 pages a block and next free page 12, a
      // block at 10 passes and one at 11 is reported.
      report(dbf::Format("%s at page %d lies at or past the next free page %d", what.c_str(),
                         int(page), int(next_free)));
    }
    // Blocks of one file are `pages` apart from the header on: one that
    // starts inside another also overlaps it.
    for (int32_t p = page - pages + 1; p < page + pages; ++p) {
      // With 2 pages a block, a block at page 10 collides with one starting at 9, 10 or 11.
      auto it = owner.find(p);
      if (it == owner.end()) continue;
      report(dbf::Format("page %d is used by %s and by %s", int(page), it->second.c_str(),
                         what.c_str()));
      return;
    }
    owner.emplace(page, what);
  };
  const int previous = index.SelectedTag();
  for (int t = 0; t < index.TagCount(); ++t) {
    index.SelectTagIndex(t);
    const std::string tag = index.IsMdx() ? "tag " + index.TagName() : "the tree";
    // An MDX file has one counter for all its tags, in the file header; otherwise it is read from
    // the selected tag's header.
    const int32_t next_free =
        int32_t(dbf::GetLE32(index.IsMdx() ? index.Header() + 32 : index.TagHeader() + 4));
    if (index.IsMdx()) use(index.HeaderPage(), next_free, "the header of " + tag);
    std::function<void(dbf::IndexPage&)> walk = [&](dbf::IndexPage& page) {
      use(page.PageNo(), next_free, "a node of " + tag);
      if (!page.IsInnerNode()) return;
      // An inner node has one child more than it has entries, hence the inclusive bound.
      for (int e = 0; e <= page.NumEntries(); ++e) {
        page.SetEntryNo(e);
        walk(*page.Lower());
      }
    };
    try {
      index.Root().Load(index.RootPage());
      walk(index.Root());
    } catch (const std::exception&) {
      // A tree that cannot be walked is reported by the tree's own check.
    }
  }
  if (previous >= 0) index.SelectTagIndex(previous);
  return report.Count();
}

int CheckMemoCounter(dbf::MemoFile& memo, const std::vector<MemoBlocks>& uses) {
  Lines report("memo file " + memo.FileName() + ": ");
  const int64_t next = memo.NextFreeBlock();
  const int64_t end = memo.EndBlock();
  if (next > end)
    report(dbf::Format("next free block %lld lies past the end of the file (block %lld)",
                       static_cast<long long>(next), static_cast<long long>(end)));
  // Only the memo that ends last matters: a counter past it is past all others. If that memo
  // occupies blocks 5 to 7, a counter of 7 is reported and 8 passes.
  const MemoBlocks* last = nullptr;
  for (const MemoBlocks& u : uses)
    if (last == nullptr || u.last > last->last) last = &u;
  if (last != nullptr && next <= last->last)
    report(dbf::Format(
        "next free block %lld lies inside memo blocks in use (record %lld, field %s: blocks "
        "%lld to %lld)",
        static_cast<long long>(next), static_cast<long long>(last->record), last->field.c_str(),
        static_cast<long long>(last->first), static_cast<long long>(last->last)));
  return report.Count();
}

}  // namespace dbftool
