#include "dbf/table/dbf_memo.h"

#include <algorithm>
#include <cstring>

#include "dbf/io/dbf_common.h"
#include "dbf/io/dbf_str.h"

namespace dbf {

namespace {

constexpr uint8_t kTerminator = 0x1A;
constexpr int kMinBlockSize = 9;  // an 8-byte block header and one data byte
constexpr int kMaxBlockSize = 0xFFFF;
constexpr uint8_t kDbaseBlockMark[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr uint32_t kFoxProTextType = 1;

}  // namespace

// Memos of consecutive records mostly follow each other in the file: a scan
// reads them through a window of this size (see ReadMemo).
constexpr int kMemoReadAheadBytes = 128 * 1024;
// A memo looked up alone is read from its first block on with this many bytes
// (or one block) in one transfer; the text of most is shorter.
constexpr int kMemoLookupBytes = 4 * 1024;

MemoFile::MemoFile(XBaseVersion version) : version_(version) {
  SetDbfVersion(version);
  SetReadAhead(kMemoReadAheadBytes);
}

MemoFile::~MemoFile() = default;

void MemoFile::SetDbfVersion(XBaseVersion version) {
  version_ = version;
  filler_ = IsFoxPro(version) ? 0x00 : 0x20;
}

int64_t MemoFile::FirstDataBlock() const {
  return (kMemoHeaderSize + block_size_ - 1) / block_size_;
}

void MemoFile::Open() {
  if (opened_) return;
  bool valid_request = requested_block_size_ == 0 || (requested_block_size_ >= kMinBlockSize &&
                                                      requested_block_size_ <= kMaxBlockSize);
  if (!valid_request) throw EDbfError(Format(str::kInvalidMemoBlockSize, requested_block_size_));
  SetUnitsStartAfterHeader(false);
  SetVirtualLocks(false);  // memo locks cover real block positions
  SetHeaderSize(kMemoHeaderSize);
  PagedFile::Open();
  ReadHeader();
  if (flavour_from_header_ && !WasCreated() && !IsFoxPro(version_) && Header()[16] == 3)
    SetDbfVersion(xBaseIII);
  SetHeaderFields();
  if (WasCreated()) InitNewHeader();
  int size = GetBlockSize();
  if (size == 0) {
    size = DefaultMemoBlockSize(version_);
    SetBlockSizeField(size);
    WriteHeader();
  }
  if (size < kMinBlockSize) {
    Close();
    throw EDbfError(Format(str::kInvalidMemoBlockSize, size));
  }
  block_size_ = size;
  SetRecordSize(size);
  buffer_.assign(size_t(size) + 2, 0);
  opened_ = true;
}

// A new file starts its data at the first block wholly past the 512-byte header.
void MemoFile::InitNewHeader() {
  int size = requested_block_size_ != 0 ? requested_block_size_ : DefaultMemoBlockSize(version_);
  SetNextFreeBlock((kMemoHeaderSize + size - 1) / size);
  SetBlockSizeField(size);
  WriteHeader();
}

void MemoFile::Close() {
  opened_ = false;
  PagedFile::Close();
}

int MemoFile::ReadBlockToBuffer(int64_t block, bool ahead) {
  // A block the window holds (as a look-up's first read brings along) is
  // taken from it; otherwise `ahead` refills the window, else the block is
  // read alone.
  ahead = ahead || HoldsAhead(UnitPosition(block), block_size_);
  int got = ahead ? ReadRecordAhead(block, buffer_.data()) : ReadRecord(block, buffer_.data());
  std::fill(buffer_.begin() + got, buffer_.begin() + block_size_, 0);
  return got;
}

void MemoFile::ReadMemo(int64_t block, std::string* dest) {
  dest->clear();
  if (block <= 0 || block_size_ == 0 || !Active()) return;
  // A memo in the block after the last one read (a scan), or one the window
  // holds, is read through the read-ahead window; any other (a lookup) reads
  // from its first block on, a few kilobytes at once: most memos are shorter.
  const int64_t pos = UnitPosition(block);
  const bool ahead = HoldsAhead(pos, kBlockHeaderSize) ||
                     (next_pos_ >= 0 && pos >= next_pos_ && pos < next_pos_ + block_size_);
  const int64_t lookup_span =
      NearAfter(pos, next_pos_) ? kNearSpan : std::max<int64_t>(block_size_, kMemoLookupBytes);
  int64_t got = 0;
  const uint8_t* head = PeekAhead(pos, kBlockHeaderSize, &got, ahead ? 0 : lookup_span);
  // The block header is looked at where the window holds it; only the
  // terminator form, and a block cut short by the end of the file, go through
  // the work buffer.
  if (got == kBlockHeaderSize) {
    const int64_t length = GetMemoLength(head);
    if (length != kUnknownLength) {
      ReadLengthForm(block, length, ahead, dest);
      return;
    }
  }
  const int first = ReadBlockToBuffer(block, ahead);
  if (first == 0) return;
  const int64_t length = GetMemoLength(buffer_.data());
  if (length == kUnknownLength) {
    ReadTerminatorForm(block, first, ahead, dest);
  } else {
    ReadLengthForm(block, length, ahead, dest);
  }
}

bool MemoFile::HasText(int64_t block) {
  if (block <= 0 || block_size_ == 0 || !Active()) return false;
  if (ReadBlockToBuffer(block, false) == 0) return false;
  const uint8_t* buf = buffer_.data();
  const int64_t length = GetMemoLength(buf);
  // A terminator form memo is empty when its first block starts with the
  // terminator; any other first block gives text.
  if (length == kUnknownLength)
    return !(buf[0] == kTerminator && (buf[1] == kTerminator || buf[1] == 0));
  const int64_t start = UnitPosition(block) + kBlockHeaderSize;
  if (length > CachedSize() - start) FileSize();
  return std::min(length, CachedSize() - start) > 0;
}

void MemoFile::CheckMemoSize(int64_t block, int64_t length) const {
  if (length > max_memo_size_)
    throw EDbfError(Format(str::kMemoTooLarge, static_cast<long long>(block),
                           static_cast<long long>(max_memo_size_)));
}

void MemoFile::ReadLengthForm(int64_t block, int64_t length, bool ahead, std::string* dest) {
  // A stored length never makes us read past the end of the file. The file
  // length is asked again only when the known one is too short (another
  // process may have appended since).
  const int64_t start = UnitPosition(block) + kBlockHeaderSize;
  if (length > CachedSize() - start) FileSize();
  length = std::clamp<int64_t>(length, 0, std::max<int64_t>(CachedSize() - start, 0));
  CheckMemoSize(block, length);
  if (ahead) {
    // The blocks of a memo are contiguous: its text is taken from the window
    // (refilled from its start when need be), or read in one transfer when
    // longer than the window.
    int64_t held = 0;
    const uint8_t* bytes = length > 0 ? PeekAhead(start, length, &held) : nullptr;
    if (bytes != nullptr) {
      dest->assign(reinterpret_cast<const char*>(bytes), size_t(held));
    } else {
      dest->resize(size_t(length));
      dest->resize(size_t(ReadBlockAhead(dest->data(), length, start)));
    }
  } else {
    dest->resize(size_t(length));
    // The window holds the memo's first bytes since the look-up read (mostly
    // all of them): the rest is one transfer.
    const int64_t held = CopyHeldAhead(start, dest->data(), length);
    const int64_t rest =
        length > held ? ReadBlock(dest->data() + held, length - held, start + held) : 0;
    dest->resize(size_t(held + rest));
  }
  next_pos_ = start + int64_t(dest->size());
}

// `got` is the number of bytes read into the work buffer from `block`.
void MemoFile::ReadTerminatorForm(int64_t block, int got, bool ahead, std::string* dest) {
  const uint8_t* buf = buffer_.data();
  const int64_t first = block;
  for (;;) {
    // The memo ends at a 1A followed by 1A or 00 inside the block.
    for (int i = 0; i + 1 < block_size_; ++i) {
      if (buf[i] == kTerminator && (buf[i + 1] == kTerminator || buf[i + 1] == 0)) {
        CheckMemoSize(first, int64_t(dest->size()) + i);
        dest->append(reinterpret_cast<const char*>(buf), size_t(i));
        next_pos_ = UnitPosition(block) + i;
        return;
      }
    }
    bool ended_with_terminator = buf[block_size_ - 1] == kTerminator;
    // Without a terminator the memo runs on to the end of the file.
    CheckMemoSize(first, int64_t(dest->size()) + got - (ended_with_terminator ? 1 : 0));
    dest->append(reinterpret_cast<const char*>(buf), size_t(got));
    got = ReadBlockToBuffer(++block, ahead);
    next_pos_ = UnitPosition(block) + got;
    if (got == 0) return;
    if (ended_with_terminator && (buf[0] == kTerminator || buf[0] == 0)) {
      dest->pop_back();
      return;
    }
  }
}

void MemoFile::WriteMemo(int64_t* block, std::string_view src) {
  if (src.empty()) {
    *block = 0;
    return;
  }
  if (!opened_) return;
  const int header = BlockHeaderSize();
  int terminators = TerminatorSize();
  // The header lock makes the next free block ours; re-reading the header
  // under it takes in what other processes appended.
  LockPage(0, true);
  struct Unlock {
    MemoFile* memo;
    ~Unlock() { memo->UnlockPage(0); }
  } unlock{this};
  if (NeedLocks()) {
    ReadHeader();
    SetHeaderFields();
  }
  const int64_t first = AppendBlock();

  uint8_t* buf = buffer_.data();
  size_t pos = 0;
  int offset = header;
  int64_t current = first;
  if (header > 0) PutBlockHeader(int64_t(src.size()));
  for (;;) {
    size_t n = std::min(size_t(block_size_ - offset), src.size() - pos);
    std::memcpy(buf + offset, src.data() + pos, n);
    pos += n;
    int used = offset + int(n);
    int appended = 0;
    while (used < block_size_ && terminators > 0) {
      buf[used++] = kTerminator;
      --terminators;
      ++appended;
    }
    if (n == 0 && appended == 0) break;
    std::fill(buf + used, buf + block_size_, filler_);
    WriteRecord(current++, buf);
    offset = 0;
  }
  *block = first;
  // Blocks that did not all reach the file (a full disk) leave the header as
  // it was, so that its next free block never lies past the file's end.
  if (WriteError()) return;
  // The blocks are in the file before the header hands out the ones after
  // them; the header goes out now whatever the mode, so that a process that
  // dies later never leaves a next free block pointing into committed text.
  SetNextFreeBlock(current);
  WriteHeaderNow();
}

int64_t MemoFile::EndBlock() {
  if (block_size_ <= 0) return 0;
  return std::max((FileSize() + block_size_ - 1) / block_size_, FirstDataBlock());
}

int64_t MemoFile::AppendBlock() {
  // Every memo goes after the last block in the file, so the file's end is
  // where the next one belongs; a counter that says otherwise was damaged
  // (or left behind by a stop between the blocks and the header): below the
  // end it may point into stored text, past it it would grow a huge sparse
  // file.
  const int64_t counter = GetNextFreeBlock();
  const int64_t end = EndBlock();
  if (counter != end && counter != 0)
    counter_warning_ = Format(str::kMemoCounterNotTrusted, FileName().c_str(),
                              static_cast<long long>(counter), static_cast<long long>(end));
  return end;
}

int DbaseMemoFile::GetBlockSize() const {
  return IsDbase3() ? kDbaseMemoBlockSize : GetLE16(Header() + 20);
}

void DbaseMemoFile::SetBlockSizeField(int size) {
  if (!IsDbase3()) PutLE16(Header() + 20, uint16_t(size));
}

int64_t DbaseMemoFile::GetNextFreeBlock() const {
  return GetLE32(Header());
}

void DbaseMemoFile::SetNextFreeBlock(int64_t block) {
  PutLE32(Header(), uint32_t(block));
}

int64_t DbaseMemoFile::GetMemoLength(const uint8_t* block) const {
  if (IsDbase3() || std::memcmp(block, kDbaseBlockMark, 4) != 0) return kUnknownLength;
  return std::max<int64_t>(int64_t(GetLE32(block + 4)) - 8, 0);
}

void DbaseMemoFile::PutBlockHeader(int64_t length) {
  uint8_t* buf = WorkBuffer();
  std::memcpy(buf, kDbaseBlockMark, 4);
  PutLE32(buf + 4, uint32_t(length + 8));
}

void DbaseMemoFile::SetHeaderFields() {
  if (IsDbase3()) Header()[16] = 3;
}

int FoxProMemoFile::GetBlockSize() const {
  return GetBE16(Header() + 6);
}

void FoxProMemoFile::SetBlockSizeField(int size) {
  PutBE16(Header() + 6, uint16_t(size));
}

int64_t FoxProMemoFile::GetNextFreeBlock() const {
  return GetBE32(Header());
}

void FoxProMemoFile::SetNextFreeBlock(int64_t block) {
  PutBE32(Header(), uint32_t(block));
}

int64_t FoxProMemoFile::GetMemoLength(const uint8_t* block) const {
  return GetBE32(block + 4);
}

void FoxProMemoFile::PutBlockHeader(int64_t length) {
  uint8_t* buf = WorkBuffer();
  PutBE32(buf, kFoxProTextType);
  PutBE32(buf + 4, uint32_t(length));
}

void NullMemoFile::ReadMemo(int64_t, std::string* dest) {
  dest->clear();
}

void NullMemoFile::WriteMemo(int64_t*, std::string_view) {}

const char* MemoFileExtension(XBaseVersion version) {
  return IsFoxPro(version) ? ".fpt" : ".dbt";
}

int DefaultMemoBlockSize(XBaseVersion version) {
  return IsFoxPro(version) ? kFoxProMemoBlockSize : kDbaseMemoBlockSize;
}

std::unique_ptr<MemoFile> NewMemoFile(XBaseVersion version, bool file_exists) {
  if (version == xVisualFoxPro && !file_exists) return std::make_unique<NullMemoFile>();
  if (IsFoxPro(version)) return std::make_unique<FoxProMemoFile>(version);
  return std::make_unique<DbaseMemoFile>(version);
}

}  // namespace dbf
