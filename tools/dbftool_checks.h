// Checks of dbftool verify that look at what the engine's allocators and
// unique tags rely on: the next free counters of index and memo files, the
// pages each tag uses, and the keys a unique or distinct tag must hold.
// Each prints its problems, one a line, and returns their number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbf {
class DbfFile;
class IndexFile;
class MemoFile;
}  // namespace dbf

namespace dbftool {

// A production index that exists beside the table but that the table does
// not open (its language driver refused, or a file that cannot be read as an
// index): its tags are not kept up to date.
int CheckProductionIndexOpens(dbf::DbfFile& table);

// The selected tag of `index`, unique or distinct: every distinct key of the
// records it must hold (a distinct tag: those not marked deleted; a unique
// tag: all) is present. `name` prefixes each line ("index NAME: ...").
int CheckTagKeySet(dbf::DbfFile& table, dbf::IndexFile& index, const std::string& name);

// Every block of every tag (MDX: its header block; all: its tree's pages)
// lies after the file header and below the next free page, and no page is
// used twice.
int CheckIndexPages(dbf::IndexFile& index);

// Where one memo lies, in blocks.
struct MemoBlocks {
  int64_t first, last;
  int64_t record;
  std::string field;
};
// The memo file's next free block lies inside the file and past every block
// in use (`uses`).
int CheckMemoCounter(dbf::MemoFile& memo, const std::vector<MemoBlocks>& uses);

}  // namespace dbftool
