// The commands of dbftool and what they share: walking a memo in the memo file
// without loading it whole, and the per-field facts the descriptors hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table/dbf_dbffile.h"
#include "dbf/table/dbf_memo.h"

namespace dbftool {

// Where one memo lies in its memo file. `problem` is empty for a sound memo;
// otherwise it says what is wrong, to follow "memo block N" (the other members
// then tell what could be read).
struct MemoExtent {
  int64_t length = 0;  // data bytes
  int64_t blocks = 0;  // blocks the memo occupies, its block header included
  std::string problem;
};

// Reads the memo starting at `block` in the form of the memo file (dBASE IV or
// FoxPro block header and length, or dBASE III data ended by 1A 1A), passing
// the data to `sink` in pieces of at most 64 KiB; the sink returns false to
// stop early. Memory use does not depend on the memo's size.
// Memo data longer than kMemoReadLimit is not read (the engine does not read
// such memos either), and a dBASE III terminator is looked for no further:
// the extent then carries a problem.
constexpr int64_t kMemoReadLimit = int64_t(64) << 20;
using MemoSink = std::function<bool(std::string_view)>;
MemoExtent WalkMemo(dbf::MemoFile& memo, int64_t block, const MemoSink& sink = nullptr);

// The length and decimal count stored in descriptor `index` (0-based) of the
// table's header, before any normalising; C fields count the decimal byte as
// the length's high byte (as FoxPro and Clipper write it, in every variant).
struct StoredSize {
  int length;
  int decimals;
};
StoredSize StoredFieldSize(const dbf::DbfFile& file, int index);

struct DumpOptions {
  std::string filter;
  bool case_insensitive = false;
  std::string encoding;  // code page number or iconv name; empty: the table's
  bool raw = false;      // the bytes as stored
  bool json = false;     // one JSON object per record instead of CSV
  std::string order;     // index tag (or index file) giving the order; empty: physical
};

// Each returns the process exit status; errors that end the command are raised.
int Dump(const std::string& path, const DumpOptions& options);
int Verify(const std::string& path);
// Checks single-index files of the table (dbftool_verify_ndx.cpp): prints each
// problem, returns 1 when there is one.
int VerifyNdxFiles(const std::string& table_path, const std::vector<std::string>& ndx_paths);
int Pack(const std::string& path);

}  // namespace dbftool
