/*
 * Checks memo files from both sides: what WriteMemo leaves on disk, compared byte for byte with
 * images built by hand, and what ReadMemo and HasText make of files that are intact, cut short or
 * inconsistent. Tests create or hand-write a file in a per-test directory, act through a MemoFile,
 * and close it before looking at the raw bytes. Layout tests fix the block arithmetic of the three
 * memo forms, later ones the append rule, the size limit and reads in different orders. The last
 * test forks two writers on one file and proves that their blocks never overlap.
 */
#include "dbf/table/dbf_memo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbf/io/dbf_common.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

using Bytes = std::string;

// Gives each test its own directory, so fixed file names such as "t.dbt" cannot clash between
// tests or between test processes running at once.
class MemoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/memo_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  static Bytes ReadFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // mismatch in the caller's comparison.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::string& path, const Bytes& bytes) {
    // The temporary stream truncates an existing file and is closed at the end of the statement,
    // so the bytes are in place before the caller opens the path.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // A memo file object of `version` on `path`, opened in `mode`.
  static std::unique_ptr<MemoFile> OpenMemo(XBaseVersion version, const std::string& path,
                                            PagedFileMode mode, int requested_block_size = 0) {
    auto memo = NewMemoFile(version, true);
    memo->SetFileName(path);
    memo->SetMode(mode);
    memo->SetRequestedBlockSize(requested_block_size);
    memo->Open();
    return memo;
  }
  static std::unique_ptr<MemoFile> CreateMemo(XBaseVersion version, const std::string& path) {
    return OpenMemo(version, path, pfExclusiveCreate, DefaultMemoBlockSize(version));
  }

  std::string dir_;
};

// Expected 512-byte header with the given little- or big-endian fields.
Bytes DbtHeader(uint32_t next_free, uint16_t block_size, bool dbase3) {
  // Fields not set here must be zero in the real file too, since whole headers are compared.
  // Callers pass block size 0 for dBASE III, whose new files leave that field empty.
  Bytes h(512, '\0');
  PutLE32(h.data(), next_free);
  if (dbase3) h[16] = 3;
  PutLE16(h.data() + 20, block_size);
  return h;
}
Bytes FptHeader(uint32_t next_free, uint16_t block_size) {
  Bytes h(512, '\0');
  PutBE32(h.data(), next_free);
  PutBE16(h.data() + 6, block_size);
  return h;
}

// A new file's counter is the first block after the 512-byte header: 512 / 512 = 1 for .dbt and
// 512 / 64 = 8 for .fpt.
TEST_F(MemoFileTest, NewFileHeaders) {
  struct Case {
    XBaseVersion version;
    Bytes expected;
  } cases[] = {
      {xBaseIV, DbtHeader(1, 512, false)}, {xBaseVII, DbtHeader(1, 512, false)},
      {xBaseIII, DbtHeader(1, 0, true)},  // dBASE III blocks are always 512 bytes
      {xFoxPro, FptHeader(8, 64)},         {xVisualFoxPro, FptHeader(8, 64)},
  };
  for (const Case& c : cases) {
    // Variants with the same extension share one path, so later cases create over the file of an
    // earlier one and must still end up with exactly their own header.
    std::string path = Path("new" + std::string(MemoFileExtension(c.version)));
    auto memo = CreateMemo(c.version, path);
    EXPECT_EQ(memo->BlockSize(), DefaultMemoBlockSize(c.version));
    memo->Close();
    EXPECT_EQ(ReadFile(path), c.expected) << c.version;
  }
}

// The two sizes sit on either side of a block boundary: 504 + 8 bytes fill one block exactly, 505
// + 8 = 513 need a second. The memos take block 1 and blocks 2-3, which leaves 4 as the next free
// block.
TEST_F(MemoFileTest, DbaseIvBlockLayout) {
  std::string path = Path("t.dbt");
  auto memo = CreateMemo(xBaseIV, path);
  Bytes a(504, 'a'), b(505, 'b');
  int64_t block_a = 0, block_b = 0;
  memo->WriteMemo(&block_a, a);
  memo->WriteMemo(&block_b, b);
  EXPECT_EQ(block_a, 1);
  EXPECT_EQ(block_b, 2);
  Bytes got;
  memo->ReadMemo(block_a, &got);
  EXPECT_EQ(got, a);
  memo->ReadMemo(block_b, &got);
  EXPECT_EQ(got, b);
  memo->Close();

  Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 4u * 512);
  EXPECT_EQ(file.substr(0, 512), DbtHeader(4, 512, false));
  // The explicit lengths are needed because the literals contain zero bytes, at which a plain
  // conversion to a string would stop.
  Bytes block1 = Bytes("\xFF\xFF\x08\x00", 4) + Bytes("\x00\x02\x00\x00", 4) + a;  // 504 + 8 = 512
  EXPECT_EQ(file.substr(512, 512), block1);
  // The stored length counts the block header: 505 + 8 = 513 = 0x201, low byte first. Only 504
  // data bytes fit beside the header, so the last 'b' opens block 3.
  Bytes block2 = Bytes("\xFF\xFF\x08\x00", 4) + Bytes("\x01\x02\x00\x00", 4) + Bytes(504, 'b');
  EXPECT_EQ(file.substr(1024, 512), block2);
  EXPECT_EQ(file.substr(1536, 512), "b" + Bytes(511, ' '));
}

