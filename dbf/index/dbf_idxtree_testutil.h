// Test helper: builds a tag's tree by hand through the page objects, bottom
// up, from keys already in order, `per_node` entries to a node.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/index/dbf_idxfile.h"

namespace dbf::testutil {

using KeyEntry = std::pair<std::string, int32_t>;  // key bytes, record number

inline std::unique_ptr<IndexPage> NewPage(IndexFile& file) {
  if (file.IsMdx()) return std::make_unique<MdxPage>(file, file.Layout(), nullptr);
  return std::make_unique<NdxPage>(file, file.Layout(), nullptr);
}

// Writes the tree of the selected tag and makes its root the tag's root;
// returns the number of levels.
inline int BuildTree(IndexFile& file, const std::vector<KeyEntry>& entries, int per_node) {
  const int key_length = file.KeyLength();
  struct Node {
    int32_t page;
    std::string high_key;
  };
  std::vector<Node> level;
  for (size_t start = 0; start < entries.size() || level.empty(); start += size_t(per_node)) {
    auto page = NewPage(file);
    page->SetPageNo(file.AllocateBlock());
    const size_t end = std::min(entries.size(), start + size_t(per_node));
    page->SetNumEntries(int(end - start));
    for (size_t i = start; i < end; ++i) {
      const int e = int(i - start);
      page->SetEntryAt(e, 0, entries[i].second);
      std::memcpy(page->EntryAt(e) + page->Layout().entry_header, entries[i].first.data(),
                  size_t(key_length));
    }
    page->Flush();
    level.push_back({page->PageNo(), end > start ? entries[end - 1].first : std::string()});
    if (entries.empty()) break;
  }
  int levels = 1;
  while (level.size() > 1) {
    std::vector<Node> upper;
    for (size_t start = 0; start < level.size(); start += size_t(per_node)) {
      auto page = NewPage(file);
      page->SetPageNo(file.AllocateBlock());
      const size_t end = std::min(level.size(), start + size_t(per_node));
      page->SetNumEntries(int(end - start - 1));
      for (size_t i = start; i < end; ++i) {
        const int e = int(i - start);
        page->SetEntryAt(e, level[i].page, 0);
        if (i + 1 < end)
          std::memcpy(page->EntryAt(e) + page->Layout().entry_header, level[i].high_key.data(),
                      size_t(key_length));
      }
      page->Flush();
      upper.push_back({page->PageNo(), level[end - 1].high_key});
    }
    level = std::move(upper);
    ++levels;
  }
  PutLE32(file.TagHeader(), uint32_t(level[0].page));
  file.WriteTagHeader();
  file.Flush();
  return levels;
}

// The selected tag as "key:record" in order (text keys without trailing
// blanks, numeric keys as whole numbers); `faults` gets what CheckTag found.
inline std::vector<std::string> TagEntries(IndexFile& index, std::vector<std::string>* faults) {
  std::vector<std::string> out;
  *faults = index.CheckTag([&](const uint8_t* key, int32_t record) {
    std::string k;
    if (index.KeyType() == 'C') {
      k.assign(reinterpret_cast<const char*>(key), size_t(index.KeyLength()));
      k.erase(k.find_last_not_of(' ') + 1);
    } else {
      const double value = index.IsMdx() ? MdxKeyValue(key) : std::bit_cast<double>(GetLE64(key));
      k = std::to_string(int64_t(value));
    }
    out.push_back(k + ":" + std::to_string(record));
  });
  return out;
}

}  // namespace dbf::testutil
