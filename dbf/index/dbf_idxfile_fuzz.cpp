// Opens an arbitrary index file image, as MDX (first input byte even) or NDX
// (odd), bound to a small table, walks every tag building one key per tag,
// then removes and adds a tag, lays the file out anew and walks again.
// Anything but success or the engine's error is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dbf/index/dbf_idxfile.h"
#include "dbf/table/dbf_memtable_testutil.h"

namespace {

struct Table {
  std::unique_ptr<dbf::DbfFile> file = dbf::testutil::MemoryTable(dbf::xBaseIV, 88,
                                                                  {{"NAME", db::ftString, 10},
                                                                   {"NUM", db::ftLargeint, 12},
                                                                   {"PRICE", db::ftFloat, 8, 2},
                                                                   {"BORN", db::ftDate}});
  std::vector<uint8_t> record = dbf::testutil::BlankRecord(*file);
};

// Walks every tag, comparing each key with one built from a blank record.
void WalkAll(dbf::IndexFile& index, Table& table) {
  for (int i = 0; i < index.TagCount(); ++i) {
    index.SelectTagIndex(i);
    uint8_t key[dbf::kMaxKeyLength + 1];
    index.Key().FromRecord(table.record.data(), key);
    const dbf::KeyComparator& compare = index.Comparator();
    volatile int64_t order = 0;
    index.WalkTag([&](const uint8_t* k, int32_t) { order = order + compare(k, key); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Table table;
  if (size < 1) return 0;
  auto stream = std::make_shared<dbf::MemoryStream>();
  stream->data().assign(data + 1, data + size);
  dbf::IndexFile index(table.file.get());
  index.SetFileName(data[0] % 2 == 0 ? "fuzz.mdx" : "fuzz.ndx");
  index.SetStream(stream);
  index.SetMode(dbf::pfMemoryOpen);
  try {
    index.Open();
    if (!index.Active()) return 0;
    WalkAll(index, table);
    // Changes to the image: drop a tag, add one, lay the file out anew.
    if (index.IsMdx() && index.TagCount() > 0) index.RemoveTag(index.TagNames()[0]);
    index.AddTag("ADDED", "NAME", {});
    index.LayOutAnew();
    WalkAll(index, table);
    index.Close();
  } catch (const dbf::EDbfError&) {
  }
  return 0;
}