// The terminator counts towards the blocks taken: 510 + 2 = 512 still fits one block, 511 + 2 =
// 513 takes two, 1022 + 2 = 1024 fills two and 1100 + 2 = 1102 takes three.
TEST_F(MemoFileTest, DbaseIiiTerminatorForm) {
  struct Case {
    size_t size;
    int blocks;  // blocks taken, terminator included
  } cases[] = {{1, 1}, {510, 1}, {511, 2}, {512, 2}, {1022, 2}, {1100, 3}};
  for (const Case& c : cases) {
    std::string path = Path("iii.dbt");
    auto memo = CreateMemo(xBaseIII, path);
    Bytes data;
    for (size_t i = 0; i < c.size; ++i) data += char('a' + i % 26);
    int64_t block = 0;
    memo->WriteMemo(&block, data);
    EXPECT_EQ(block, 1);
    Bytes got;
    memo->ReadMemo(block, &got);
    EXPECT_EQ(got, data) << c.size;
    memo->Close();

    Bytes file = ReadFile(path);
    ASSERT_EQ(file.size(), size_t(512 * (1 + c.blocks))) << c.size;
    // Block 0 is the header, so the next free block equals the file's total number of blocks.
    EXPECT_EQ(GetLE32(file.data()), uint32_t(1 + c.blocks));
    Bytes expected = data + "\x1A\x1A";
    expected.resize(size_t(512 * c.blocks), ' ');
    EXPECT_EQ(file.substr(512), expected) << c.size;
  }
}

// Data that exactly fill a block are followed by a block starting with 1A 1A.
TEST_F(MemoFileTest, DbaseIiiFullBlockGetsTerminatorBlock) {
  std::string path = Path("full.dbt");
  auto memo = CreateMemo(xBaseIII, path);
  int64_t block = 0;
  memo->WriteMemo(&block, Bytes(512, 'x'));
  memo->Close();
  Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 3u * 512);
  EXPECT_EQ(file.substr(1024, 4), "\x1A\x1A  ");
}

// "hello" needs 5 + 8 = 13 bytes, one 64-byte block; 100 + 8 = 108 bytes need two. The memos
// therefore occupy block 8 and blocks 9-10, and the counter ends at 11.
TEST_F(MemoFileTest, FoxProBlockLayout) {
  std::string path = Path("t.fpt");
  auto memo = CreateMemo(xFoxPro, path);
  int64_t first = 0, second = 0;
  memo->WriteMemo(&first, "hello");
  memo->WriteMemo(&second, Bytes(100, 'z'));
  EXPECT_EQ(first, 8);
  EXPECT_EQ(second, 9);
  Bytes got;
  memo->ReadMemo(second, &got);
  EXPECT_EQ(got, Bytes(100, 'z'));
  memo->Close();

  Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 512u + 3 * 64);
  EXPECT_EQ(file.substr(0, 512), FptHeader(11, 64));
  // Both fields are big-endian, and unlike dBASE IV the length counts the data alone: 5 here and
  // 0x64 = 100 below.
  Bytes block8 = Bytes("\0\0\0\x01\0\0\0\x05", 8) + "hello";
  block8.resize(64, '\0');
  EXPECT_EQ(file.substr(512, 64), block8);
  Bytes blocks9_10 = Bytes("\0\0\0\x01\0\0\0\x64", 8) + Bytes(100, 'z');
  blocks9_10.resize(128, '\0');
  EXPECT_EQ(file.substr(576), blocks9_10);
}

