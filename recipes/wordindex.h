// The collection's word index: made once with the collection (tools/motsindex)
// and installed beside it as "recettebase.mots" (layout in
// wordindex_format.h), it finds the recipes of a full-text query
// (fulltext.h) without reading their texts.
//
// Opening checks the whole file: its format, that it was made from this
// collection (record count and table header checksum), its checksum, and
// every entry and posting. A file that fails is refused with a reason; the
// search then reads the texts (SearchCollection without an index), with the
// same result.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf.h"
#include "recipes/fulltext.h"

namespace wordindex {

inline constexpr const char* kFileName = "recettebase.mots";

// Why an index file was refused; what() names the file and the reason.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's bytes for the open collection `base`, read from its first record
// to its end in physical order. The table is left at its end.
std::string Build(dbf::DbfTable& base);
// Builds and writes the file to `path` (a new file renamed over it).
void Write(const std::string& path, dbf::DbfTable& base);

// The checksum of the table header that an index made from `base` carries.
uint64_t TableHeaderSum(const dbf::DbfTable& base);

class WordIndex {
 public:
  // Reads and checks the index at `path` for the open collection `base`.
  // Throws Refused when the file is missing, unreadable, of another format,
  // made from another collection, or damaged.
  static std::unique_ptr<WordIndex> Open(const std::string& path, const dbf::DbfTable& base);
  // The same, giving null and the reason in *refusal instead of throwing.
  static std::unique_ptr<WordIndex> TryOpen(const std::string& path, const dbf::DbfTable& base,
                                            std::string* refusal);

  // The recipes of the collection found by `query`, in rank order, with
  // record numbers. Texts are read (through `base`, in physical order) only
  // to check query words joined by hyphens in the recipes that may hold them.
  std::vector<fulltext::Match> Search(const fulltext::Query& query, dbf::DbfTable& base) const;

  // The number of recipes holding `word` (a word of the directory) exactly.
  int Postings(std::string_view word) const;

 private:
  struct Entry {
    std::string_view word;
    const uint8_t* postings;
    const uint8_t* end;
    uint32_t count;
  };
  struct Posting {
    uint32_t record;
    uint32_t title;
    uint32_t text;
  };

  explicit WordIndex(std::string bytes) : bytes_(std::move(bytes)) {}
  void Check(const std::string& path, const dbf::DbfTable& base);
  const Entry* Find(std::string_view word) const;
  // The recipes holding any of `words`, places summed, in record order.
  std::vector<Posting> Union(const std::vector<std::string>& words) const;

  std::string bytes_;
  std::vector<Entry> entries_;
};

// The collection's recipes found by `query`, by reading every text, with
// record numbers, in rank order. `base` must be in physical order.
std::vector<fulltext::Match> ScanCollection(dbf::DbfTable& base, const fulltext::Query& query);

// The collection's recipes found by `query`, in rank order: through `index`,
// or by reading every text when it is null; only those of category `category`
// (CAT_MAJ, collection.h) unless it is empty. `base` must be in physical
// order; its current record moves.
std::vector<fulltext::Found> SearchCollection(dbf::DbfTable& base, const WordIndex* index,
                                              const fulltext::Query& query,
                                              const std::string& category = {});

}  // namespace wordindex
