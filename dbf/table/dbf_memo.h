// Memo files: the long texts and binary data of memo fields.
//
// A memo file (".dbt" beside dBASE tables, ".fpt" beside FoxPro tables) is a
// 512-byte header followed by fixed-size blocks; block n starts at byte
// n * block size, the header included, so with 64-byte blocks the header spans
// blocks 0-7. A record's memo field holds the number of the memo's first
// block, 0 meaning no memo.
//
// Headers:
//   .dbt (little-endian): 0 next free block, 16 the byte 3 for dBASE III tables,
//        20 block size (16-bit; dBASE III always uses 512).
//   .fpt (big-endian):    0 next free block, 6 block size (16-bit).
// Memo data:
//   dBASE IV and later: FF FF 08 00, total length (data + 8, 32-bit LE), data.
//   dBASE III:          data, then 1A 1A.
//   FoxPro:             type 1 (32-bit BE), data length (32-bit BE), data.
// The rest of a memo's last block is filled with blanks (.dbt) or zeros (.fpt).
//
// Contract:
//  - WriteMemo never overwrites stored text: every memo goes to fresh blocks at
//    the end of the file, and the header's next free block, advanced past
//    them, is written at once. A next free block that is not the file's end
//    is not trusted (CounterWarning). The record that points to the memo is
//    written after it, so a reader or a sudden stop sees either the old
//    record with the old text or the new record with the new text. Abandoned
//    blocks are never reused (there is no free list; packing the table
//    reclaims them).
//  - An append holds the header block's byte-range lock and, in the shared
//    modes, re-reads the header under it, so processes appending to the same
//    file never receive the same block.
//  - Reads go through the paged file's read-ahead window, which every write
//    drops; a reader that needs the file as it is now drops it first.
//  - Reading never goes beyond what the file holds: a block number past the end
//    reads as an empty memo and a stored length is capped by the file length.
//    A memo longer than MaxMemoSize() (64 MiB unless raised) raises EDbfError
//    before anything of that size is allocated.
//  - Write failures set the paged file's write-error flag; nothing is raised.
//  - A block size that cannot hold a block header (below 9 bytes, or above the
//    16-bit header field at creation) raises EDbfError at open; a zero block
//    size in an existing file is repaired to the variant's default.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table/dbf_fields.h"
#include "dbf/io/dbf_pgfile.h"

namespace dbf {

constexpr int kMemoHeaderSize = 512;
constexpr int kDbaseMemoBlockSize = 512;  // block size of new .dbt files
constexpr int kFoxProMemoBlockSize = 64;  // block size of new .fpt files

class MemoFile : public PagedFile {
 public:
  explicit MemoFile(XBaseVersion version);
  ~MemoFile() override;

  // The owning table's variant; selects the memo form and the filler byte.
  XBaseVersion DbfVersion() const { return version_; }
  void SetDbfVersion(XBaseVersion version);
  // Block size written into a file created by Open(): 0 when an existing table
  // is opened, kDbaseMemoBlockSize or kFoxProMemoBlockSize for a new one.
  void SetRequestedBlockSize(int size) { requested_block_size_ = size; }
  // When on, an existing .dbt whose header carries the dBASE III mark (byte 16
  // = 3) is read and written in the dBASE III form whatever the variant.
  void SetFlavourFromHeader(bool on) { flavour_from_header_ = on; }

  // Opens the file (file name, mode and create-if-missing set beforehand),
  // initialises a new file's header, repairs a zero block size.
  void Open() override;
  void Close() override;

  // Replaces *dest with the memo starting at `block`; empty for block <= 0.
  // A memo whose block header gives its length is copied once, from the
  // read-ahead window (or, when longer than the window, read straight from the
  // file) into *dest, whose capacity is reused.
  virtual void ReadMemo(int64_t block, std::string* dest);
  // Whether ReadMemo would give any text, from the memo's first block alone.
  bool HasText(int64_t block);
  // Stores `src` in fresh blocks and sets *block to the block number for the
  // record. An empty `src` stores 0 and leaves the file untouched.
  virtual void WriteMemo(int64_t* block, std::string_view src);

  int BlockSize() const { return block_size_; }
  // The header's next free block, and the first block past the end of the
  // file (never inside the header). New memos go to EndBlock(): a counter that
  // differs is not trusted, and CounterWarning() then says so.
  int64_t NextFreeBlock() const { return GetNextFreeBlock(); }
  int64_t EndBlock();
  const std::string& CounterWarning() const { return counter_warning_; }

  // The longest memo ReadMemo returns; a longer one raises EDbfError.
  static constexpr int64_t kDefaultMaxMemoSize = int64_t(64) << 20;
  int64_t MaxMemoSize() const { return max_memo_size_; }
  void SetMaxMemoSize(int64_t bytes) { max_memo_size_ = bytes; }

 protected:
  static constexpr int64_t kUnknownLength = -1;  // read up to the terminator