// A new text never overwrites the stored one, whatever the sizes: it goes to
// fresh blocks after everything else, and the old text stays readable where it
// was until the record is pointed elsewhere.
TEST_F(MemoFileTest, RewritesGoToFreshBlocks) {
  // The pairs include new texts that would fit the old blocks, such as 600 to 1016 bytes in dBASE
  // IV (608 and 1024 bytes, two blocks each), because those are the ones that could be written in
  // place.
  struct Case {
    XBaseVersion version;
    size_t old_size, new_size;
  } cases[] = {
      {xBaseIV, 600, 100},  {xBaseIV, 600, 1016}, {xBaseIV, 100, 600}, {xBaseIII, 1000, 1022},
      {xBaseIII, 10, 1023}, {xFoxPro, 56, 56},    {xFoxPro, 120, 100}, {xFoxPro, 10, 121},
  };
  for (const Case& c : cases) {
    std::string path = Path(std::string("rw") + MemoFileExtension(c.version));
    auto memo = CreateMemo(c.version, path);
    int64_t block = 0, other = 0;
    const Bytes old_text(c.old_size, 'o');
    memo->WriteMemo(&block, old_text);
    memo->WriteMemo(&other, "next memo");
    // WriteMemo replaces the number in its argument, so the old one is kept here to read the old
    // text afterwards.
    const int64_t old_block = block;
    const int64_t size_before = memo->FileSize();
    const Bytes fresh(c.new_size, 'n');
    memo->WriteMemo(&block, fresh);
    // Files end on a block boundary, so size / block size is the first block past the end. For
    // dBASE IV with 600 old bytes, the header, two blocks and one for "next memo" make 2048 bytes,
    // and the new text goes to block 4.
    EXPECT_EQ(block, size_before / memo->BlockSize())
        << c.version << " " << c.old_size << "->" << c.new_size;
    Bytes got;
    memo->ReadMemo(block, &got);
    EXPECT_EQ(got, fresh);
    memo->ReadMemo(old_block, &got);
    EXPECT_EQ(got, old_text);
    memo->ReadMemo(other, &got);
    EXPECT_EQ(got, "next memo");
    memo->Close();
  }
}

// A damaged next free block: inside stored text it would overwrite it, far
// past the end it would make a huge sparse file. Memos go to the file's end
// and the counter is reported.
TEST_F(MemoFileTest, NextFreeBlockIsCheckedAgainstTheFile) {
  for (XBaseVersion version : {xBaseIV, xFoxPro}) {
    // In the .dbt, 1 and 3 are the first blocks of the two stored memos (700 + 8 bytes take blocks
    // 1-2); in the .fpt both lie inside the header. The last value, if followed, would put a .dbt
    // memo about 1 TiB into the file.
    for (int64_t counter : {int64_t(1), int64_t(3), int64_t(0x7FFFFFFF)}) {
      SCOPED_TRACE(std::to_string(version) + " " + std::to_string(counter));
      const std::string path = Path(std::string("c") + MemoFileExtension(version));
      auto memo = CreateMemo(version, path);
      int64_t first = 0, second = 0;
      const Bytes text1(700, 'a'), text2 = "second";
      memo->WriteMemo(&first, text1);
      memo->WriteMemo(&second, text2);
      memo->Close();
      const int64_t end = int64_t(ReadFile(path).size()) / DefaultMemoBlockSize(version);
      // Only the four counter bytes are replaced, in the byte order of the format, so the memos
      // and the block size stay valid.
      uint8_t field[4];
      if (IsFoxPro(version)) {
        PutBE32(field, uint32_t(counter));
      } else {
        PutLE32(field, uint32_t(counter));
      }
      Bytes bytes = ReadFile(path);
      bytes.replace(0, 4, reinterpret_cast<const char*>(field), 4);
      WriteFile(path, bytes);

      memo = OpenMemo(version, path, pfReadWriteOpen);
      // Opening neither corrects the counter nor warns about it; the comparison with the file's
      // end is made when a memo is appended.
      EXPECT_EQ(memo->NextFreeBlock(), counter);
      EXPECT_EQ(memo->EndBlock(), end);
      EXPECT_EQ(memo->CounterWarning(), "");
      int64_t third = 0;
      memo->WriteMemo(&third, "third");
      EXPECT_EQ(third, end);
      EXPECT_NE(memo->CounterWarning().find("next free block " + std::to_string(counter) +
                                            " is not the end of the file"),
                std::string::npos)
          << memo->CounterWarning();
      // The append also mends the counter: it is written as the block after the new memo, which is
      // the file's end again.
      EXPECT_EQ(memo->NextFreeBlock(), memo->EndBlock());
      Bytes got;
      // The first element names its type, which settles the type of the whole list and lets the
      // others be plain braces.
      for (auto [block, want] : {std::pair{first, text1}, {second, text2}, {third, "third"}}) {
        memo->ReadMemo(block, &got);
        EXPECT_EQ(got, want);
      }
      memo->Close();
      EXPECT_LT(ReadFile(path).size(), size_t(8192));
      fs::remove(path);
    }
  }
}

