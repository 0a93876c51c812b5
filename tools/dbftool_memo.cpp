/*
 * Measures one memo in a dBASE or FoxPro memo file and can hand its bytes to a sink on the way.
 * WalkMemo turns the block number into a file position, reads the first 8 bytes there and picks
 * the form: a length header, whose data go through Stream, or text up to a terminator, left to
 * WalkTerminated. Damage is noted as text in the extent's problem and the walk goes on where it
 * can. StoredFieldSize stands apart and reads field sizes from the table header's raw descriptors.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbf/io/dbf_common.h"
#include "tools/dbftool.h"

namespace dbftool {

namespace {

constexpr int64_t kChunk = 64 * 1024;
constexpr uint8_t kDbaseBlockMark[4] = {0xFF, 0xFF, 0x08, 0x00};

// Rounds up: with 512-byte blocks, 512 bytes need 1 block and 513 need 2. The caller must have
// ruled out a block size of 0.
int64_t BlocksFor(int64_t bytes, int block_size) {
  return (bytes + block_size - 1) / block_size;
}

// Passes `length` bytes from `pos` on to the sink; returns the bytes read.
int64_t Stream(dbf::MemoFile& memo, int64_t pos, int64_t length, const MemoSink& sink) {
  // Without a sink the length is taken on trust and nothing is read, so measuring alone stays
  // cheap.
  if (!sink) return length;
  std::vector<char> buf(size_t(std::min(length, kChunk)));
  int64_t done = 0;
  while (done < length) {
    const int64_t want = std::min<int64_t>(kChunk, length - done);
    const int64_t got = memo.ReadBlock(buf.data(), want, pos + done);
    if (got <= 0) break;
    done += got;
    if (!sink(std::string_view(buf.data(), size_t(got)))) break;
  }
  return done;
}

// dBASE III form: the data end at the first 1A followed by 1A or 00.
MemoExtent WalkTerminated(dbf::MemoFile& memo, int64_t start, const MemoSink& sink) {
  MemoExtent extent;
  std::vector<char> buf(size_t(kChunk) + 1);
  int64_t pos = start;
  bool pending = false;  // the previous chunk ended with 1A
  for (;;) {
    if (pos - start > kMemoReadLimit) {
      extent.problem = dbf::Format("has no 1A 1A terminator within %lld bytes",
                                   static_cast<long long>(kMemoReadLimit));
      return extent;
    }
    const int64_t got = memo.ReadBlock(buf.data(), kChunk, pos);
    if (got <= 0) {
      if (pending) {  // a lone 1A at the end of the file is data
        if (sink) sink("\x1A");
        ++extent.length;
      }
      extent.problem = "has no 1A 1A terminator before the end of the memo file";
      break;
    }
    // The terminator straddles two chunks. Its first 1A was held back and not counted, so length +
    // 2 covers both bytes here as it does below.
    if (pending && (buf[0] == 0x1A || buf[0] == 0)) {
      extent.blocks = BlocksFor(extent.length + 2, memo.BlockSize());
      return extent;
    }
    // The held 1A proved to be data, so it goes out before this chunk's bytes to keep their order.
    if (pending) {
      if (sink && !sink("\x1A")) return extent;
      ++extent.length;
    }
    pending = false;
    int64_t end = -1;
    for (int64_t i = 0; i + 1 < got; ++i)
      if (buf[size_t(i)] == 0x1A && (buf[size_t(i) + 1] == 0x1A || buf[size_t(i) + 1] == 0)) {
        end = i;
        break;
      }
    int64_t data = end >= 0 ? end : got;
    // A 1A in the last byte read can't be judged without the byte after it, so it is kept out of
    // this chunk's data.
    if (end < 0 && buf[size_t(got) - 1] == 0x1A) {
      pending = true;
      --data;
    }
    if (data > 0 && sink && !sink(std::string_view(buf.data(), size_t(data)))) return extent;
    extent.length += data;
    if (end >= 0) break;
    pos += got;
  }
  extent.blocks = BlocksFor(extent.length + 2, memo.BlockSize());
  return extent;
}

}  // namespace

MemoExtent WalkMemo(dbf::MemoFile& memo, int64_t block, const MemoSink& sink) {
  MemoExtent extent;
  const int block_size = memo.BlockSize();
  const int64_t file_size = memo.FileSize();
  const int64_t start = block * int64_t(block_size);
  if (block <= 0 || block_size <= 0 || start >= file_size) {
    extent.problem = "is beyond the memo file";
    return extent;
  }
  if (start < dbf::kMemoHeaderSize) {
    extent.problem = "lies in the memo file's header";
    return extent;
  }
  uint8_t head[8] = {0};
  const int64_t got = memo.ReadBlock(head, 8, start);
  const bool fox = dbf::IsFoxPro(memo.DbfVersion());
  const bool dbase3 = !fox && memo.DbfVersion() < dbf::xBaseIV;
  const bool marked = got == 8 && std::memcmp(head, kDbaseBlockMark, 4) == 0;
  // A dBASE IV memo without the mark is still read, as terminated text, with the missing header
  // noted.
  if (!fox && (dbase3 || !marked)) {
    extent = WalkTerminated(memo, start, sink);
    std::string flavour;
    if (dbase3 && marked)
      flavour = "holds a dBASE IV block header in a dBASE III memo file";
    else if (!dbase3)
      flavour = "has no dBASE IV block header (FF FF 08 00)";
    if (!flavour.empty())
      extent.problem = flavour + (extent.problem.empty() ? "" : "; " + extent.problem);
    return extent;
  }
  // Only FoxPro memos get here with a short read, as the dBASE IV mark needs all 8 bytes.
  if (got < 8) {
    extent.problem = "has its block header cut by the end of the memo file";
    return extent;
  }
  int64_t length;
  if (fox) {
    const uint32_t type = dbf::GetBE32(head);
    length = dbf::GetBE32(head + 4);
    if (type > 2)
      extent.problem =
          dbf::Format("has record type %u, neither picture (0), text (1) nor object (2)", type);
  } else {
    // The dBASE IV length includes the header: 108 stored means 100 bytes of text. Widening first
    // lets a stored 3 give -5 instead of wrapping round.
    length = int64_t(dbf::GetLE32(head + 4)) - 8;
    if (length < 0) {
      extent.problem = dbf::Format("has a stored length of %lld, below its block header's 8 bytes",
                                   static_cast<long long>(length + 8));
      length = 0;
    }
  }
  const int64_t room = file_size - start - 8;
  if (length > room) {
    if (extent.problem.empty())
      extent.problem = dbf::Format("has a length of %lld bytes, past the end of the memo file",
                                   static_cast<long long>(length));
    length = room;
  }
  if (length > kMemoReadLimit) {
    extent.problem = dbf::Format("is larger than %lld bytes; it is not read",
                                 static_cast<long long>(kMemoReadLimit));
    extent.length = length;
    extent.blocks = BlocksFor(length + 8, block_size);
    return extent;
  }
  // The length is what was passed on, less if the sink stops early, while the blocks below follow
  // the stored length plus header.
  extent.length = Stream(memo, start + 8, length, sink);
  extent.blocks = BlocksFor(length + 8, block_size);
  return extent;
}

StoredSize StoredFieldSize(const dbf::DbfFile& file, int index) {
  const bool level7 = file.DbfVersion() == dbf::xBaseVII;
  const uint8_t* d = file.Header() + (level7 ? 68 + index * 48 : 32 + index * 32);
  const int length = level7 ? d[33] : d[16];
  const int decimals = level7 ? d[34] : d[17];
  // Character fields use the decimals byte as the high byte of the length: 1 and 44 give 1 * 256 +
  // 44 = 300.
  if (file.FieldDefs()[index].NativeType() == 'C') return {decimals * 256 + length, 0};
  return {length, decimals};
}

}  // namespace dbftool