  // Header and block-header access of the two file formats.
  virtual int GetBlockSize() const = 0;
  virtual void SetBlockSizeField(int size) = 0;
  virtual int64_t GetNextFreeBlock() const = 0;
  virtual void SetNextFreeBlock(int64_t block) = 0;
  // Data length of the memo whose first block starts at `block` (at least its
  // first 8 bytes), or kUnknownLength for the terminator form.
  virtual int64_t GetMemoLength(const uint8_t* block) const = 0;
  // Size of the block header that starts a memo: 8, or 0 for the terminator form.
  virtual int BlockHeaderSize() const = 0;
  // Writes the block header of a memo of `length` data bytes into the work buffer.
  virtual void PutBlockHeader(int64_t length) = 0;
  // Terminator bytes after the data: 2 for the dBASE III form, else 0.
  virtual int TerminatorSize() const = 0;
  virtual void SetHeaderFields() {}

  bool IsDbase3() const { return version_ < xBaseIV; }
  uint8_t* WorkBuffer() { return buffer_.data(); }

 private:
  static constexpr int kBlockHeaderSize = 8;  // of the forms that give a length
  // `ahead`: a scan's read through the read-ahead window; else a look-up, which
  // takes what the window holds from its first read and reads the rest alone.
  void ReadLengthForm(int64_t block, int64_t length, bool ahead, std::string* dest);
  void ReadTerminatorForm(int64_t block, int got, bool ahead, std::string* dest);
  int64_t FirstDataBlock() const;
  void CheckMemoSize(int64_t block, int64_t length) const;
  // Block `block` into the work buffer (zero-filled past what was read).
  int ReadBlockToBuffer(int64_t block, bool ahead);
  void InitNewHeader();
  // Where the next memo goes (the header lock is held).
  int64_t AppendBlock();

  XBaseVersion version_;
  uint8_t filler_ = ' ';
  int requested_block_size_ = 0;
  bool flavour_from_header_ = false;
  int block_size_ = 0;
  int64_t max_memo_size_ = kDefaultMaxMemoSize;
  bool opened_ = false;
  std::vector<uint8_t> buffer_;  // block size + 2 bytes, the last two kept zero
  int64_t next_pos_ = -1;        // file position just past the last memo read
  std::string counter_warning_;
};

// ".dbt" memo files of dBASE tables.
class DbaseMemoFile : public MemoFile {
 public:
  explicit DbaseMemoFile(XBaseVersion version) : MemoFile(version) {}

 protected:
  int GetBlockSize() const override;
  void SetBlockSizeField(int size) override;
  int64_t GetNextFreeBlock() const override;
  void SetNextFreeBlock(int64_t block) override;
  int64_t GetMemoLength(const uint8_t* block) const override;
  int BlockHeaderSize() const override { return IsDbase3() ? 0 : 8; }
  void PutBlockHeader(int64_t length) override;
  int TerminatorSize() const override { return IsDbase3() ? 2 : 0; }
  void SetHeaderFields() override;
};

// ".fpt" memo files of FoxPro tables.
class FoxProMemoFile : public MemoFile {
 public:
  explicit FoxProMemoFile(XBaseVersion version) : MemoFile(version) {}

 protected:
  int GetBlockSize() const override;
  void SetBlockSizeField(int size) override;
  int64_t GetNextFreeBlock() const override;
  void SetNextFreeBlock(int64_t block) override;
  int64_t GetMemoLength(const uint8_t* block) const override;
  int BlockHeaderSize() const override { return 8; }
  void PutBlockHeader(int64_t length) override;
  int TerminatorSize() const override { return 0; }
};

// Stand-in for the absent memo file of a Visual FoxPro table: opens no file,
// every read yields an empty memo, every write is ignored.
class NullMemoFile : public MemoFile {
 public:
  NullMemoFile() : MemoFile(xVisualFoxPro) {}
  void Open() override {}
  void Close() override {}
  void ReadMemo(int64_t block, std::string* dest) override;
  void WriteMemo(int64_t* block, std::string_view src) override;

 protected:
  int GetBlockSize() const override { return 0; }
  void SetBlockSizeField(int) override {}
  int64_t GetNextFreeBlock() const override { return 0; }
  void SetNextFreeBlock(int64_t) override {}
  int64_t GetMemoLength(const uint8_t*) const override { return kUnknownLength; }
  int BlockHeaderSize() const override { return 0; }
  void PutBlockHeader(int64_t) override {}
  int TerminatorSize() const override { return 0; }
};

// ".fpt" for FoxPro variants, ".dbt" otherwise.
const char* MemoFileExtension(XBaseVersion version);
// kFoxProMemoBlockSize for FoxPro variants, kDbaseMemoBlockSize otherwise.
int DefaultMemoBlockSize(XBaseVersion version);

// The memo file object for a table of `version`: FoxProMemoFile for FoxPro
// variants, DbaseMemoFile otherwise, and NullMemoFile for a Visual FoxPro
// table whose memo file does not exist (file_exists false). Not yet opened.
std::unique_ptr<MemoFile> NewMemoFile(XBaseVersion version, bool file_exists);

}  // namespace dbf