TEST_F(MemoFileTest, EmptyMemoStoresBlockZero) {
  std::string path = Path("e.dbt");
  auto memo = CreateMemo(xBaseIV, path);
  int64_t block = 0;
  memo->WriteMemo(&block, "text");
  memo->Close();
  Bytes before = ReadFile(path);

  memo = OpenMemo(xBaseIV, path, pfReadWriteOpen);
  memo->WriteMemo(&block, "");
  EXPECT_EQ(block, 0);
  // The leftover text shows that reading block 0 clears the destination instead of leaving it as
  // it was.
  Bytes got = "stale";
  memo->ReadMemo(block, &got);
  EXPECT_EQ(got, "");
  memo->Close();
  // Storing an empty text must not touch the header or add a block, so the file stays identical
  // byte for byte.
  EXPECT_EQ(ReadFile(path), before);
}

// Only the block size changes, in the object and on disk; the next free block keeps its value.
TEST_F(MemoFileTest, ZeroBlockSizeIsRepaired) {
  struct Case {
    XBaseVersion version;
    Bytes header;
    Bytes repaired;
  } cases[] = {
      {xBaseIV, DbtHeader(1, 0, false), DbtHeader(1, 512, false)},
      {xFoxPro, FptHeader(8, 0), FptHeader(8, 64)},
  };
  for (const Case& c : cases) {
    std::string path = Path(std::string("zero") + MemoFileExtension(c.version));
    WriteFile(path, c.header);
    auto memo = OpenMemo(c.version, path, pfExclusiveOpen);
    EXPECT_EQ(memo->BlockSize(), DefaultMemoBlockSize(c.version));
    memo->Close();
    EXPECT_EQ(ReadFile(path), c.repaired);
  }
}

// A block of 8 bytes would hold the block header and no data, so 9 is the smallest size accepted.
// The check applies to a size found in a file, even one opened for reading only, and to one
// requested for a new file.
TEST_F(MemoFileTest, BlockSizeTooSmallForABlockHeaderIsRefused) {
  std::string path = Path("tiny.fpt");
  WriteFile(path, FptHeader(64, 8));
  try {
    OpenMemo(xFoxPro, path, pfReadOnly);
    FAIL() << "no error";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid memo file. Invalid block size: 8.");
  }
  EXPECT_THROW(OpenMemo(xFoxPro, Path("new.fpt"), pfExclusiveCreate, 4), EDbfError);
}

// Files written elsewhere, possibly damaged: reads stay within the file.
TEST_F(MemoFileTest, ReadsDamagedOrForeignFiles) {
  // Builds a dBASE IV file with a single data block, padded with blanks to its full 512 bytes.
  auto dbt4 = [](const Bytes& block1) {
    Bytes b = block1;
    b.resize(512, ' ');
    return DbtHeader(2, 512, false) + b;
  };
  // The length 0x3FFFFFFF is cut to what the file holds, 512 - 8 = 504 bytes: "xyz" and 501
  // blanks. As no error is expected, the cut must come before the comparison with the 64 MiB
  // limit. A total of 4 would mean -4 data bytes and reads as empty. One 1A ends the text when a
  // zero follows, but is data when a letter does. The split literal keeps 'b' out of the hex
  // escape.
  struct Case {
    const char* what;
    XBaseVersion version;
    Bytes file;
    int64_t block;
    Bytes expected;
  } cases[] = {
      {"block past the end", xBaseIV, dbt4("x"), 5, ""},
      {"block 0", xBaseIV, dbt4("x"), 0, ""},
      {"negative block", xBaseIV, dbt4("x"), -3, ""},
      {"no block header: terminator form", xBaseIV, dbt4("plain\x1A\x1Atail"), 1, "plain"},
      {"terminator then zero", xBaseIV, dbt4(Bytes("ab\x1A\0cd", 6)), 1, "ab"},
      {"stray 1A before the terminator", xBaseIV,
       dbt4("a\x1A"
            "b\x1A\x1A"),
       1,
       "a\x1A"
       "b"},
      {"no terminator: read to the end of the file", xBaseIII, DbtHeader(2, 0, true) + "abc", 1,
       "abc"},
      {"length past the end of the file", xBaseIV,
       dbt4(Bytes("\xFF\xFF\x08\x00", 4) + Bytes("\xFF\xFF\xFF\x3F", 4) + "xyz"), 1,
       "xyz" + Bytes(501, ' ')},
      {"length below the block header", xBaseIV,
       dbt4(Bytes("\xFF\xFF\x08\x00", 4) + Bytes("\x04\0\0\0", 4) + "xyz"), 1, ""},
      {"fpt length past the end", xFoxPro,
       FptHeader(9, 64) + Bytes("\0\0\0\x01\x7F\xFF\xFF\xFF", 8) + "q", 8, "q"},
  };
  for (const Case& c : cases) {
    std::string path = Path(std::string("d") + MemoFileExtension(c.version));
    WriteFile(path, c.file);
    auto memo = OpenMemo(c.version, path, pfReadOnly);
    Bytes got = "stale";
    memo->ReadMemo(c.block, &got);
    EXPECT_EQ(got, c.expected) << c.what;
    memo->Close();
  }
}

// A memo longer than the limit raises a clear error before it is allocated,
// whichever form gives its length; one at the limit is read whole.
TEST_F(MemoFileTest, MemoAboveTheLimitIsRefused) {
  const Bytes data(1500, 'm');
  // The dBASE length includes the block header, 1508 = 0x5E4 stored as E4 05; the FoxPro one below
  // does not, 1500 = 0x5DC stored as 05 DC.
  const Bytes dbt4 = DbtHeader(5, 512, false) + Bytes("\xFF\xFF\x08\x00", 4) +
                     Bytes("\xE4\x05\0\0", 4) + data;  // length 1500 + 8
  const Bytes dbt3 = DbtHeader(5, 0, true) + data;     // no terminator
  const Bytes dbt3_ended = DbtHeader(5, 0, true) + data + "\x1A\x1A";
  const Bytes fpt = FptHeader(30, 64) + Bytes("\0\0\0\x01\0\0\x05\xDC", 8) + data;
  struct Case {
    XBaseVersion version;
    // Refers to the images above, which outlive the table.
    const Bytes& file;
    int64_t block;
  } cases[] = {
      {xBaseIV, dbt4, 1},
      {xBaseIII, dbt3, 1},
      {xBaseIII, dbt3_ended, 1},
      {xFoxPro, fpt, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.version));
    std::string path = Path(std::string("big") + MemoFileExtension(c.version));
    WriteFile(path, c.file);
    auto memo = OpenMemo(c.version, path, pfReadOnly);
    EXPECT_EQ(memo->MaxMemoSize(), 64 << 20);
    // One byte below the memo's size must refuse it, and the exact size below must accept it. The
    // limit counts data only, so the dBASE III terminator does not push a 1500-byte memo over it.
    // The same object reads on after the error.
    memo->SetMaxMemoSize(1499);
    Bytes got;
    try {
      memo->ReadMemo(c.block, &got);
      ADD_FAILURE() << "no error";
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.what(), "Memo at block " + std::to_string(c.block) +
                              " is larger than 1499 bytes; it is not read.");
    }
    memo->SetMaxMemoSize(1500);
    memo->ReadMemo(c.block, &got);
    EXPECT_EQ(got, data);
  }
}

// Memos of every length around the block and read-ahead window sizes read
// back whole into one reused buffer, front to back (through the window) and
// back to front; a last memo cut short by the end of the file gives the bytes
// present, and one cut inside its block header gives nothing.
TEST_F(MemoFileTest, ReadsEveryLengthIntoOneReusedBuffer) {
  for (XBaseVersion version : {xBaseIV, xFoxPro}) {
    SCOPED_TRACE(int(version));
    const std::string path = Path(std::string("len") + MemoFileExtension(version));
    auto memo = CreateMemo(version, path);
    const size_t bs = size_t(memo->BlockSize());
    const size_t window = size_t(memo->ReadAheadSize());
    // Keeps the sizes below in a useful order, with the multi-block ones well inside the window.
    ASSERT_GT(window, 4 * bs);
    std::vector<Bytes> texts;
    // With the 8-byte block header, bs - 8 fills one block exactly and bs - 7 spills a byte into
    // the next; 2 * bs - 8 and window - 8 do the same for two blocks and for the window.
    for (size_t n : {size_t(1), bs - 9, bs - 8, bs - 7, bs, 2 * bs - 8, 2 * bs - 7, window - 8,
                     window, window + 1, 3 * window + 5, bs + 1}) {
      Bytes text(n, '\0');
      // The letters depend on position and length and repeat every 26 bytes, so text taken from a
      // neighbouring block or from another memo does not compare equal.
      for (size_t i = 0; i < n; ++i) text[i] = char('a' + (i * 7 + n) % 26);
      texts.push_back(text);
    }
    std::vector<int64_t> blocks;
    for (const Bytes& text : texts) {
      int64_t block = 0;
      memo->WriteMemo(&block, text);
      blocks.push_back(block);
    }
    memo->Close();
    memo = OpenMemo(version, path, pfReadOnly);
    Bytes got;
    // Room for the longest text, 3 * window + 5 bytes, so no read has cause to reallocate; the
    // pointer check after the loops fails if ReadMemo swaps in another buffer.
    got.reserve(4 * window);
    const char* storage = got.data();
    for (size_t i = 0; i < texts.size(); ++i) {
      memo->ReadMemo(blocks[i], &got);
      EXPECT_EQ(got, texts[i]) << texts[i].size();
    }
    for (size_t i = texts.size(); i-- > 0;) {
      // Without the drop, a backward read could be served from bytes the window still holds.
      memo->DropReadAhead();
      memo->ReadMemo(blocks[i], &got);
      EXPECT_EQ(got, texts[i]) << texts[i].size();
    }
    EXPECT_EQ(got.data(), storage);
    memo->Close();

    // The last memo (a block and a byte) loses its last 10 bytes, then all
    // but 5 bytes of its block header.
    const Bytes whole = ReadFile(path);
    const size_t last = size_t(blocks.back()) * bs;
    // The memo has 8 + bs + 1 bytes before its filler, so bs - 9 data bytes remain: 503 in the
    // .dbt and 55 in the .fpt. The stored length still says bs + 1.
    WriteFile(path, whole.substr(0, last + 8 + bs + 1 - 10));
    memo = OpenMemo(version, path, pfReadOnly);
    memo->ReadMemo(blocks.back(), &got);
    EXPECT_EQ(got, texts.back().substr(0, bs + 1 - 10));
    memo->Close();
    // Cut from the full image again. With 5 of the 8 header bytes left there is no complete length
    // to go by, and the result is empty.
    WriteFile(path, whole.substr(0, last + 5));
    memo = OpenMemo(version, path, pfReadOnly);
    memo->ReadMemo(blocks.back(), &got);
    EXPECT_EQ(got, "");
    memo->Close();
  }
}

// Whether a memo has text is told from its first block: a memo too long to be
// read still has text.
TEST_F(MemoFileTest, HasTextLooksAtTheFirstBlockOnly) {
  auto dbt4 = [](const Bytes& block1) {
    Bytes b = block1;
    b.resize(512, ' ');
    return DbtHeader(2, 512, false) + b;
  };
  // States 0x5E4 - 8 = 1500 data bytes, while the file holds 504 after the block header. Both
  // exceed the limit of 100 set below, so ReadMemo would raise where HasText must answer true.
  const Bytes long_memo = Bytes("\xFF\xFF\x08\x00", 4) + Bytes("\xE4\x05\0\0", 4) + "m";
  struct Case {
    const char* what;
    XBaseVersion version;
    Bytes file;
    int64_t block;
    bool has_text;
  } cases[] = {
      {"text", xBaseIV, dbt4(Bytes("\xFF\xFF\x08\x00\x09\0\0\0x", 9)), 1, true},
      {"length 0", xBaseIV, dbt4(Bytes("\xFF\xFF\x08\x00\x08\0\0\0", 8)), 1, false},
      {"longer than the limit", xBaseIV, dbt4(long_memo), 1, true},
      {"block 0", xBaseIV, dbt4("x"), 0, false},
      {"block past the end", xBaseIV, dbt4("x"), 5, false},
      {"terminator form", xBaseIII, DbtHeader(2, 0, true) + "ab\x1A\x1A", 1, true},
      {"terminator form, empty", xBaseIII, DbtHeader(2, 0, true) + "\x1A\x1A", 1, false},
      {"fpt", xFoxPro, FptHeader(9, 64) + Bytes("\0\0\0\x01\0\0\0\x01", 8) + "q", 8, true},
  };
  for (const Case& c : cases) {
    std::string path = Path(std::string("h") + MemoFileExtension(c.version));
    WriteFile(path, c.file);
    auto memo = OpenMemo(c.version, path, pfReadOnly);
    memo->SetMaxMemoSize(100);
    EXPECT_EQ(memo->HasText(c.block), c.has_text) << c.what;
    memo->Close();
  }
}

// Memos read out of file order, as look-ups do, around the sizes that a
// look-up reads at once (a block, 4 KiB, 32 KiB): back to front after the
// window is dropped, as a table's look-up does in shared use, and through an
// unchanging open, which keeps its window, forward with gaps and backward.
TEST_F(MemoFileTest, LookupsInAnyOrderGiveWholeMemos) {
  for (XBaseVersion version : {xBaseIII, xBaseIV, xFoxPro}) {
    SCOPED_TRACE(int(version));
    const std::string path = Path(std::string("look") + MemoFileExtension(version));
    auto memo = CreateMemo(version, path);
    const size_t bs = size_t(memo->BlockSize());
    std::vector<Bytes> texts;
    std::vector<int64_t> blocks;
    // A memo of 4096 - 8 bytes ends exactly at 4 KiB with its block header and 4096 - 7 goes one
    // byte over; for dBASE III, bs - 2 fills a block together with the terminator.
    for (size_t n : {size_t(3), bs - 2, bs + 1, size_t(4096 - 8), size_t(4096 - 7), size_t(5000),
                     size_t(32 * 1024 - 8), size_t(32 * 1024), size_t(40000), size_t(7)}) {
      Bytes text(n, '\0');
      for (size_t i = 0; i < n; ++i) text[i] = char('a' + (i * 7 + n) % 26);
      int64_t block = 0;
      memo->WriteMemo(&block, text);
      texts.push_back(text);
      blocks.push_back(block);
    }
    memo->Close();
    std::vector<size_t> order;  // forward with gaps, then the rest backward
    // Ten memos give the order 0, 2, 4, 6, 8, 9, 7, 5, 3, 1, each once.
    for (size_t i = 0; i < texts.size(); i += 2) order.push_back(i);
    // The condition compares before it decrements, so the unsigned index reaches 0 and the loop
    // ends without using a wrapped value.
    for (size_t i = texts.size(); i-- > 0;)
      if (i % 2 == 1) order.push_back(i);
    for (bool unchanging : {false, true}) {
      // Set up by hand because SetUnchanging has to come before Open(), and OpenMemo has no
      // parameter for it.
      memo = NewMemoFile(version, true);
      memo->SetFileName(path);
      memo->SetMode(unchanging ? pfReadOnly : pfReadWriteOpen);
      memo->SetUnchanging(unchanging);
      memo->Open();
      Bytes got;
      // The second pass begins with whatever state the first left behind, which matters for the
      // open that keeps its window.
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t i : order) {
          if (!unchanging) memo->DropReadAhead();
          memo->ReadMemo(blocks[i], &got);
          EXPECT_EQ(got, texts[i]) << "memo " << i << (unchanging ? ", unchanging" : "");
        }
      }
      memo->Close();
    }
  }
}

// dBASE III memo whose data end one byte short of a block boundary: the 1A 1A
// terminator straddles two blocks.
TEST_F(MemoFileTest, TerminatorAcrossBlocks) {
  std::string path = Path("x.dbt");
  Bytes data(511, 'd');
  // The first 1A is the last byte of block 1 and the second the first byte of block 2. A reader
  // that looks at one block at a time would miss the pair or return the first 1A as data.
  Bytes file = DbtHeader(3, 0, true) + data + "\x1A" + "\x1A" + Bytes(511, ' ');
  WriteFile(path, file);
  auto memo = OpenMemo(xBaseIII, path, pfReadOnly);
  Bytes got;
  memo->ReadMemo(1, &got);
  EXPECT_EQ(got, data);
}

// A header whose next free block lies inside the header: appends still land
// past the header instead of overwriting it.
TEST_F(MemoFileTest, AppendNeverOverwritesTheHeader) {
  std::string path = Path("h.fpt");
  // A counter of 0 points at the header itself. The file's end, 512 / 64 = 8, decides instead, and
  // the two one-block memos move the counter to 10.
  WriteFile(path, FptHeader(0, 64));
  auto memo = OpenMemo(xFoxPro, path, pfExclusiveOpen);
  int64_t block = 0;
  memo->WriteMemo(&block, "data");
  EXPECT_EQ(block, 8);
  int64_t next = 0;
  memo->WriteMemo(&next, "more");
  EXPECT_EQ(next, 9);
  memo->Close();
  EXPECT_EQ(ReadFile(path).substr(0, 512), FptHeader(10, 64));
}

TEST_F(MemoFileTest, MemoryStreamAndNullMemo) {
  DbaseMemoFile memo(xBaseIV);
  memo.SetMode(pfMemoryCreate);
  memo.SetRequestedBlockSize(512);
  memo.Open();
  int64_t block = 0;
  memo.WriteMemo(&block, "in memory");
  Bytes got;
  memo.ReadMemo(block, &got);
  EXPECT_EQ(got, "in memory");

  // Visual FoxPro with file_exists false is the one combination that yields the null object. Its
  // write is dropped, its read is empty whatever the block number, and no file may appear.
  auto null_memo = NewMemoFile(xVisualFoxPro, false);
  null_memo->SetFileName(Path("absent.fpt"));
  null_memo->Open();
  null_memo->WriteMemo(&block, "lost");
  null_memo->ReadMemo(block, &got);
  EXPECT_EQ(got, "");
  EXPECT_FALSE(fs::exists(Path("absent.fpt")));
}

TEST_F(MemoFileTest, WriteToReadOnlyFileSetsWriteError) {
  std::string path = Path("ro.dbt");
  // Leaves a valid file holding just the header for the read-only open below.
  CreateMemo(xBaseIV, path)->Close();
  Bytes before = ReadFile(path);
  auto memo = OpenMemo(xBaseIV, path, pfReadOnly);
  int64_t block = 0;
  memo->WriteMemo(&block, "text");
  // The failed write raises nothing, so the flag is the only sign a caller gets.
  EXPECT_TRUE(memo->WriteError());
  memo->Close();
  EXPECT_EQ(ReadFile(path), before);
}

// Two processes appending memos to one shared file never receive the same
// block: each memo reads back as its writer stored it.
TEST_F(MemoFileTest, ConcurrentAppendsFromTwoProcesses) {
  const std::string path = Path("shared.dbt");
  CreateMemo(xBaseIV, path)->Close();
  const int kMemos = 1000;
  // The text follows from writer and index alone, so the parent can rebuild what each child stored
  // without passing it between processes.
  auto text = [](int writer, int i) {
    // Lengths vary from one to three blocks.
    return Format("writer %d memo %d ", writer, i) +
           Bytes(size_t(i * 7 % 1300), char('a' + writer));
  };
  // The writers start together once both exist, so that their appends interleave.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < 2; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      char go;
      // With its own write end closed, a child gets end of file and exits with 4 if the parent
      // goes away without sending the start byte; otherwise it would wait for ever.
      close(start[1]);
      if (read(start[0], &go, 1) != 1) _exit(4);
      try {
        auto memo = OpenMemo(xBaseIV, path, pfReadWriteOpen);
        // Declared inside the try block so that its destructor writes out the block numbers before
        // _exit, which runs no destructors.
        std::ofstream out(Path(Format("blocks%d", writer)));
        for (int i = 0; i < kMemos; ++i) {
          int64_t block = 0;
          memo->WriteMemo(&block, text(writer, i));
          out << block << "\n";
        }
        if (memo->WriteError()) status = 2;
        memo->Close();
      } catch (...) {
        status = 3;
      }
      // Ends the child here, without running the exit handlers inherited from the test program or
      // returning into the rest of the test. Status 2 means a write error, 3 an exception and 4 no
      // start signal.
      _exit(status);
    }
    children.push_back(pid);
  }
  close(start[0]);
  // One byte for each child, as each reads exactly one.
  ASSERT_EQ(write(start[1], "gg", 2), 2);
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }

  auto memo = OpenMemo(xBaseIV, path, pfReadOnly);
  std::map<int64_t, int64_t> extents;  // first block -> blocks used
  for (int writer = 0; writer < 2; ++writer) {
    std::ifstream in(Path(Format("blocks%d", writer)));
    for (int i = 0; i < kMemos; ++i) {
      int64_t block = 0;
      ASSERT_TRUE(in >> block);
      Bytes expected = text(writer, i);
      Bytes got;
      memo->ReadMemo(block, &got);
      ASSERT_EQ(got, expected) << "writer " << writer << " memo " << i;
      // Rounds the memo and its block header up to whole blocks: 504 bytes give 1023 / 512 = 1,
      // 505 give 1024 / 512 = 2. The insertion fails if two memos were given the same first block.
      ASSERT_TRUE(extents.emplace(block, (int64_t(expected.size()) + 8 + 511) / 512).second);
    }
  }
  // Block 0 is the header, so no memo may start before block 1. The map runs in ascending block
  // order, which makes comparing each memo with the end of the one before it enough to find an
  // overlap.
  int64_t end = 1;
  for (auto [first, count] : extents) {
    EXPECT_GE(first, end) << "memos overlap at block " << first;
    end = first + count;
  }
  // The counter must end just past the last memo, whichever process wrote it.
  EXPECT_EQ(int64_t(GetLE32(memo->Header())), end);
}

}  // namespace
}  // namespace dbf
